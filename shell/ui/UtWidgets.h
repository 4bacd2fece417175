// The shared utilities that draw or show widgets: the message boxes' widget
// sink, the activity needle, the serial number edit check, the wait notice.
#ifndef KIV_UTWIDGETS_H
#define KIV_UTWIDGETS_H

#include <QColor>
#include <QRect>
#include <QString>
#include <exception>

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

// Caption set to text, shown without being modal and painted at once; the
// caller hides it when its work is done. Uses the program's wait notice.
void ShowWaitNotice(const QString& text);
void HideWaitNotice();
// Shows the notice for the lifetime of the object.
class TWaitNotice {
public:
    explicit TWaitNotice(const QString& text) { ShowWaitNotice(text); }
    ~TWaitNotice() { HideWaitNotice(); }
    TWaitNotice(const TWaitNotice&) = delete;
    TWaitNotice& operator=(const TWaitNotice&) = delete;
};

// A command whose window arrives with a later version says so.
void ShowNotAvailable(const QString& what);

// What a slot does with an exception instead of letting it reach the event loop.
void ShowException(const std::exception& e);
void ShowUnknownException();

// Runs f; any exception is shown with the error box. For slot bodies.
template <class F>
void Guarded(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowUnknownException();
    }
}

}  // namespace kiv

#endif
