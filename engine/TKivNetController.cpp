#include "TKivNetController.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "TDebLog.h"
#include "Ticks.h"
#include "Ut.h"

namespace kiv {

namespace {

constexpr uint32_t StateLockWaitMs = 6000;
constexpr uint32_t PauseWaitMs = 5000;
constexpr uint32_t ServiceModeWaitMs = 25000;
constexpr uint32_t AcquireWaitMs = 60000;
constexpr int32_t ConnectWaitMs = 65000;
constexpr int MaxEventsPerStep = 8;
constexpr int MaxRetries = 6;
constexpr int MaxLogOnRetries = 2;

// An all-zero event or a message of kind 0 ends the hand-shake loop.
bool Present(const TSignalEvent& e) { return e.IsEvent(); }
bool Present(const TChangesMsg& m) { return m.IsMessage(); }

bool IsNetworkKind(uint8_t kind) { return kind == lkTcp || kind == lkBfTcp || kind == lkBfUdp; }

int32_t TxTimeoutForKind(uint8_t kind)
{
    switch (kind) {
    case lkBfTcp:
        return 6000;
    case lkBfUdp:
        return 1200;
    case lkCom:
        return 300;
    default:
        return 1000;
    }
}

}  // namespace

TKivNetController::TKivNetController(const SLinkParams& params, const TEngineSettings& settings)
    : Setup(settings), Comm(std::make_unique<TKivNetCtrlComm>(params)), Params(params),
      Ring(static_cast<size_t>(std::max(1, settings.EventRingSize))), Config(std::make_unique<TNetConfig>())
{
    std::memset(Config.get(), 0, sizeof(TNetConfig));
    TxTimeout = TxTimeoutForKind(params.LinkKind);
    Thread = std::thread([this] { Execute(); });
}

TKivNetController::~TKivNetController()
{
    Stop();
    Comm.reset();
}

void TKivNetController::Stop()
{
    {
        std::lock_guard lock(SleepLock);
        Terminate = true;
    }
    Wake.notify_all();
    if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id()) {
        // The thread's exchange under way would otherwise run out its retries.
        ApplyTxTimeout();
        Thread.join();
        // The link serves the operations again (CloseLink's goodbye).
        std::lock_guard lock(TxTimeoutLock);
        kciSetTxTimeout(IsCancelled ? -1 : TxTimeout.load());
    }
}

void TKivNetController::Cancel()
{
    IsCancelled = true;
    {
        std::lock_guard lock(SleepLock);
        Terminate = true;
    }
    Wake.notify_all();
    ApplyTxTimeout();
}

// The link's time-out, or its cancel once the engine is ending: set under one
// lock, so a thread that sets the time-out never undoes a cancel.
void TKivNetController::ApplyTxTimeout()
{
    std::lock_guard lock(TxTimeoutLock);
    kciSetTxTimeout(IsCancelled || Terminate ? -1 : TxTimeout.load());
}

void TKivNetController::WaitMs(uint32_t ms)
{
    std::unique_lock lock(SleepLock);
    Wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Terminate.load(); });
}

// The engine thread's own pauses, counted.
void TKivNetController::Sleep(uint32_t ms)
{
    {
        std::lock_guard pause(PauseLock);
        PauseStart = std::chrono::steady_clock::now();
    }
    WaitMs(ms);
    std::lock_guard pause(PauseLock);
    PausedTotalUs += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - *PauseStart).count());
    PauseStart.reset();
}

uint64_t TKivNetController::PausedUs()
{
    std::lock_guard pause(PauseLock);
    if (!PauseStart)
        return PausedTotalUs;
    return PausedTotalUs + static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                     std::chrono::steady_clock::now() - *PauseStart)
                                                     .count());
}

// ---- state and snapshots ------------------------------------------------

uint8_t TKivNetController::GetState()
{
    TOrsLockHold hold(StateLock, StateLockWaitMs);
    return hold ? State : 0;
}

void TKivNetController::SetState(uint8_t state)
{
    TOrsLockHold hold(StateLock, StateLockWaitMs);
    if (hold)
        State = state;
}

void TKivNetController::Restart() { SetState(stConnect); }
bool TKivNetController::IsFailed() { return GetState() == stFailed; }

bool TKivNetController::IsWatching()
{
    const uint8_t s = GetState();
    return s == stWatch || s == stPaused;
}

bool TKivNetController::IsOnline()
{
    const uint8_t s = GetState();
    return s == stLearn || s == stReadUnits || s == stWatch || s == stPaused;
}

TCtrlStatus TKivNetController::StatusCopy()
{
    TOrsLockHold hold(StateLock, StateLockWaitMs);
    return hold ? Status : TCtrlStatus{};
}

bool TKivNetController::InWatchingPhase() { return StatusCopy().Phase == phWatching; }
bool TKivNetController::InRelayingPhase() { return StatusCopy().Phase == phRelaying; }
bool TKivNetController::InServicePhase() { return StatusCopy().Phase == phService; }

