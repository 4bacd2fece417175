// The firmware upload: a thread that takes the connection from the engine,
// puts the controller in its service mode, sends the image block by block,
// has it verified and committed, and waits for the restart and the engine's
// reconnection. Qt-free; a window reads Position and Result or passes a
// progress callback.
#ifndef KIV_TUPLOADTASK_H
#define KIV_TUPLOADTASK_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "FirmwareImage.h"

namespace kiv {

class TKivNetController;

// Result codes shown at the end as "Errore in programmazione (N)".
enum : int32_t {
    UploadOk = 0,
    UploadBeginRefused = 1,
    UploadBlockRefused = 50,
    UploadEndRefused = 51,
    UploadNotReady = 52,
    UploadCheckFailed = 53,
    UploadNoReconnect = 54,
};
inline constexpr const char* MsgUploadError = "Errore in programmazione";
// What a code means, for logs and the command line.
const char* UploadResultText(int32_t code);

// Reads and checks an image for the engine's link kind and its controller's
// status tag; false with the message to show (nothing is sent).
bool PrepareFirmwareUpload(TKivNetController& engine, const std::string& path, TFirmwareImage& image,
                           std::string& error);

// Firmware from this version on verifies the image before committing it.
constexpr uint32_t FwVerifiesImage = 0x03000500;

// The waits of the upload, in milliseconds.
struct TUploadTimings {
    uint32_t ReadyWait = 60000;      // for the watching phase before starting
    uint32_t ReadyLook = 100;        // between looks at the phase
    uint32_t BeforeRestart = 2000;   // after the commit, before the engine restarts
    uint32_t OnlineWait = 120000;    // for the engine to be online again
    uint32_t OnlineLook = 100;
    int32_t RestartTxTimeout = 2000; // answer time-out while reconnecting
};

struct TUploadCallbacks {
    // On the task's thread: the block being sent and the block count; -1
    // and the count at the end, when Result is known.
    std::function<void(int32_t position, int32_t max)> Progress;
};

class TUploadTask {
public:
    // Created suspended; Start() runs it.
    TUploadTask(TKivNetController& engine, TFirmwareImage image, TUploadCallbacks callbacks = {},
                TUploadTimings timings = {});
    // Waits for the thread.
    ~TUploadTask();
    TUploadTask(const TUploadTask&) = delete;
    TUploadTask& operator=(const TUploadTask&) = delete;

    void Start();
    void Wait();
    bool Done() const { return Position.load() == -1; }

    std::atomic<int32_t> Position{0};  // block being sent; -1 at the end
    const int32_t PositionMax;
    std::atomic<int32_t> Result{UploadOk};
    // Blocks the controller took.
    std::atomic<int32_t> BlocksSent{0};

private:
    void Run();
    int32_t Transfer();
    void Report();

    TKivNetController& Engine;
    TFirmwareImage Image;
    TUploadCallbacks Callbacks;
    TUploadTimings Timings;
    std::thread Thread;
};

}  // namespace kiv

#endif
