/*
 * Runs a history download on its own thread. The constructor starts Run, which pauses the engine's
 * polling, reads the reported history size, then requests answers one by one and hands each to a
 * THistoryCollector that appends to the target buffer and judges it. Counters and the fault code
 * are atomics, so other threads can read them while Run works. Finish asks for a stop, joins the
 * thread and resumes polling once; the destructor calls it.
 */
#include "TDownLoadTask.h"

#include <algorithm>

#include "HistoryAccept.h"
#include "TKivNetController.h"

namespace kiv {

const char* DownloadFaultText(TDownloadFault fault)
{
    switch (fault) {
    case TDownloadFault::None:
        return "";
    case TDownloadFault::PauseFailed:
        return "the engine could not be paused";
    case TDownloadFault::NoInfo:
        return "no answer to the history size request";
    case TDownloadFault::NoRecord:
        return "no answer to a history record request";
    case TDownloadFault::BadRecord:
        return "a history record ran past its answer";
    case TDownloadFault::TooLong:
        return "the controller sent more history than it reported";
    }
    return "";
}

TKdlHeader DownloadHeader(TKivNetController& engine, const std::string& note)
{
    TKdlHeader h;
    h.Serial = engine.GetStatusSnapshot().CtrlSerial;
    h.DownloadTime = NowLocal();
    h.Note = note;
    return h;
}

TDownLoadTask::TDownLoadTask(std::vector<uint8_t>& target, TKivNetController& engine, TDownloadCallbacks callbacks)
    : Target(target), Engine(engine), Callbacks(std::move(callbacks))
{
    // The thread starts in the constructor body, after every member it reads has been initialized.
    Thread = std::thread([this] { Run(); });
}

TDownLoadTask::~TDownLoadTask() { Finish(); }

void TDownLoadTask::Abort() { StopRequest = true; }

void TDownLoadTask::Wait()
{
    if (Thread.joinable())
        Thread.join();
}

void TDownLoadTask::Finish()
{
    if (!IsStopped)
        StopRequest = true;
    Wait();
    // The engine polls again only after the last history request.
    if (!Resumed) {
        Resumed = true;
        Engine.PausePolling(false);
    }
}

void TDownLoadTask::Run()
{
    // Cancel is asked only until a stop has been requested; after that the request stays set.
    auto stopping = [&] {
        if (!StopRequest && Callbacks.Cancel && Callbacks.Cancel())
            StopRequest = true;
        return StopRequest.load();
    };
    // After a failure here the loop below never runs, since Failed() is already true.
    if (!Engine.PausePolling(true)) {
        Fail(TDownloadFault::PauseFailed);
    } else {
        uint32_t size = 0;
        uint8_t flags = 0;
        if (Engine.HistoryInfo(size, flags))
            HistorySize = size;
        else
            Fail(TDownloadFault::NoInfo);
    }
    // The reported size is capped at 64 MiB, then the 64 KiB margin is added: a reported 10000
    // bytes gives a limit of 75536.
    const uint64_t limit = uint64_t(std::min(HistorySize.load(), MaxReportedBytes)) + MarginBytes;
    Target.reserve(Target.size() + std::min(HistorySize.load(), MaxReportedBytes));
    THistoryCollector collector(Target, limit);
    std::vector<uint8_t> answer;
    answer.reserve(256);
    while (!Failed() && !stopping()) {
        if (!Engine.HistoryAnswer(answer)) {
            Fail(TDownloadFault::NoRecord);
            break;
        }
        const THistoryAnswer a = collector.Accept(answer);
        if (a.Verdict == THistoryVerdict::Malformed) {
            Fail(TDownloadFault::BadRecord);
            break;
        }
        if (a.Verdict == THistoryVerdict::TooLong) {
            Fail(TDownloadFault::TooLong);
            break;
        }
        // Repeated answers add nothing to Received and send no progress.
        if (a.Verdict == THistoryVerdict::Repeat) {
            Repeats = collector.Repeats();
            continue;
        }
        // The end answer counts as a bare 7-byte header; other answers add their own size.
        Received += static_cast<int32_t>(a.Verdict == THistoryVerdict::End ? HistoryHeaderSize : a.Size);
        if (a.Verdict == THistoryVerdict::End) {
            Complete = true;
            break;
        }
        RecordBytes = collector.RecordBytes();
        Records = collector.Records();
        if (Callbacks.Progress)
            Callbacks.Progress(static_cast<uint32_t>(Received.load()), HistorySize.load());
    }
    // Stopped() turns true only after the last write to Target, so the buffer may be read from
    // then on.
    IsStopped = true;
}

}  // namespace kiv