FirmwareVersion TKivNetController::GetFirmwareVersion()
{
    TOrsLockHold hold(StateLock, StateLockWaitMs);
    return hold ? Version : 0;
}

TSerialNumber TKivNetController::GetControllerSerial()
{
    TOrsLockHold hold(StateLock, StateLockWaitMs);
    if (hold)
        ControllerSerialNumber = Status.CtrlSerial;
    return ControllerSerialNumber;
}

TCtrlStatus TKivNetController::GetStatusSnapshot()
{
    TOrsLockHold hold(StateLock, StateLockWaitMs);
    if (hold)
        Snapshot = Status;
    return Snapshot;
}

TNetConfig TKivNetController::GetConfig()
{
    std::lock_guard lock(ConfigLock);
    return *Config;
}

uint64_t TKivNetController::ConfigGeneration()
{
    std::lock_guard lock(ConfigLock);
    return ConfigGen;
}

void TKivNetController::SetConfig(const TNetConfig& config)
{
    std::lock_guard lock(ConfigLock);
    *Config = config;
}

int TKivNetController::DeviceCount()
{
    std::lock_guard lock(ConfigLock);
    return UsedDeviceCount(*Config);
}

std::optional<TUnitStatus> TKivNetController::FindUnitStatus(const TSerialNumber& serial)
{
    const int i = FindDeviceIndex(serial);
    if (i < 0)
        return std::nullopt;
    std::lock_guard lock(UnitLock);
    return Units[static_cast<size_t>(i) + 1];
}

int TKivNetController::FindDeviceIndex(const TSerialNumber& serial)
{
    std::lock_guard lock(ConfigLock);
    return FindDevice(*Config, serial, UsedDeviceCount(*Config));
}

std::string TKivNetController::UnitDisplayName(const TSerialNumber& serial)
{
    const TSerialNumber controller = GetControllerSerial();
    std::lock_guard lock(ConfigLock);
    return kiv::UnitDisplayName(*Config, controller, serial, Boards ? *Boards : NoBoards);
}

void TKivNetController::SumCounts(uint64_t& good, uint64_t& errors)
{
    good = errors = 0;
    const int n = DeviceCount();
    std::lock_guard lock(UnitLock);
    for (int i = 1; i <= n; ++i) {
        good += Units[static_cast<size_t>(i)].GoodCount;
        errors += Units[static_cast<size_t>(i)].ErrorCount;
    }
}

TUnitStatus TKivNetController::UnitStatus(int unitIndex)
{
    if (unitIndex < 0 || unitIndex >= UnitTableSize)
        return {};
    std::lock_guard lock(UnitLock);
    return Units[static_cast<size_t>(unitIndex)];
}

bool TKivNetController::PopEvent(TTakenEvent& event)
{
    std::lock_guard lock(QueueLock);
    if (RingCount == 0) {
        EventsHeld = false;
        return false;
    }
    event = std::move(Ring[static_cast<size_t>(RingRead)]);
    Ring[static_cast<size_t>(RingRead)].Raw = {};
    RingRead = (RingRead + 1) % static_cast<int>(Ring.size());
    if (--RingCount == 0)
        EventsHeld = false;
    return true;
}

bool TKivNetController::PopChange(TTakenChange& msg)
{
    std::lock_guard lock(QueueLock);
    if (Changes.empty()) {
        ChangesHeld = false;
        return false;
    }
    msg = std::move(Changes.front());
    Changes.pop_front();
    if (Changes.empty())
        ChangesHeld = false;
    return true;
}

bool TKivNetController::PopEvent(TSignalEvent& event)
{
    for (TTakenEvent taken; PopEvent(taken);) {
        if (!taken.Malformed) {
            event = taken.Record;
            return true;
        }
    }
    return false;
}

bool TKivNetController::PopChange(TChangesMsg& msg)
{
    for (TTakenChange taken; PopChange(taken);) {
        if (!taken.Malformed) {
            msg = taken.Record;
            return true;
        }
    }
    return false;
}

bool TKivNetController::PopNotice(TEngineNotice& notice)
{
    std::lock_guard lock(QueueLock);
    if (Notices.empty())
        return false;
    notice = Notices.front();
    Notices.pop_front();
    return true;
}

void TKivNetController::AddNotice(TEngineNotice notice)
{
    notice.Time = NowLocal();
    std::lock_guard lock(QueueLock);
    Notices.push_back(notice);
    while (Notices.size() > NoticeQueueSize)
        Notices.pop_front();
}

bool TKivNetController::EventRoom()
{
    std::lock_guard lock(QueueLock);
    return !EventsHeld;
}

bool TKivNetController::ChangeRoom()
{
    std::lock_guard lock(QueueLock);
    return !ChangesHeld;
}

// Only called after EventRoom() said yes, so there is a free slot; the one
// that fills the ring stops the fetching until the reader has emptied it.
void TKivNetController::PushEvent(TTakenEvent event)
{
    std::lock_guard lock(QueueLock);
    const int size = static_cast<int>(Ring.size());
    if (RingCount == size)
        return;  // cannot happen: the fetch stops at a full ring
    Ring[static_cast<size_t>((RingRead + RingCount) % size)] = std::move(event);
    if (++RingCount == size)
        EventsHeld = true;
}

