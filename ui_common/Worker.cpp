#include "Worker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

#include <memory>
#include <mutex>
#include <thread>

#include "Guarded.h"
#include "TWaitPleaseFrm.h"
#include "WaitNotice.h"

namespace kiv {

namespace {

// One piece of work and what it ended with. The work runs on a thread of its
// own: the thread's start and this lock order what the window thread and the
// worker see in a way a race checker follows (a pool hands work over under
// its own lock, which an instrumented build cannot see).
struct TJob {
    std::mutex Lock;
    std::exception_ptr Error;
};

void RunJob(TJob& job, const std::function<void()>& work)
{
    std::exception_ptr error;
    try {
        work();
    } catch (...) {
        error = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(job.Lock);
    job.Error = error;
}

std::exception_ptr JobError(TJob& job)
{
    const std::lock_guard<std::mutex> lock(job.Lock);
    return job.Error;
}

}  // namespace

void RunBehindNotice(TWaitPleaseFrm* notice, const QString& caption, const std::function<void()>& work)
{
    std::unique_ptr<TWaitNotice> shown;
    if (notice)
        shown = std::make_unique<TWaitNotice>(*notice, caption);
    QEventLoop loop;
    TJob job;
    std::thread worker([&] {
        RunJob(job, work);
        // A queued call by name: Qt carries it to the window thread, even
        // when the loop has not started yet.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    shown.reset();
    if (const std::exception_ptr error = JobError(job))
        std::rethrow_exception(error);
}

void RunOnWorker(QObject* context, TWaitPleaseFrm* notice, const QString& caption, std::function<void()> work,
                 std::function<void(std::exception_ptr)> done)
{
    if (notice)
        ShowWaitNotice(*notice, caption);
    // What the end needs, made here on the window thread before the worker starts.
    struct TEnd {
        QPointer<QObject> Context;
        QPointer<TWaitPleaseFrm> Shown;
        std::function<void(std::exception_ptr)> Done;
        TJob Job;
    };
    auto end = std::make_shared<TEnd>();
    end->Context = context;
    end->Shown = notice;
    end->Done = std::move(done);
    std::thread([end, work = std::move(work)] {
        RunJob(end->Job, work);
        // The application object outlives every window: the end runs on its
        // thread and does nothing more when context is gone.
        QMetaObject::invokeMethod(
            qApp,
            [end] {
                if (!end->Context)
                    return;
                if (end->Shown)
                    HideWaitNotice(*end->Shown);
                Guarded([&] { end->Done(JobError(end->Job)); });
            },
            Qt::QueuedConnection);
    }).detach();
}

}  // namespace kiv
