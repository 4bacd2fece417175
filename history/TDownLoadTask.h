// The history download: a thread that pauses the engine's polling, asks the
// controller for its history size and then for records until the empty
// one, appending them to the caller's buffer. Qt-free; a window polls
// HistorySize, Received and Stopped(), or passes callbacks.
#ifndef KIV_TDOWNLOADTASK_H
#define KIV_TDOWNLOADTASK_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "HistoryFile.h"

namespace kiv {

class TKivNetController;

// The header a download is saved with: the controller's serial number, the
// local time now and the note.
TKdlHeader DownloadHeader(TKivNetController& engine, const std::string& note);

// What ended a failed download.
enum class TDownloadFault : uint8_t {
    None,
    PauseFailed,  // the engine could not be paused
    NoInfo,       // no answer to HistoryInfo
    NoRecord,     // no answer to HistoryRecord
    BadRecord,    // a record whose body runs past its answer
    TooLong,      // more than the controller reported plus the margin
};

// The dialogs' text for a failed exchange with the controller.
inline constexpr const char* MsgCommError = "Si e' verificato un errore di comunicazione";
// A line for logs and the command line.
const char* DownloadFaultText(TDownloadFault fault);

struct TDownloadCallbacks {
    // On the task's thread after each record: bytes received, bytes reported.
    std::function<void(uint32_t received, uint32_t size)> Progress;
    // Polled before each request; true stops the download as Abort() does.
    std::function<bool()> Cancel;
};

class TDownLoadTask {
public:
    // Records past what the controller reported: events that arrive during
    // the download. Beyond it the download stops as failed.
    static constexpr uint32_t MarginBytes = 64 * 1024;
    // A controller's history never comes near this, whatever it reports.
    static constexpr uint32_t MaxReportedBytes = 64u << 20;

    // Starts the thread at once. target receives the records; read it only
    // once Stopped() is true or Finish() has returned.
    TDownLoadTask(std::vector<uint8_t>& target, TKivNetController& engine, TDownloadCallbacks callbacks = {});
    // Finish().
    ~TDownLoadTask();
    TDownLoadTask(const TDownLoadTask&) = delete;
    TDownLoadTask& operator=(const TDownLoadTask&) = delete;

    // Asks the thread to stop after the request in progress; returns at once.
    void Abort();
    // The thread has ended by itself (end of history, failure) or after Abort().
    bool Stopped() const { return IsStopped.load(); }
    // Waits until the thread has ended by itself or by Abort().
    void Wait();
    // Stops the thread (as Abort()), waits for it, then lets the engine poll
    // again (once). May take as long as one request; run it off the window's
    // thread.
    void Finish();

    bool Failed() const { return Fault() != TDownloadFault::None; }
    bool Aborted() const { return StopRequest.load() && !Complete.load() && !Failed(); }
    // The end of the history arrived.
    bool Completed() const { return Complete.load(); }
    // Complete, but the bytes of the records received differ from what the
    // controller reported: records are missing (or more came). Say so before
    // saving, and do not clear the controller's history.
    bool SizeDiffers() const { return Completed() && RecordBytes.load() != HistorySize.load(); }
    // Answers that repeated a record already received, discarded.
    size_t RepeatCount() const { return Repeats.load(); }
    TDownloadFault Fault() const { return FaultCode.load(); }
    size_t RecordCount() const { return Records.load(); }

    // Progress, for display: the reported size and 7 + body length per record.
    std::atomic<uint32_t> HistorySize{0};
    std::atomic<int32_t> Received{0};
    // Bytes of the records received (headers and bodies): compared with HistorySize.
    std::atomic<uint64_t> RecordBytes{0};

private:
    void Run();
    void Fail(TDownloadFault fault) { FaultCode = fault; }

    std::vector<uint8_t>& Target;
    TKivNetController& Engine;
    TDownloadCallbacks Callbacks;
    std::atomic<bool> StopRequest{false};
    std::atomic<bool> IsStopped{false};
    std::atomic<bool> Complete{false};
    std::atomic<TDownloadFault> FaultCode{TDownloadFault::None};
    std::atomic<size_t> Records{0};
    std::atomic<size_t> Repeats{0};
    bool Resumed = false;
    std::thread Thread;
};

}  // namespace kiv

#endif