void TKivNetController::PushChange(TTakenChange msg)
{
    std::lock_guard lock(QueueLock);
    Changes.push_back(std::move(msg));
    if (static_cast<int>(Changes.size()) >= std::max(1, Setup.ChangeQueueSize))
        ChangesHeld = true;
}

void TKivNetController::SetPassword(const std::string& password)
{
    TOrsLockHold hold(StateLock, StateLockWaitMs);
    if (hold)
        Password = password;
}

void TKivNetController::SetTxTimeout(int32_t ms)
{
    TxTimeout = ms;
    ApplyTxTimeout();
}

// ---- the thread ---------------------------------------------------------

void TKivNetController::Execute()
{
    Sleep(200);
    kciSetProtocol(8);
    SetState(stConnect);
    while (!Terminated()) {
        if (!WantsEvents(StatusCopy()))
            Sleep(20);
        if (!Terminated())
            Step();
        ++LoopPasses;
    }
}

// Only a waiting event that will be fetched now lets the loop skip its pause.
bool TKivNetController::WantsEvents(const TCtrlStatus& status)
{
    return Setup.Handshakes && status.EventFlag == FlagWaiting && GetState() == stWatch && EventRoom();
}

void TKivNetController::PaceStatusRead()
{
    std::unique_lock lock(StatusReadLock);
    if (StatusReadDone) {
        const uint32_t since = TicksBetween(TickCount(), LastStatusRead);
        if (since < StatusReadGapMs) {
            lock.unlock();
            // Only the engine thread's own pauses are counted as the engine's.
            if (std::this_thread::get_id() == Thread.get_id())
                Sleep(StatusReadGapMs - since);
            else
                WaitMs(StatusReadGapMs - since);
            lock.lock();
        }
    }
    LastStatusRead = TickCount();
    StatusReadDone = true;
}

bool TKivNetController::ReadStatusPlain(TCtrlStatus* out)
{
    PaceStatusRead();
    TCtrlStatus s{};
    if (!Comm->ReadStatus(s))
        return false;
    TOrsLockHold hold(StateLock, StateLockWaitMs);
    if (!hold)
        return false;
    Status = s;
    if (out)
        *out = s;
    return true;
}

bool TKivNetController::ReadStatusWithFallback()
{
    if (ReadStatusPlain())
        return true;
    TOrsLockHold hold(StateLock, StateLockWaitMs);
    if (hold)
        State = State >= stWatch ? stRetry : stRestart;
    return false;
}

void TKivNetController::Step()
{
    const uint8_t state = GetState();
    switch (state) {
    case stConnect: {
        ++ActivityCounter;
        // A modem reads as not valid while its first hang-up runs, before it
        // dials: wait for its call first, then ask whether it is usable.
        const bool up = Params.LinkKind == lkModem ? kciWaitToConnect(ConnectWaitMs) && kciIsValid()
                                                   : kciIsValid() && kciWaitToConnect(ConnectWaitMs);
        SetState(up ? stRestart : stFailed);
        break;
    }
    case stRestart:
        ++ActivityCounter;
        StepRestart();
        break;
    case stFailed:
        if (AutoReconnect) {
            Sleep(2000);
            // A network link closed by the far end is reopened only by an
            // exchange, and the connect state sends none: open it anew here,
            // or a controller that dropped the connection is never reached.
            if (IsNetworkKind(Params.LinkKind) && !kciIsValid()) {
                kciSuspendConnection();
                kciResumeConnection();
            }
            SetState(stConnect);
        }
        break;
    case stOpenLink: {
        ++ActivityCounter;
        const bool online = Comm->SetOnline(true);
        const bool relay = Comm->Relay(false, RelaySerial);
        Answered = online || relay;
        SetState(stLogOn);
        break;
    }
    case stReadVersion: {
        FirmwareVersion v = 0;
        if (LearnRead([&] { return Comm->ReadVersion(v); })) {
            TOrsLockHold hold(StateLock, StateLockWaitMs);
            if (hold) {
                Version = v;
                State = stCheckPhase;
            }
        } else {
            SetState(AfterLogOnFailure(false));
        }
        break;
    }
    case stLogOn: {
        ++ActivityCounter;
        FirmwareVersion ignored = 0;
        if (Comm->ReadVersion(ignored))
            Answered = true;
        std::string password;
        {
            TOrsLockHold hold(StateLock, StateLockWaitMs);
            if (hold)
                password = Password;
        }
        bool answered = false;
        bool accepted = Comm->Login(password, &answered);
        // A controller that answers, on a link that loses answers: ask again.
        for (int attempt = 1; !answered && Answered && attempt < LearnAttempts && !Terminated(); ++attempt)
            accepted = Comm->Login(password, &answered);
        SetState(accepted ? static_cast<uint8_t>(stReadVersion) : AfterLogOnFailure(answered));
        break;
    }
    case stCheckPhase:
        ++ActivityCounter;
        StepCheckPhase();
        break;
    case stLearn:
        ++ActivityCounter;
        StepLearn();
        break;
    case stReadUnits:
        ++ActivityCounter;
        StepReadUnits();
        break;
    case stWatch:
        ++ActivityCounter;
        StepWatch();
        break;
    case stPaused:
        PollIndex = 0;
        Sleep(40);
        break;
    case stRetry:
        ++ActivityCounter;
        StepRetry();
        break;
    default:
        break;  // 11 and 12 are never entered
    }
}

