/*
 * Formats a TDateTime as the locale's short date plus a time part, leaving the time out at exactly
 * midnight.
 */
#include "EventTime.h"

#include <QDate>

namespace kiv {

QString FormatEventTime(TDateTime t, const QLocale& locale)
{
    const TDateTimeParts p = DecodeDateTime(t);
    const QString date = locale.toString(QDate(p.Year, p.Month, p.Day), QLocale::ShortFormat);
    // All four parts must be zero; 00:00:00.001 still shows its time.
    if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.Millisecond == 0)
        return date;
    // 14:05:07.042 gives the date followed by "14-05-07:042", each field zero-padded.
    return QStringLiteral("%1 %2-%3-%4:%5")
        .arg(date)
        .arg(p.Hour, 2, 10, QChar('0'))
        .arg(p.Minute, 2, 10, QChar('0'))
        .arg(p.Second, 2, 10, QChar('0'))
        .arg(p.Millisecond, 3, 10, QChar('0'));
}

}  // namespace kiv
