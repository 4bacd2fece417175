// The shared utilities that draw or show widgets: the message boxes' widget
// sink, the activity needle, the serial number edit check. The wait notice
// and the worker helper are in WaitNotice.h and Worker.h, Guarded in the
// shell's core (Guarded.h).
#ifndef KIV_UTWIDGETS_H
#define KIV_UTWIDGETS_H

#include <QColor>
#include <QRect>
#include <QString>

#include "Guarded.h"
#include "MessageSink.h"
#include "NetData.h"

class QLineEdit;
class QPainter;
class QWidget;

namespace kiv {

// Shows boxes and file dialogs as real widgets over the active window.
class TWidgetSink : public TMessageSink {
public:
    TBoxAnswer Show(const TBoxRequest& request) override;
};

// Fills rect with fill, then draws the needle for value of maximum with pen.
void DrawNeedle(QPainter& painter, const QRect& rect, const QColor& pen, const QColor& fill, int value, int maximum);

// Valid serial number: the box takes the window colour and sn the number;
// otherwise the box turns yellow and sn is left as it was.
bool CheckSerialEdit(QLineEdit* edit, TSerialNumber& sn);

// A command whose window arrives with a later version says so.
void ShowNotAvailable(const QString& what);

}  // namespace kiv

#endif