// A refused password, or a controller never reached, ends in the failed
// state. A log-on or version exchange that got no answer from a controller
// that did answer since the restart (a lossy link), or that was watched
// before (it may have restarted), is tried again a few times; a controller
// that is gone is still reported as failed, as soon as before.
uint8_t TKivNetController::AfterLogOnFailure(bool answered)
{
    if (!answered && (HasWatched || Answered) && LogOnRetries < MaxLogOnRetries) {
        ++LogOnRetries;
        return stRestart;
    }
    return stFailed;
}

void TKivNetController::StepRestart()
{
    StateLock.Acquire();  // no time limit in this state
    Version = 0;
    Status.Phase = 0;
    StateLock.Release();
    Sleep(1000);
    RetryCount = 0;
    StateLock.Acquire();
    ApplyTxTimeout();
    const bool network = IsNetworkKind(Params.LinkKind);
    State = network ? stOpenLink : stLogOn;
    StateLock.Release();
    Answered = false;
    if (!network)
        Answered = Comm->Relay(false, RelaySerial);
}

void TKivNetController::StepCheckPhase()
{
    if (!LearnRead([&] { return ReadStatusPlain(); })) {
        if (!Terminated())
            SetState(stRestart);
        return;
    }
    const TSerialNumber ownSerial = GetControllerSerial();
    switch (StatusCopy().Phase) {
    case phService:
        Comm->ServiceMode(false);
        Sleep(100);
        break;
    case phRelaying:
        Comm->Relay(false, ownSerial);
        SetState(stRestart);
        break;
    case phWatching:
        SetState(stLearn);
        break;
    default:
        Sleep(100);
        break;
    }
}

// A read of the learning does not change the controller: one that got no
// answer (or a spoilt one) is asked again before learning stops.
bool TKivNetController::LearnRead(const std::function<bool()>& read)
{
    for (int attempt = 0; attempt < LearnAttempts && !Terminated(); ++attempt) {
        if (read())
            return true;
    }
    return false;
}

// Learning stopped on a read that kept failing: back to log on, keeping what
// was learned so far to go on from there.
void TKivNetController::StopLearning(TRelearnCause cause, int value)
{
    SetState(stRestart);
    AddNotice({TEngineNotice::Relearn, cause, value});
}

// Back to log on and to a full learn: the reason is told to the readers when
// the network had been learned before.
void TKivNetController::GoRelearn(TRelearnCause cause, int value)
{
    SetState(stRestart);
    NoteRelearn(cause, value);
}

void TKivNetController::NoteRelearn(TRelearnCause cause, int value)
{
    Progress = {};
    if (WatchingSince && TicksBetween(TickCount(), *WatchingSince) >= LearnBackoffResetMs)
        LearnBackoffMs = 0;  // it watched long enough: the next learn starts at once
    WatchingSince.reset();
    if (HasWatched)
        AddNotice({TEngineNotice::Relearn, cause, value});
}

// Full learns are spaced by a back-off that doubles up to a minute, so that a
// controller that keeps sending the engine back is not read over and over.
void TKivNetController::WaitLearnBackoff()
{
    if (LastFullLearn && LearnBackoffMs > 0) {
        const uint32_t since = TicksBetween(TickCount(), *LastFullLearn);
        if (since < LearnBackoffMs)
            Sleep(LearnBackoffMs - since);
    }
    LastFullLearn = TickCount();
    LearnBackoffMs = LearnBackoffMs == 0 ? LearnBackoffFirstMs : std::min(2 * LearnBackoffMs, LearnBackoffMaxMs);
}

// Answers crossed: a request may get the answer meant for the one before.
// The same request sent again is then answered with its own record, so a
// record is taken once two answers in a row agree. disagreed is set when two
// answers to the one request differed.
template <class TRecord, class TRead>
bool TKivNetController::ConfirmedRead(TRead read, TRecord& out, bool* disagreed)
{
    std::optional<TRecord> last;
    for (int attempt = 0; attempt < ConfirmAttempts && !Terminated(); ++attempt) {
        TRecord r{};
        if (!read(r))
            continue;
        if (last && std::memcmp(&*last, &r, sizeof r) == 0) {
            out = r;
            return true;
        }
        if (last && disagreed)
            *disagreed = true;
        last = r;
    }
    return false;
}

