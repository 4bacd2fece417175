/*
 * Runs a function on a thread-pool worker through QtConcurrent, turning any exception it throws
 * into the future's exception_ptr result. RunBehindNotice waits in a local event loop that leaves
 * out user input, then rethrows on the caller's thread. RunOnWorker returns at once; a watcher
 * owned by context hands the result to done.
 */
#include "Worker.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

#include "Guarded.h"
#include "TWaitPleaseFrm.h"
#include "WaitNotice.h"

namespace kiv {

namespace {

// The work with its exception kept for the window thread.
QFuture<std::exception_ptr> StartWork(std::function<void()> work)
{
    return QtConcurrent::run([work = std::move(work)]() -> std::exception_ptr {
        try {
            work();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
}

}  // namespace

void RunBehindNotice(TWaitPleaseFrm* notice, const QString& caption, const std::function<void()>& work)
{
    std::unique_ptr<TWaitNotice> shown;
    if (notice)
        shown = std::make_unique<TWaitNotice>(*notice, caption);
    QFutureWatcher<std::exception_ptr> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(StartWork(work));
    // If the work has already ended, its finished signal may be gone, and exec would wait for a
    // quit that never comes.
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    const std::exception_ptr error = watcher.future().result();
    // The notice is hidden before any rethrow, so it is gone whether the work failed or not.
    shown.reset();
    if (error)
        std::rethrow_exception(error);
}

void RunOnWorker(QObject* context, TWaitPleaseFrm* notice, const QString& caption, std::function<void()> work,
                 std::function<void(std::exception_ptr)> done)
{
    // The QPointer goes null if the notice is deleted while the work runs, and the handler then
    // skips hiding it.
    QPointer<TWaitPleaseFrm> shown(notice);
    if (notice)
        ShowWaitNotice(*notice, caption);
    // Parented to context, the watcher and its connection die with context, so done never runs
    // after context is gone.
    auto* watcher = new QFutureWatcher<std::exception_ptr>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, shown, done = std::move(done)] {
                         // deleteLater, not delete, because the lambda still reads the watcher's
                         // future below.
                         watcher->deleteLater();
                         if (shown)
                             HideWaitNotice(*shown);
                         Guarded([&] { done(watcher->future().result()); });
                     });
    watcher->setFuture(StartWork(std::move(work)));
}

}  // namespace kiv
