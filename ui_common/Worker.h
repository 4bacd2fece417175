// The one way a window runs long work: on a worker of the thread pool while
// the window thread keeps painting, behind the wait notice. An exception
// thrown by the work reaches the window thread: rethrown to the caller
// (RunBehindNotice) or shown with the error box (RunOnWorker).
//
//   RunBehindNotice(notice, _("Chiusura in corso"), [&] { engine->CloseLink(); });
//
// The work must not touch widgets; it may read and change what the caller
// hands it, since the caller waits (RunBehindNotice) or the done handler
// runs after it (RunOnWorker).
#ifndef KIV_WORKER_H
#define KIV_WORKER_H

#include <QObject>
#include <QString>

#include <exception>
#include <functional>

namespace kiv {

class TWaitPleaseFrm;

// Runs work on a worker and returns when it has ended; meanwhile the window
// thread paints and runs its timers, user input waits. The notice shows
// caption for the whole time when one is given.
void RunBehindNotice(TWaitPleaseFrm* notice, const QString& caption, const std::function<void()>& work);
// The same without a notice.
inline void RunOffWindowThread(const std::function<void()>& work) { RunBehindNotice(nullptr, QString(), work); }

// Starts work on a worker and returns at once. done runs on context's thread
// once the work has ended, with the exception it threw (empty when none);
// nothing runs when context is gone by then. With a notice, it shows caption
// until done.
void RunOnWorker(QObject* context, TWaitPleaseFrm* notice, const QString& caption, std::function<void()> work,
                 std::function<void(std::exception_ptr)> done);

}  // namespace kiv

#endif