// One record of the learning: asked again while it gets no answer; read
// until two answers agree once this link has been seen crossing them.
template <class TRecord, class TRead>
bool TKivNetController::LearnRecord(TRead read, TRecord& out)
{
    if (AnswersCrossed)
        return ConfirmedRead(read, out);
    return LearnRead([&] { return read(out); });
}

namespace {

// Indices of the devices in use whose serial number another one has too.
std::vector<int> DuplicatedDevices(const TNetConfig& cfg)
{
    const int devices = UsedDeviceCount(cfg);
    std::vector<int> indices;
    for (int i = 0; i < devices; ++i)
        for (int j = 0; j < devices; ++j)
            if (i != j && cfg.Devices[i].SerialNumber == cfg.Devices[j].SerialNumber) {
                indices.push_back(i);
                break;
            }
    return indices;
}

}  // namespace

// Serial numbers are unique in a network. Devices that share one are read
// again until two answers agree: when that changes what was read, the
// answers came crossed (an answer meant for the request before) and nothing
// of the pass can be trusted. What a confirmed read still shows twice is the
// controller's own: told, and the network is not taken.
TKivNetController::TDuplicates TKivNetController::CheckDuplicateSerials(TNetConfig& cfg, bool confirmed)
{
    const std::vector<int> twice = DuplicatedDevices(cfg);
    if (twice.empty())
        return TDuplicates::None;
    if (!confirmed) {
        bool crossed = false;
        for (int i : twice) {
            TDeviceEntry entry{};
            if (!ConfirmedRead([&](TDeviceEntry& e) { return Comm->ReadDevice(i, e); }, entry, &crossed))
                return TDuplicates::Unanswered;
            crossed = crossed || std::memcmp(&entry, &cfg.Devices[i], sizeof entry) != 0;
            cfg.Devices[i] = entry;
        }
        if (crossed)
            return TDuplicates::Crossed;
    }
    std::vector<TSerialNumber> told;
    for (int i : DuplicatedDevices(cfg)) {
        const TSerialNumber sn = cfg.Devices[i].SerialNumber;
        if (std::find(told.begin(), told.end(), sn) != told.end())
            continue;
        told.push_back(sn);
        TEngineNotice n{TEngineNotice::DuplicateSerial};
        n.Serial = sn;
        AddNotice(n);
    }
    return TDuplicates::Persist;
}

// Learns into a copy (a short header keeps the bytes it does not carry) and
// hands it over whole, so a reader never sees half a configuration. A learn
// that stopped goes on where it stopped when the header is still the same.
void TKivNetController::StepLearn()
{
    if (!Progress.Config) {
        WaitLearnBackoff();
        Progress.Confirmed = AnswersCrossed;
    }
    if (Terminated())
        return;
    auto fresh = std::make_unique<TNetConfig>(Progress.Config ? *Progress.Config : GetConfig());
    TNetConfig& cfg = *fresh;
    bool tooMany = false;
    const bool header = LearnRead([&] {
        if (!Comm->ReadHeader(cfg))
            return false;
        tooMany = cfg.NumOfDevices > MaxDevices;
        return !tooMany;
    });
    if (!header) {
        if (Terminated())
            return;
        if (tooMany) {
            // Never published nor saved: every reader assumes at most 200.
            TEngineNotice n{TEngineNotice::TooManyDevices};
            n.Value = cfg.NumOfDevices;
            AddNotice(n);
            GoRelearn(TRelearnCause::TooManyDevices, cfg.NumOfDevices);
        } else {
            StopLearning(TRelearnCause::LearnStopped);
        }
        return;
    }
    if (Progress.Config && std::memcmp(Progress.Config.get(), &cfg, NetConfigHeaderSize) != 0) {
        // The controller's configuration changed meanwhile: start over.
        Progress = {};
        Progress.Confirmed = AnswersCrossed;
        auto again = std::make_unique<TNetConfig>(GetConfig());
        std::memcpy(again.get(), &cfg, NetConfigHeaderSize);
        fresh = std::move(again);
    }
    TNetConfig& learned = *fresh;
    auto keep = [&](int device, int relay) {
        Progress.NextDevice = device;
        Progress.NextRelay = relay;
        Progress.Config = std::move(fresh);
    };
    const int devices = UsedDeviceCount(learned);
    for (int first = Progress.NextDevice; !Progress.DevicesChecked; first = 0) {
        for (int i = first; i < devices && !Terminated(); ++i) {
            ++ActivityCounter;
            if (!LearnRecord([&](TDeviceEntry& e) { return Comm->ReadDevice(i, e); }, learned.Devices[i])) {
                if (!Terminated()) {
                    keep(i, 0);
                    StopLearning(TRelearnCause::LearnStopped);
                }
                return;
            }
        }
        if (Terminated())
            return;
        switch (CheckDuplicateSerials(learned, Progress.Confirmed)) {
        case TDuplicates::None:
            Progress.DevicesChecked = true;
            break;
        case TDuplicates::Crossed:
            // Every device again, each until two answers agree; the rest of
            // this link's learning reads that way too.
            if (!AnswersCrossed)
                AddNotice({TEngineNotice::CrossedAnswers});
            AnswersCrossed = true;
            Progress.Confirmed = true;
            break;
        case TDuplicates::Unanswered:
            if (!Terminated()) {
                keep(devices, 0);
                StopLearning(TRelearnCause::LearnStopped);
            }
            return;
        case TDuplicates::Persist:
            // Never published: the readers find a unit by its serial number.
            GoRelearn(TRelearnCause::DuplicateSerial);
            return;
        }
    }
    const int relays = RelayCount(GetFirmwareVersion());
    for (int i = Progress.NextRelay; i < relays && !Terminated(); ++i) {
        ++ActivityCounter;
        if (!LearnRecord([&](TRelayEntry& r) { return Comm->ReadRelay(i, r); }, learned.Relays[i])) {
            if (!Terminated()) {
                keep(devices, i);
                StopLearning(TRelearnCause::LearnStopped);
            }
            return;
        }
    }
    if (Terminated())
        return;
    for (int i = relays; i < MaxRelays; ++i)
        ClearRelay(learned, i);
    Progress = {};
    {
        std::lock_guard lock(ConfigLock);
        Config = std::move(fresh);
        ++ConfigGen;
    }
    SetState(stReadUnits);
}

