#include "WaitNotice.h"

#include <QApplication>

#include "TWaitPleaseFrm.h"

namespace kiv {

void ShowWaitNotice(TWaitPleaseFrm& notice, const QString& text)
{
    notice.setWindowTitle(text);
    notice.show();
    notice.raise();
    notice.repaint();
    // Let the window system map and paint it before the caller's work starts.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void HideWaitNotice(TWaitPleaseFrm& notice) { notice.hide(); }

}  // namespace kiv
