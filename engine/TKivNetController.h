// The engine thread of one connection: connects, logs on, learns the
// network, then watches it, handing events and change messages to the
// windows through a ring and a queue. Other threads borrow the connection
// through the operations below, which pause the polling first.
#ifndef KIV_TKIVNETCONTROLLER_H
#define KIV_TKIVNETCONTROLLER_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "TKivNetCtrlComm.h"
#include "TOrsMutex.h"

namespace kiv {

class TKivNetController {
public:
    enum TState : uint8_t {
        stConnect = 0,
        stRestart = 1,
        stFailed = 2,
        stOpenLink = 3,
        stReadVersion = 4,
        stLogOn = 5,
        stCheckPhase = 6,
        stLearn = 7,
        stReadUnits = 8,
        stWatch = 9,
        stPaused = 10,
        stRetry = 13,
    };
    static constexpr int EventRingSize = 3000;
    static constexpr int UnitTableSize = MaxDevices + 1;

    // Creates the connection and starts the thread; the connection's
    // creation errors (std::runtime_error) reach the caller.
    explicit TKivNetController(const SLinkParams& params);
    ~TKivNetController();
    TKivNetController(const TKivNetController&) = delete;
    TKivNetController& operator=(const TKivNetController&) = delete;

    void Restart();
    uint8_t GetState();
    void SetState(uint8_t state);
    bool IsFailed();
    bool IsWatching();
    bool IsOnline();
    bool InWatchingPhase();
    bool InRelayingPhase();
    bool InServicePhase();
    FirmwareVersion GetFirmwareVersion();
    TSerialNumber GetControllerSerial();
    TCtrlStatus GetStatusSnapshot();
    // Written by the engine only while it learns.
    const TNetConfig& GetConfig() const { return *Config; }
    std::optional<TUnitStatus> FindUnitStatus(const TSerialNumber& serial);
    int FindDeviceIndex(const TSerialNumber& serial);
    std::string UnitDisplayName(const TSerialNumber& serial);
    void SumCounts(uint64_t& good, uint64_t& errors);
    TUnitStatus UnitStatus(int unitIndex);
    bool PopEvent(TSignalEvent& event);
    bool PopChange(TChangesMsg& msg);
    void SetPassword(const std::string& password);
    void SetTxTimeout(int32_t ms);
    // The link kind of the connection parameters (lkModem, lkTcp, ...).
    uint8_t LinkKind() const { return Params.LinkKind; }

    bool PausePolling(bool pause);
    bool RequestRelay(const TSerialNumber& serial);
    bool EndRelay(int seconds);
    bool WriteConfig();
    bool Acquire();
    bool SetServiceMode(bool enter);
    bool SetClock(TDateTime t);
    bool CloseLink();

    // Straight to the controller; the request lock serialises them.
    bool RefreshSignals() { return Comm->RefreshSignals(); }
    bool SetIo(const TSignalEvent& record) { return Comm->SetIo(record); }
    bool ReadClock(TDateTime& t) { return Comm->ReadClock(t); }
    bool ClearHistory() { return Comm->ClearHistory(); }
    bool SetSecurityLevel(int16_t level) { return Comm->SetSecurityLevel(level); }
    bool HistoryInfo(uint32_t& count, uint8_t& flags) { return Comm->HistoryInfo(count, flags); }
    bool HistoryRecord(std::array<uint8_t, HistoryHeaderSize>& header, std::vector<uint8_t>& body,
                       int* answerLength = nullptr)
    {
        return Comm->HistoryRecord(header, body, answerLength);
    }
    bool FirmwareBegin(uint16_t blocks, uint8_t blockSize) { return Comm->FirmwareBegin(blocks, blockSize); }
    bool FirmwareBlock(uint16_t index, const uint8_t* bytes, int count)
    {
        return Comm->FirmwareBlock(index, bytes, count);
    }
    bool FirmwareEnd() { return Comm->FirmwareEnd(); }
    bool FirmwareCheck(std::array<uint8_t, FirmwareCheckSize>& result) { return Comm->FirmwareCheck(result); }

    // The configuration to write with WriteConfig; only while paused.
    TNetConfig& EditConfig() { return *Config; }

    std::atomic<int> ActivityCounter{0};
    std::atomic<int32_t> TxTimeout{1000};
    std::atomic<bool> AutoReconnect{false};
    // Events dropped because the ring was full (the oldest go first).
    std::atomic<uint64_t> LostEvents{0};

private:
    void Execute();
    void Step();
    void StepRestart();
    void StepCheckPhase();
    void StepLearn();
    void StepReadUnits();
    void StepWatch();
    void StepRetry();
    bool ReadStatusWithFallback();
    bool ReadStatusPlain(TCtrlStatus* out = nullptr);
    void ApplyFailureRule();
    template <class TRecord, class TRead, class TAck, class TDeliver>
    void Handshake(uint8_t TCtrlStatus::*flag, TRead read, TAck ack, TDeliver deliver);
    void FetchEvents();
    void FetchChanges();
    void PushEvent(const TSignalEvent& event);
    bool PollUnit(int unitIndex);
    TCtrlStatus StatusCopy();
    int DeviceCount();
    bool Terminated() const { return Terminate.load(); }
    void Sleep(uint32_t ms);

    std::unique_ptr<TKivNetCtrlComm> Comm;
    SLinkParams Params;

    std::mutex QueueLock;
    std::deque<TChangesMsg> Changes;
    std::unique_ptr<TSignalEvent[]> Ring;
    int RingWrite = 0;
    int RingRead = 0;

    TOrsMutex StateLock;
    uint8_t State = stConnect;
    TCtrlStatus Status{};
    TCtrlStatus Snapshot{};
    FirmwareVersion Version = 0;
    bool PauseRequest = false;
    std::string Password;
    TSerialNumber ControllerSerialNumber{};

    std::mutex UnitLock;
    std::array<TUnitStatus, UnitTableSize> Units{};
    std::unique_ptr<TNetConfig> Config;

    TSerialNumber RelaySerial{};
    int RetryCount = 0;
    int PollIndex = 0;

    std::atomic<bool> Terminate{false};
    std::mutex SleepLock;
    std::condition_variable Wake;  // cuts sleeps short at termination
    std::thread Thread;
};

}  // namespace kiv

#endif