// The serial number a unit's status must carry: the controller's, or its
// device entry's.
TSerialNumber TKivNetController::ExpectedUnitSerial(int unitIndex)
{
    if (unitIndex == 0)
        return StatusCopy().CtrlSerial;
    std::lock_guard lock(ConfigLock);
    return Config->Devices[unitIndex - 1].SerialNumber;
}

// The status of another unit (an answer meant for another request, or a
// network changed since it was learned) is never filed under this one.
TKivNetController::TPoll TKivNetController::PollUnit(int unitIndex)
{
    TUnitStatus s{};
    if (!Comm->ReadUnitStatus(unitIndex, s))
        return TPoll::Failed;
    if (!(s.SerialNumber == ExpectedUnitSerial(unitIndex)))
        return TPoll::OtherUnit;
    std::lock_guard lock(UnitLock);
    Units[static_cast<size_t>(unitIndex)] = s;
    return TPoll::Filed;
}

void TKivNetController::StepReadUnits()
{
    const int devices = DeviceCount();
    for (int u = 0; u <= devices && !Terminated(); ++u) {
        ++ActivityCounter;
        if (!LearnRead([&] { return PollUnit(u) == TPoll::Filed; })) {
            if (!Terminated())
                GoRelearn(TRelearnCause::LearnStopped);
            return;
        }
    }
    if (Terminated())
        return;
    Sleep(100);
    RetryCount = 0;
    WatchFailures = 0;
    PollIndex = 0;
    HasWatched = true;
    LogOnRetries = 0;
    WatchingSince = TickCount();
    SetState(stWatch);
}

// A controller that restarted answers the status but nothing else until it
// is logged on again: watch requests that keep failing while the status
// answers send the engine back to log on. Called under the state lock.
uint8_t TKivNetController::AfterWatchFailure()
{
    if (++WatchFailures < MaxRetries)
        return stRetry;
    WatchFailures = 0;
    NoteRelearn(TRelearnCause::WatchFailures);
    return stRestart;
}

void TKivNetController::ApplyFailureRule()
{
    TOrsLockHold hold(StateLock, StateLockWaitMs);
    if (hold)
        State = State >= stWatch ? AfterWatchFailure() : static_cast<uint8_t>(stRestart);
}

// The hand-shake of events and change messages: read while the flag says
// one is waiting, wait for the controller to confirm the read, acknowledge
// with the same bytes, deliver; at most eight per step. A record found
// already read (flag 3) at the start is read again and acknowledged, or the
// controller's queue would stall behind it. Nothing is fetched while the
// reader's side is full.
template <class TRecord, class TRead, class TAck, class TDeliver, class TRoom>
void TKivNetController::Handshake(uint8_t TCtrlStatus::*flag, std::optional<TRecord>& unacked, TRead read, TAck ack,
                                  TDeliver deliver, TRoom room)
{
    for (int fetched = 0; !Terminated(); ++fetched) {
        const uint8_t f = StatusCopy().*flag;
        if (!(f == FlagWaiting || (fetched == 0 && f == FlagRead)) || !room())
            return;
        TTaken<TRecord> taken;
        const auto answer = read(taken.Record, taken.Raw);
        taken.Taken = NowLocal();
        if (answer == TKivNetCtrlComm::TRecordAnswer::Failed) {
            ApplyFailureRule();
            return;
        }
        // An answer of the wrong length is taken like a record, so that the
        // controller's queue moves on, and handed out as malformed.
        taken.Malformed = answer == TKivNetCtrlComm::TRecordAnswer::Malformed;
        const TRecord record = taken.Record;
        Sleep(40);
        if (!taken.Malformed && !Present(record))
            return;
        // The controller presents its oldest record: another one than the
        // remembered means the lost acknowledgement did reach it.
        const bool again = unacked && std::memcmp(&*unacked, &record, sizeof record) == 0;
        if (!again)
            unacked.reset();
        for (TTickTimer confirm; StatusCopy().*flag != FlagRead;) {
            if (confirm.Expired(80) || Terminated() || !ReadStatusWithFallback())
                return;
        }
        if (!ack(record)) {
            // The controller may have let it go with an answer that was lost:
            // hand it out now and recognise it if it is presented again.
            if (!again) {
                deliver(std::move(taken));
                unacked = record;
            }
            ApplyFailureRule();
            return;
        }
        unacked.reset();
        WatchFailures = 0;
        Sleep(40);
        if (!again)
            deliver(std::move(taken));
        if (fetched + 1 == MaxEventsPerStep)
            return;
        Sleep(40);
        if (!ReadStatusWithFallback())
            return;
    }
}

