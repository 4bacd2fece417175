// Driving modal windows from a test: act on the next modal dialog once it is up.
#ifndef KIV_SHELL_TEST_UTIL_H
#define KIV_SHELL_TEST_UTIL_H

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

namespace kiv::test {

// Polls for a visible modal dialog other than `besides` and runs action on
// it once. Gives up after timeoutMs; the returned flag tells whether it ran.
inline std::shared_ptr<bool> WhenModal(std::function<void(QDialog*)> action, QWidget* besides = nullptr,
                                       int timeoutMs = 5000)
{
    auto ran = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QPointer<QWidget> skip(besides);
    timer->setObjectName("WhenModal");
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (d && d->isVisible() && d != skip.data()) {
            timer->stop();
            timer->deleteLater();
            *ran = true;
            action(d);
        } else if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return ran;
}

// Drops the waits that never found their dialog (their actions may refer to
// a finished test's locals).
inline void CancelPendingModals()
{
    for (QTimer* t : qApp->findChildren<QTimer*>("WhenModal", Qt::FindDirectChildrenOnly))
        delete t;
}

}  // namespace kiv::test

#endif
