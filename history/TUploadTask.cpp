/*
 * Sends a firmware image to the controller on a worker thread: Start launches Run, which reports
 * progress, runs Transfer and stores its code in Result, with Position -1 marking the end.
 * Transfer waits for the engine's watching phase, pauses polling, enters service mode, then sends
 * the begin request, every block, an optional check and the end request. After success it restarts
 * the engine and waits for the controller to come back online. Each failure path resumes polling
 * before returning its code; paths past the service-mode step also leave service mode.
 */
#include "TUploadTask.h"

#include "Ticks.h"
#include "TKivNetController.h"

namespace kiv {

// Any code not listed gives "unknown error".
const char* UploadResultText(int32_t code)
{
    switch (code) {
    case UploadOk:
        return "";
    case UploadBeginRefused:
        return "the controller refused the start of the transfer";
    case UploadBlockRefused:
        return "the controller refused a block";
    case UploadEndRefused:
        return "the controller refused the closing request";
    case UploadNotReady:
        return "the controller did not become ready for the transfer";
    case UploadCheckFailed:
        return "the controller did not verify the image";
    case UploadNoReconnect:
        return "the controller was not reached again after its restart";
    }
    return "unknown error";
}

bool PrepareFirmwareUpload(TKivNetController& engine, const std::string& path, TFirmwareImage& image,
                           std::string& error)
{
    // The file is read against the engine's link kind and the tag from its status snapshot.
    return ReadFirmwareFile(path, engine.LinkKind(), engine.GetStatusSnapshot().Tag, image, error);
}

TUploadTask::TUploadTask(TKivNetController& engine, TFirmwareImage image, TUploadCallbacks callbacks,
                         TUploadTimings timings)
    : PositionMax(image.BlockCount),
      Engine(engine),
      Image(std::move(image)),
      Callbacks(std::move(callbacks)),
      Timings(timings)
{
}

TUploadTask::~TUploadTask() { Wait(); }

void TUploadTask::Start()
{
    // A finished run leaves Position at -1, after which Start starts nothing.
    if (!Thread.joinable() && Position.load() != -1)
        Thread = std::thread([this] { Run(); });
}

void TUploadTask::Wait()
{
    if (Thread.joinable())
        Thread.join();
}

void TUploadTask::Report()
{
    if (Callbacks.Progress)
        Callbacks.Progress(Position.load(), PositionMax);
}

void TUploadTask::Run()
{
    Position = 0;
    Report();
    Result = Transfer();
    // Position becomes -1 only after Result has been stored.
    Position = -1;
    Report();
}

int32_t TUploadTask::Transfer()
{
    // Polling runs first so the engine can reach its watching phase, looked for every ReadyLook
    // for up to ReadyWait.
    Engine.PausePolling(false);
    TTickTimer ready;
    bool watching = Engine.InWatchingPhase();
    while (!watching && !ready.Expired(Timings.ReadyWait)) {
        SleepMs(Timings.ReadyLook);
        watching = Engine.InWatchingPhase();
    }
    if (!watching) {
        Engine.PausePolling(false);
        return UploadNotReady;
    }
    // Each early exit undoes the steps taken so far before returning UploadNotReady.
    if (!Engine.PausePolling(true)) {
        Engine.PausePolling(false);
        return UploadNotReady;
    }
    if (!Engine.SetServiceMode(true)) {
        Engine.SetServiceMode(false);
        Engine.PausePolling(false);
        return UploadNotReady;
    }

    int32_t code = UploadOk;
    // Block count and block size are narrowed to 16 and 8 bits for the request.
    if (!Engine.FirmwareBegin(static_cast<uint16_t>(Image.BlockCount), static_cast<uint8_t>(Image.BlockSize))) {
        code = UploadBeginRefused;
    } else {
        for (int i = 0; i < Image.BlockCount; ++i) {
            Position = i;
            const auto block = Image.Block(i);
            if (!Engine.FirmwareBlock(static_cast<uint16_t>(i), block.data(), static_cast<int>(block.size()))) {
                code = UploadBlockRefused;
                break;
            }
            ++BlocksSent;
            // Progress goes out after every odd block index: 10 blocks report after blocks 1, 3,
            // 5, 7 and 9.
            if (i & 1)
                Report();
        }
    }
    // The check runs only for firmware at or above FwVerifiesImage, with one retry when the first
    // attempt fails.
    if (code == UploadOk && Engine.GetFirmwareVersion() >= FwVerifiesImage) {
        std::array<uint8_t, FirmwareCheckSize> check{};
        if (!Engine.FirmwareCheck(check) && !Engine.FirmwareCheck(check)) {
            code = UploadCheckFailed;
        } else {
            // Check bytes 0-1 hold the result and 2-3 the sum, lowest byte first; the result must
            // be 1 and the sum the image's Checksum16.
            const uint16_t result = static_cast<uint16_t>(check[0] | check[1] << 8);
            const uint16_t sum = static_cast<uint16_t>(check[2] | check[3] << 8);
            if (result != 1 || sum != Image.Checksum16)
                code = UploadCheckFailed;
        }
    }
    // The image's blocks are released before the end request, whatever the outcome so far.
    Image.Blocks = {};
    if (code == UploadOk && !Engine.FirmwareEnd())
        code = UploadEndRefused;
    // A failed transfer leaves service mode and resumes polling without restarting the engine.
    if (code != UploadOk) {
        Engine.PausePolling(false);
        Engine.SetServiceMode(false);
        return code;
    }

    // The controller restarts with the new firmware; the engine starts over.
    SleepMs(Timings.BeforeRestart);
    // During the restart wait AutoReconnect is on and the send timeout is RestartTxTimeout; both
    // are set back afterwards.
    Engine.AutoReconnect = true;
    Engine.Restart();
    const int32_t txTimeout = Engine.TxTimeout.load();
    Engine.SetTxTimeout(Timings.RestartTxTimeout);
    TTickTimer online;
    bool isOnline = Engine.IsOnline();
    while (!isOnline && !online.Expired(Timings.OnlineWait)) {
        SleepMs(Timings.OnlineLook);
        isOnline = Engine.IsOnline();
    }
    Engine.SetTxTimeout(txTimeout);
    Engine.AutoReconnect = false;
    // Success needs the controller online within OnlineWait.
    return isOnline ? UploadOk : UploadNoReconnect;
}

}  // namespace kiv