void TKivNetController::FetchEvents()
{
    Handshake<TSignalEvent>(
        &TCtrlStatus::EventFlag, UnackedEvent,
        [this](TSignalEvent& e, std::vector<uint8_t>& raw) { return Comm->ReadEventAnswer(e, raw); },
        [this](const TSignalEvent& e) { return Comm->AckEvent(e); },
        [this](TTakenEvent&& e) { PushEvent(std::move(e)); }, [this] { return EventRoom(); });
}

void TKivNetController::FetchChanges()
{
    if (!HasChangeMessages(GetFirmwareVersion()))
        return;
    Handshake<TChangesMsg>(
        &TCtrlStatus::ChangeFlag, UnackedChange,
        [this](TChangesMsg& m, std::vector<uint8_t>& raw) { return Comm->ReadChangeAnswer(m, raw); },
        [this](const TChangesMsg& m) { return Comm->AckChange(m); },
        [this](TTakenChange&& m) { PushChange(std::move(m)); }, [this] { return ChangeRoom(); });
}

void TKivNetController::StepWatch()
{
    if (!ReadStatusWithFallback())
        return;
    if (const uint16_t phase = StatusCopy().Phase; phase != phWatching) {
        GoRelearn(TRelearnCause::PhaseLeft, phase);
        return;
    }
    if (Setup.Handshakes) {
        FetchEvents();
        if (GetState() != stWatch)
            return;
        FetchChanges();
        if (GetState() != stWatch)
            return;
    }
    bool pollFailed = false;
    if (PollIndex > DeviceCount()) {
        PollIndex = 0;
    } else {
        if (Terminated())
            return;
        const TPoll poll = PollUnit(PollIndex);
        if (poll == TPoll::OtherUnit) {
            // Each poll follows a status read, so this is no answer meant for
            // the request before: the controller's network is not the one learned.
            GoRelearn(TRelearnCause::UnitChanged, PollIndex);
            return;
        }
        pollFailed = poll == TPoll::Failed;
        if (!pollFailed)
            WatchFailures = 0;
        ++PollIndex;
    }
    StateLock.Acquire();  // no time limit in this state
    if (PauseRequest) {
        PauseRequest = false;
        State = stPaused;
    } else if (pollFailed) {
        State = AfterWatchFailure();
    }
    StateLock.Release();
}

void TKivNetController::StepRetry()
{
    PollIndex = 0;
    if (ReadStatusPlain()) {
        RetryCount = 0;
        SetState(stWatch);
    } else if (++RetryCount >= MaxRetries) {
        GoRelearn(TRelearnCause::StatusLost);
    }
}

// ---- operations that borrow the connection -------------------------------

bool TKivNetController::PausePolling(bool pause)
{
    if (GetState() == stFailed)
        return false;
    if (!pause && GetState() == stPaused) {
        SetState(stWatch);
        if (!Cancelled())
            SleepMs(100);
        return true;
    }
    TTickTimer timer;
    while (GetState() != stWatch && !timer.Expired(PauseWaitMs) && !Cancelled())
        SleepMs(100);
    if (!pause || GetState() != stWatch) {
        if (!Cancelled())
            SleepMs(20);
        return false;
    }
    {
        TOrsLockHold hold(StateLock, StateLockWaitMs);
        if (!hold)
            return false;
        PauseRequest = true;
    }
    timer.Restart();
    while (GetState() != stPaused && !timer.Expired(PauseWaitMs) && !Cancelled())
        SleepMs(100);
    return GetState() == stPaused;
}

bool TKivNetController::RequestRelay(const TSerialNumber& serial)
{
    if (!PausePolling(true)) {
        PausePolling(false);
        return false;
    }
    RelaySerial = serial;
    TDebLog::Instance().Write("Request relay");
    if (!Comm->Relay(true, serial)) {
        TDebLog::Instance().Write("FAIL to request relay");
        SleepMs(100);
        if (!Comm->Relay(true, serial)) {
            TDebLog::Instance().Write("FAIL to request relay");
            Comm->Relay(false, serial);
            PausePolling(false);
            return false;
        }
    }
    TDebLog::Instance().Write("Suspend for relay");
    kciSuspendConnection();
    return true;
}

