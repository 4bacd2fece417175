// The engine thread of one connection: connects, logs on, learns the
// network, then watches it, handing events and change messages to the
// windows through a ring and a queue. Other threads borrow the connection
// through the operations below, which pause the polling first.
//
// Who may call what:
// - Any thread: the state and status readers (GetState ... GetStatusSnapshot,
//   UnitStatus, FindUnitStatus, FindDeviceIndex, UnitDisplayName, SumCounts),
//   GetConfig / ConfigGeneration (a copy taken under the configuration lock),
//   SetPassword, SetTxTimeout, PausedUs, the public atomics and the forwarders
//   straight to the controller (the request lock serialises them).
// - One reader thread (the main window's timer, or kivnet-cli): PopEvent,
//   PopChange and PopNotice. Events wait in the ring until it takes them;
//   while the ring or the change queue is full the engine leaves them in the
//   controller.
// - One thread at a time, never the engine's own: PausePolling and the
//   operations built on it (RequestRelay, EndRelay, WriteConfig, Acquire,
//   SetClock, CloseLink), SetConfig, SetServiceMode (only while paused), Stop.
// - Any thread, at any time: Cancel (ends every exchange and wait; for stops).
// - The engine thread alone: everything private.
#ifndef KIV_TKIVNETCONTROLLER_H
#define KIV_TKIVNETCONTROLLER_H

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EngineRecords.h"
#include "TBoardsInfoFile.h"
#include "TKivNetCtrlComm.h"
#include "TOrsMutex.h"

namespace kiv {

// Chosen at creation. A client that shows no events runs without the
// hand-shakes, so the events stay in the controller for the one that does.
struct TEngineSettings {
    bool Handshakes = true;     // fetch and acknowledge events and change messages
    int EventRingSize = 3000;   // events held for the reader
    int ChangeQueueSize = 1000; // change messages held for the reader
};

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
    static constexpr int UnitTableSize = MaxDevices + 1;
    // The least time between two status reads: the controller is not flooded
    // while a loop waits for it to settle.
    static constexpr uint32_t StatusReadGapMs = 20;

    // Creates the connection and starts the thread; the connection's
    // creation errors (std::runtime_error) reach the caller.
    explicit TKivNetController(const SLinkParams& params, const TEngineSettings& settings = {});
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
    // A copy of the configuration as learned (or as set for writing). The
    // generation grows each time the engine has learned it anew.
    TNetConfig GetConfig();
    uint64_t ConfigGeneration();
    // The configuration that WriteConfig writes next.
    void SetConfig(const TNetConfig& config);
    std::optional<TUnitStatus> FindUnitStatus(const TSerialNumber& serial);
    int FindDeviceIndex(const TSerialNumber& serial);
    // A device's name; unnamed devices by their type name from the catalogue
    // handed in (none: an empty catalogue).
    std::string UnitDisplayName(const TSerialNumber& serial);
    // Set before the engine is shared with other threads; the catalogue
    // outlives the engine and is only read.
    void SetBoardCatalogue(const TBoardsInfoFile* boards) { Boards = boards; }
    void SumCounts(uint64_t& good, uint64_t& errors);
    TUnitStatus UnitStatus(int unitIndex);
    // The next event with the time the engine took it; malformed answers too.
    bool PopEvent(TTakenEvent& event);
    bool PopChange(TTakenChange& msg);
    // The record alone; a malformed answer is skipped.
    bool PopEvent(TSignalEvent& event);
    bool PopChange(TChangesMsg& msg);
    // What the engine did on its own: learning again and why, counts refused,
    // serial numbers seen twice. The oldest are dropped past NoticeQueueSize.
    bool PopNotice(TEngineNotice& notice);
    static constexpr size_t NoticeQueueSize = 100;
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
    // Pauses the polling and says goodbye (Relay 0, SetOnline 0). Done within
    // budgetMs whatever the controller does: a controller that is not being
    // watched is not waited for (the engine thread is ended instead), and an
    // exchange still under way at the end of the budget is cancelled.
    bool CloseLink(uint32_t budgetMs = CloseBudgetMs);
    static constexpr uint32_t CloseBudgetMs = 1500;
    // Ends the exchange under way and makes every later one fail at once,
    // ends the waits of the operations and tells the thread to end. For a
    // caller that stops now, whatever the controller does; not undone.
    void Cancel();
    bool Cancelled() const { return IsCancelled.load(); }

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
    bool HistoryAnswer(std::vector<uint8_t>& answer) { return Comm->HistoryAnswer(answer); }
    bool FirmwareBegin(uint16_t blocks, uint8_t blockSize) { return Comm->FirmwareBegin(blocks, blockSize); }
    bool FirmwareBlock(uint16_t index, const uint8_t* bytes, int count)
    {
        return Comm->FirmwareBlock(index, bytes, count);
    }
    bool FirmwareEnd() { return Comm->FirmwareEnd(); }
    bool FirmwareCheck(std::array<uint8_t, FirmwareCheckSize>& result) { return Comm->FirmwareCheck(result); }

    // Ends the engine thread and waits for it (the destructor does it too);
    // an exchange of the thread under way is cut short. What the ring and the
    // queue hold can still be taken afterwards.
    void Stop();
    const TEngineSettings& Settings() const { return Setup; }
    // Microseconds the engine thread has spent in its own pauses so far, the
    // one under way included: the figures in bench/ tell them apart from
    // time spent on the line.
    uint64_t PausedUs();

