/*
 * Starts a program without a shell, either detached or waited for, while a local event loop keeps
 * the windows painted.
 */
#include "RunProgram.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace kiv {

bool RunProgram(const QStringList& argv, bool wait, uint32_t& exitCode, bool* started)
{
    // Set first so every early return leaves the not-started values.
    exitCode = NoExitCode;
    if (started)
        *started = false;
    if (argv.isEmpty() || argv.front().isEmpty())
        return false;
    const QString program = argv.front();
    const QStringList args = argv.mid(1);
    // Detached: only whether it started is known; exitCode stays NoExitCode.
    if (!wait) {
        const bool detached = QProcess::startDetached(program, args);
        if (started)
            *started = detached;
        return detached;
    }

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    QEventLoop loop;
    bool failed = false;
    // Any error quits the wait; only FailedToStart marks the run as failed.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        // A crash is reported through finished() as well.
        if (e == QProcess::FailedToStart)
            failed = true;
        loop.quit();
    });
    QObject::connect(&process, &QProcess::started, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);

    process.start(program, args);
    // Waits for started, an error or the 4000 ms time-out, whichever comes first.
    if (process.state() == QProcess::Starting) {
        QTimer::singleShot(ProgramStartTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (failed || (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart))
        return false;
    // Still starting after the time-out: killed and reported as not started.
    if (process.state() == QProcess::Starting) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (started)
        *started = true;
    // Each finished or error signal quits the loop; it is run again until the process has ended.
    while (process.state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // A crash returns false with started true and exitCode NoExitCode.
    if (process.exitStatus() != QProcess::NormalExit)
        return false;
    exitCode = static_cast<uint32_t>(process.exitCode());
    return true;
}

}  // namespace kiv