bool TKivNetController::EndRelay(int seconds)
{
    try {
        kciResumeConnection();
    } catch (const std::exception&) {
        // The serial port could not be taken back; the link stays suspended.
        PausePolling(false);
        return false;
    }
    if (!Comm->Relay(false, RelaySerial) && !Comm->Relay(false, RelaySerial)) {
        PausePolling(false);
        return false;
    }
    PausePolling(false);
    TTickTimer timer;
    const uint32_t limit = seconds > 0 ? static_cast<uint32_t>(seconds) * 1000u : 0u;
    for (;;) {
        const uint8_t s = GetState();
        if (s == stFailed)
            return false;
        if (s == stWatch || timer.Expired(limit) || Cancelled())
            break;
        SleepMs(100);
    }
    TDebLog::Instance().Write("Start End relay Request");
    const uint8_t s = GetState();
    return s == stWatch || s == stRetry;
}

bool TKivNetController::SetServiceMode(bool enter)
{
    TTickTimer timer;
    bool asked = false;
    bool inService = false;
    while (!timer.Expired(ServiceModeWaitMs) && !Cancelled()) {
        TCtrlStatus s{};
        const bool read = ReadStatusPlain(&s);
        inService = read && s.Phase == phService;
        if (read) {
            if (inService && enter)
                break;
            if (!inService && !enter && s.Phase == phWatching)
                break;
            if (!asked && inService != enter)
                asked = Comm->ServiceMode(enter);
        }
        SleepMs(80);
    }
    inService = StatusCopy().Phase == phService;
    return inService == enter;
}

bool TKivNetController::WriteConfig()
{
    if (!PausePolling(true)) {
        PausePolling(false);
        return false;
    }
    bool result = false;
    if (SetServiceMode(true)) {
        const auto written = std::make_unique<TNetConfig>(GetConfig());
        const TNetConfig& cfg = *written;
        const FirmwareVersion version = GetFirmwareVersion();
        if (!Comm->WriteHeader(cfg)) {
            SleepMs(80);
        } else {
            bool all = true;
            for (int i = 0; i < MaxDevices && all; ++i)
                all = Comm->WriteDevice(i, cfg.Devices[i], version);
            for (int i = 0; i < RelayCount(version) && all; ++i)
                all = Comm->WriteRelay(i, cfg.Relays[i]);
            SleepMs(200);
            for (TTickTimer settle; !settle.Expired(10000) && !Cancelled();)
                ReadStatusPlain();
            if (ReadStatusPlain() && all && Comm->StoreConfig()) {
                result = true;
                SleepMs(1500);
                ReadStatusPlain();
            }
            SleepMs(80);
        }
    }
    if (!SetServiceMode(false))
        result = false;
    if (!PausePolling(false)) {
        PausePolling(false);
        return false;
    }
    return result;
}

bool TKivNetController::Acquire()
{
    if (!PausePolling(true)) {
        PausePolling(false);
        return false;
    }
    bool result = false;
    if (Comm->ForceAcquisition()) {
        TTickTimer timer;
        for (;;) {
            SleepMs(100);
            TCtrlStatus s{};
            if (!ReadStatusPlain(&s))
                break;
            if (s.Phase == phWatching) {
                result = true;
                break;
            }
            if (timer.Expired(AcquireWaitMs) || Cancelled())
                break;
        }
    }
    PausePolling(false);
    return result;
}

bool TKivNetController::SetClock(TDateTime t)
{
    if (!PausePolling(true)) {
        PausePolling(false);
        return false;
    }
    bool result = false;
    if (SetServiceMode(true)) {
        SleepMs(20);
        result = Comm->WriteClock(t);
    }
    SleepMs(20);
    SetServiceMode(false);
    PausePolling(false);
    return result;
}

// A controller that is watched is paused and told goodbye, as always. One
// that is not (lost, or being learned again) is not waited for: the engine
// thread is ended, cutting its exchange short. Whatever is still under way
// when the budget ends is cancelled, so closing never waits out retries.
bool TKivNetController::CloseLink(uint32_t budgetMs)
{
    if (GetState() == stFailed)
        return false;
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(doneLock);
        if (!doneSignal.wait_for(lock, std::chrono::milliseconds(budgetMs), [&] { return done; }))
            Cancel();
    });
    TTickTimer timer;
    bool paused = GetState() == stPaused;
    if (!paused && GetState() == stWatch) {
        {
            TOrsLockHold hold(StateLock, StateLockWaitMs);
            if (hold)
                PauseRequest = true;
        }
        while (!(paused = GetState() == stPaused) && !timer.Expired(budgetMs / 2) && !Cancelled())
            SleepMs(10);
    }
    if (!paused)
        Stop();
    bool result = false;
    if (!Cancelled()) {
        result = Comm->Relay(false, RelaySerial);
        if (IsNetworkKind(Params.LinkKind) && !Cancelled())
            Comm->SetOnline(false);
    }
    {
        std::lock_guard lock(doneLock);
        done = true;
    }
    doneSignal.notify_all();
    watchdog.join();
    return result;
}

}  // namespace kiv