    // Learning: a read without an answer is asked again this many times in
    // all before learning stops (to resume where it stopped); full learns
    // are at least LearnBackoffFirstMs apart, doubling to LearnBackoffMaxMs,
    // back to the first after LearnBackoffResetMs of watching.
    static constexpr int LearnAttempts = 4;
    // Reads of one record, once answers came crossed, to get two that agree.
    static constexpr int ConfirmAttempts = LearnAttempts + 2;
    static constexpr uint32_t LearnBackoffFirstMs = 1000;
    static constexpr uint32_t LearnBackoffMaxMs = 60000;
    static constexpr uint32_t LearnBackoffResetMs = 60000;

    std::atomic<int> ActivityCounter{0};
    // Passes of the engine thread's loop so far: what a test counts to know
    // the engine went round, instead of waiting a time.
    std::atomic<uint64_t> LoopPasses{0};
    std::atomic<int32_t> TxTimeout{1000};
    std::atomic<bool> AutoReconnect{false};

private:
    void Execute();
    void Step();
    void StepRestart();
    void StepCheckPhase();
    void StepLearn();
    bool LearnRead(const std::function<bool()>& read);
    void StopLearning(TRelearnCause cause, int value = 0);
    void GoRelearn(TRelearnCause cause, int value = 0);
    void NoteRelearn(TRelearnCause cause, int value = 0);
    template <class TRecord, class TRead>
    bool ConfirmedRead(TRead read, TRecord& out, bool* disagreed = nullptr);
    template <class TRecord, class TRead>
    bool LearnRecord(TRead read, TRecord& out);
    enum class TDuplicates : uint8_t {
        None,        // every serial number once
        Crossed,     // read again, they changed: the answers came crossed
        Persist,     // the controller holds them so (told)
        Unanswered,  // a device could not be read again
    };
    TDuplicates CheckDuplicateSerials(TNetConfig& cfg, bool confirmed);
    TSerialNumber ExpectedUnitSerial(int unitIndex);
    void WaitLearnBackoff();
    void AddNotice(TEngineNotice notice);
    void ApplyTxTimeout();
    void StepReadUnits();
    void StepWatch();
    void StepRetry();
    bool ReadStatusWithFallback();
    bool ReadStatusPlain(TCtrlStatus* out = nullptr);
    void ApplyFailureRule();
    uint8_t AfterWatchFailure();
    uint8_t AfterLogOnFailure(bool answered);
    template <class TRecord, class TRead, class TAck, class TDeliver, class TRoom>
    void Handshake(uint8_t TCtrlStatus::*flag, std::optional<TRecord>& unacked, TRead read, TAck ack,
                   TDeliver deliver, TRoom room);
    void FetchEvents();
    void FetchChanges();
    bool WantsEvents(const TCtrlStatus& status);
    bool EventRoom();
    bool ChangeRoom();
    void PushEvent(TTakenEvent event);
    void PushChange(TTakenChange msg);
    void PaceStatusRead();
    enum class TPoll : uint8_t { Filed, Failed, OtherUnit };
    TPoll PollUnit(int unitIndex);
    TCtrlStatus StatusCopy();
    int DeviceCount();
    bool Terminated() const { return Terminate.load(); }
    void Sleep(uint32_t ms);
    void WaitMs(uint32_t ms);  // cut short at termination

    const TEngineSettings Setup;
    std::unique_ptr<TKivNetCtrlComm> Comm;
    SLinkParams Params;

    // Guards the ring and the change queue. A full one is not written to
    // again until the reader has emptied it; nothing is overwritten.
    std::mutex QueueLock;
    std::deque<TTakenChange> Changes;
    bool ChangesHeld = false;
    std::deque<TEngineNotice> Notices;
    std::vector<TTakenEvent> Ring;
    int RingRead = 0;
    int RingCount = 0;
    bool EventsHeld = false;
    // Delivered, but the acknowledgement got no answer: when the controller
    // presents these bytes again they are acknowledged, not delivered again.
    std::optional<TSignalEvent> UnackedEvent;
    std::optional<TChangesMsg> UnackedChange;

    std::mutex StatusReadLock;
    uint32_t LastStatusRead = 0;
    bool StatusReadDone = false;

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
    std::mutex ConfigLock;  // short holds: copies in and out
    const TBoardsInfoFile* Boards = nullptr;
    const TBoardsInfoFile NoBoards;
    std::unique_ptr<TNetConfig> Config;
    uint64_t ConfigGen = 0;

    TSerialNumber RelaySerial{};
    int RetryCount = 0;
    int WatchFailures = 0;  // watch requests failed in a row while the status answered
    bool HasWatched = false;  // this session has watched the network once
    int LogOnRetries = 0;     // log-ons without answer since it last watched
    bool Answered = false;    // the controller answered since the link was opened
    int PollIndex = 0;

    // A learn that stopped on an unanswered read resumes from here, when the
    // controller's header is still the one it started with.
    struct TLearnProgress {
        std::unique_ptr<TNetConfig> Config;
        int NextDevice = 0;
        int NextRelay = 0;
        bool DevicesChecked = false;
        bool Confirmed = false;  // every device so far read until two answers agreed
    };
    // This link has answered a request with the answer meant for the one
    // before: learning reads each record until two answers agree.
    bool AnswersCrossed = false;
    TLearnProgress Progress;
    uint32_t LearnBackoffMs = 0;  // 0: the next full learn starts at once
    std::optional<uint32_t> LastFullLearn;  // tick at which the last full learn started
    std::optional<uint32_t> WatchingSince;  // tick at which the engine last started watching

    std::atomic<bool> Terminate{false};
    std::atomic<bool> IsCancelled{false};
    std::mutex TxTimeoutLock;  // the link's time-out and its cancel are set together
    std::mutex SleepLock;
    std::mutex PauseLock;
    uint64_t PausedTotalUs = 0;
    std::optional<std::chrono::steady_clock::time_point> PauseStart;
    std::condition_variable Wake;  // cuts sleeps short at termination
    std::thread Thread;
};

}  // namespace kiv

#endif
