#include "TDownLoadTask.h"

#include <algorithm>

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
        return "a history record did not fit its answer";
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
    auto stopping = [&] {
        if (!StopRequest && Callbacks.Cancel && Callbacks.Cancel())
            StopRequest = true;
        return StopRequest.load();
    };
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
    const uint64_t limit = uint64_t(std::min(HistorySize.load(), MaxReportedBytes)) + MarginBytes;
    Target.reserve(Target.size() + std::min(HistorySize.load(), MaxReportedBytes));
    std::array<uint8_t, HistoryHeaderSize> header{};
    std::vector<uint8_t> body;
    while (!Failed() && !stopping()) {
        int answerLength = 0;
        if (!Engine.HistoryRecord(header, body, &answerLength)) {
            Fail(TDownloadFault::NoRecord);
            break;
        }
        const uint8_t bodyLength = header[HistoryHeaderSize - 1];
        if (answerLength < HistoryHeaderSize || body.size() < bodyLength) {
            Fail(TDownloadFault::BadRecord);
            break;
        }
        Received += HistoryHeaderSize + bodyLength;
        if (bodyLength == 0) {
            Complete = true;
            break;
        }
        if (Target.size() + HistoryHeaderSize + bodyLength > limit) {
            Fail(TDownloadFault::TooLong);
            break;
        }
        Target.insert(Target.end(), header.begin(), header.end());
        Target.insert(Target.end(), body.begin(), body.begin() + bodyLength);
        ++Records;
        if (Callbacks.Progress)
            Callbacks.Progress(static_cast<uint32_t>(Received.load()), HistorySize.load());
    }
    IsStopped = true;
}

}  // namespace kiv
