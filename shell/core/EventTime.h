// The event log's time text.
#ifndef KIV_EVENTTIME_H
#define KIV_EVENTTIME_H

#include <QLocale>
#include <QString>

#include "DateTime.h"

namespace kiv {

// The short date of the locale, a blank and hh-mm-ss:zzz; the date alone at
// exactly midnight.
QString FormatEventTime(TDateTime t, const QLocale& locale = QLocale::system());

}  // namespace kiv

#endif
