/*
 * Simulates the controller behind the control channel and the link requests. The constructor
 * checks options, loads the board catalogue and the script, then loads or creates the stored state
 * and powers on. Handle takes every link request under the lock: it first runs TickLocked, which
 * advances restarts, timers, frame counters, random events and the script, then decides whether to
 * answer, repeat or refuse before passing the request to Execute. Signals, I/O and weather changes
 * update a board's bit sets, write a history record and queue an event or change message for the
 * links to collect. Public accessors each take the lock and call the matching Locked method or
 * read one member.
 */
#include "SimController.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "CtrlProtocol.h"
#include "DateTime.h"
#include "LittleEndian.h"
#include "NetCodec.h"
#include "ProgramFiles.h"
#include "TBoardsInfoFile.h"

namespace kivsim {

using namespace kiv;

namespace {

// Version and serial given to a state created from scratch; the options can override both.
constexpr FirmwareVersion DefaultVersion = 0x03000701;
constexpr TSerialNumber DefaultSerial{0x00001001, 0x0000, 0x03};
// Header answers: 22 bytes before 3.0.2.0, 94 from 3.0.6.0, else 64.
constexpr FirmwareVersion FwHeader64 = 0x03000200;
constexpr FirmwareVersion FwHeader94 = 0x03000600;
// A repeated once-only request counts as a resend only while it comes within this many seconds of
// the one before.
constexpr double RepeatWindowSeconds = 15;
// Frames a board and the controller exchange per second, for the counters.
constexpr double FramesPerSecond = 20;

double Seconds(TSimClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Requests whose effect must not happen twice when a lost answer makes the
// link send them again with the same sequence bits.
bool IsOnceOnly(uint8_t cmd)
{
    // Each of these either removes, stores or restarts something, so running it twice would act
    // twice.
    return cmd == ccHistoryRecord || cmd == ccAckEvent || cmd == ccAckChange || cmd == ccStoreConfig ||
           cmd == ccForceAcquisition || cmd == ccFirmwareEnd || cmd == ccClearHistory || cmd == ccSetIo;
}

bool SameRequest(const SLinkMsg& a, const SLinkMsg& b)
{
    // Two requests match when the command, the three sequence bits, the length and the data bytes
    // are all equal. The mode and other flag bits are not compared.
    return a.Cmd == b.Cmd && (a.Prot & 7) == (b.Prot & 7) && a.Len == b.Len && std::memcmp(a.Data, b.Data, a.Len) == 0;
}

// The bit of a line in the alarm, tamper and fault sets: the board itself
// for line 0 and for 255 (no line); lines past the 32 bits have none.
uint32_t LineMask(int line)
{
    if (line == 255)
        return 1;
    return line >= 0 && line < 32 ? 1u << line : 0;
}

}  // namespace

TSimClock::duration FromSeconds(double s)
{
    // Converts fractional seconds to the simulator clock's duration, truncating to its tick.
    return std::chrono::duration_cast<TSimClock::duration>(std::chrono::duration<double>(s));
}

const char* RefusalName(uint8_t code)
{
    // Any code not listed reads "refused".
    switch (code) {
    case RefNotInService: return "not in service phase";
    case RefBadLength: return "bad length";
    case RefOutOfRange: return "index out of range";
    case RefUnknownUnit: return "unknown unit";
    case RefNotLoggedOn: return "not logged on";
    case RefHandshake: return "not the record just read";
    case RefSequence: return "no transfer begun";
    case RefBusy: return "not possible in this phase";
    case RefBadValue: return "bad value";
    case RefIncomplete: return "blocks missing";
    default: return "refused";
    }
}

int64_t LocalSecondsSince1990(std::chrono::system_clock::time_point t)
{
    // Takes the local wall-clock fields, so the result follows the host's time zone and daylight
    // saving.
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&secs, &local);
    const TDateTime at = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                        local.tm_min, local.tm_sec);
    // The difference of two encoded dates is taken in days, so it is multiplied by 86400 and
    // rounded to whole seconds.
    return std::llround((at - EncodeDateTime(1990, 1, 1)) * 86400);
}

FirmwareVersion ImageVersion(const std::vector<uint8_t>& image)
{
    // Finds the first marker in the image and reads up to 15 digits and dots after it. A missing
    // marker or unparsable text gives 0.
    static const std::string marker = "KIVNET-FW ";
    auto it = std::search(image.begin(), image.end(), marker.begin(), marker.end());
    if (it == image.end())
        return 0;
    it += static_cast<long>(marker.size());
    std::string text;
    while (it != image.end() && text.size() < 15 && (std::isdigit(*it) || *it == '.'))
        text += static_cast<char>(*it++);
    FirmwareVersion v = 0;
    return ParseFirmwareVersion(text, v) ? v : 0;
}

// ---------------------------------------------------------------- set-up

TSimController::TSimController(const TSimOptions& options)
    : Opt(options), Store(options.StateDir), Started(TSimClock::now()), LastTick(Started), Rng(options.Seed)
{
    // Only phases 2..4 may be the start phase. A header length of 0 means the length follows the
    // firmware version.
    if (Opt.StartPhase != ccPhaseWatching && Opt.StartPhase != ccPhaseRelaying && Opt.StartPhase != ccPhaseService)
        throw std::runtime_error("the start phase must be 2 (relaying), 3 (watching) or 4 (service)");
    if (Opt.HeaderLen != 0 && Opt.HeaderLen != 22 && Opt.HeaderLen != 64 && Opt.HeaderLen != 94)
        throw std::runtime_error("the header length must be 22, 64 or 94");
    std::string error;
    // Without built-in boards, a catalogue that fails to load is an error only if its path was
    // given explicitly. The default product file may be missing, and the built-in catalogue is
    // used then.
    if (!Opt.BuiltInBoards) {
        std::string path = Opt.CatalogueFile;
        if (path.empty())
            path = kiv::ProductDataFile(kiv::BoardFileName);
        if (!path.empty() && !Kinds.LoadCatalogue(path, error) && !Opt.CatalogueFile.empty())
            throw std::runtime_error(error);
    }
    if (Kinds.Source().empty())
        Kinds.UseBuiltIn();

    // Each script line is "SECONDS COMMAND", and the delay counts from the line before. Blank and
    // # lines are skipped, while a negative or missing delay or an empty command stops start-up
    // with the file and line number.
    if (!Opt.ScriptFile.empty()) {
        std::ifstream in(Opt.ScriptFile);
        if (!in)
            throw std::runtime_error(Opt.ScriptFile + ": cannot be read");
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            const auto b = line.find_first_not_of(" \t\r");
            if (b == std::string::npos || line[b] == '#')
                continue;
            std::istringstream words(line.substr(b));
            std::string delay;
            words >> delay;
            std::string command;
            std::getline(words, command);
            double d = -1;
            try {
                d = std::stod(delay);
            } catch (const std::exception&) {
            }
            if (d < 0 || command.find_first_not_of(" \t\r") == std::string::npos)
                throw std::runtime_error(Opt.ScriptFile + ":" + std::to_string(number) +
                                         ": expected \"SECONDS COMMAND\" (seconds after the line before)");
            Script.push_back({d, command.substr(command.find_first_not_of(" \t")), number});
        }
        // The first command is due its own delay after start-up; RunScript adds each later delay
        // to this time.
        ScriptAt = Started + FromSeconds(Script.empty() ? 0 : Script[0].Delay);
    }

    Rate = Opt.Rate;
    Faults = Opt.Faults;
    // LoadOrCreate runs before the lock is taken; only PowerOn is done under it.
    LoadOrCreate();
    std::lock_guard guard(Lock);
    PowerOn(Started);
}

TSimController::~TSimController() = default;

void TSimController::LoadOrCreate()
{
    std::string error;
    // The store must be ready before a wipe or a load; --reset-state wipes it so a fresh state is
    // built.
    if (!Store.Prepare(error))
        throw std::runtime_error(error);
    if (Opt.ResetState)
        Store.Wipe();
    if (Store.HasState()) {
        if (!Store.Load(Ctrl, Stored, HistoryRecords, error))
            throw std::runtime_error(error + " (start with --reset-state to begin again)");
        // HistoryBytes is not kept in the store, so it is summed again from the loaded records.
        for (const auto& r : HistoryRecords)
            HistoryBytes += r.size();
    } else {
        Ctrl.Version = DefaultVersion;
        Ctrl.Serial = DefaultSerial;
        std::vector<std::string> names;
        Ctrl.Boards = GenerateBoards(Opt.Network, Kinds, names);
        SetDefaults(Stored);
        SetFixedText(Stored.Name, sizeof Stored.Name, "KIV-NET", 10);
        BuildConfig(Stored, Ctrl.Boards, names, Kinds, Opt.Version.value_or(DefaultVersion));
    }
    // Options override the loaded or new state and are saved at the end, so they persist into
    // later runs.
    if (Opt.Version)
        Ctrl.Version = *Opt.Version;
    if (Opt.Serial)
        Ctrl.Serial = *Opt.Serial;
    if (Opt.Password)
        SetPassword(Stored, *Opt.Password);
    if (Opt.Name)
        SetFixedText(Stored.Name, sizeof Stored.Name, *Opt.Name, 10);
    if (Stored.NumOfDevices > MaxDevices)
        Stored.NumOfDevices = MaxDevices;
    // Older firmware holds only its own number of outputs.
    for (int k = RelayCount(Ctrl.Version); k < MaxRelays; ++k)
        ClearRelay(Stored, k);
    Working = Stored;

    // Boards start quiet, with their error ratio from the seed.
    TSimRandom r(Opt.Seed + 99);
    // A generator of its own, seeded from Seed+99, keeps the main Rng stream unchanged. About 70%
    // of boards get no errors, 20% a ratio of 0.0005 and 10% a ratio of 0.01.
    for (auto& b : Ctrl.Boards) {
        const uint32_t draw = r.Below(10);
        b.ErrorRatio = draw < 7 ? 0.0 : draw < 9 ? 0.0005 : 0.01;
    }
    CtrlBoard.Type = ControllerBoardType;
    CtrlBoard.Serial = Ctrl.Serial;
    SaveController();
    Store.SaveConfig(Stored);
}

void TSimController::SaveController() { Store.SaveController(Ctrl); }

void TSimController::PowerOn(TTime now)
{
    // Leaves any restart and firmware transfer, forgets the relay target and starts Working again
    // from Stored. A power-on record is written to the history.
    Restarting = false;
    FirmwareRestart = false;
    ++Epoch;  // every link logs on again
    RelaySerial = {};
    FwBegun = false;
    Working = Stored;
    AddHistory(HistPowerOnType, nullptr, 0);
    // With boot time the controller spends half of it in init and half in learn before reaching
    // the start phase; TickLocked steps through the two timers.
    if (Opt.BootSeconds > 0) {
        PhaseValue = ccPhaseInit;
        Timer = TTimer::BootInit;
        TimerEnd = now + FromSeconds(Opt.BootSeconds / 2);
    } else {
        SetPhaseLocked(static_cast<uint16_t>(Opt.StartPhase));
    }
}

void TSimController::StartRestart(TTime now, double seconds, bool firmware)
{
    // Negative seconds mean the configured restart-seconds. Until RestartEnd, Handle answers
    // nothing and TickLocked does nothing; then TickLocked runs PowerOn. The epoch bump logs every
    // link off.
    Restarting = true;
    FirmwareRestart = firmware;
    RestartEnd = now + FromSeconds(seconds >= 0 ? seconds : Opt.RestartSeconds);
    PhaseValue = ccPhaseInit;
    Timer = TTimer::None;
    FwBegun = false;
    ++Epoch;
    ++Count.Restarts;
}

void TSimController::SetPhaseLocked(uint16_t phase)
{
    // Any pending boot or acquisition timer is dropped, whatever phase is set.
    Timer = TTimer::None;
    // Entering the service phase from another one starts the working copy again from the stored
    // configuration.
    if (phase == ccPhaseService && PhaseValue != ccPhaseService)
        Working = Stored;
    if (phase != ccPhaseService)
        FwBegun = false;  // leaving the service phase abandons a firmware transfer
    if (phase != ccPhaseRelaying)
        RelaySerial = {};
    PhaseValue = phase;
}

// ---------------------------------------------------------------- time

void TSimController::Tick()
{
    // Runs the periodic work for the current time under the lock; Handle also calls it before each
    // request.
    std::lock_guard guard(Lock);
    TickLocked(TSimClock::now());
}

void TSimController::TickLocked(TTime now)
{
    // A long pause, or a clock that went back, counts as 0..1 seconds, so counters and random
    // events never jump by more than a second's worth.
    const double elapsed = std::clamp(Seconds(now - LastTick), 0.0, 1.0);
    LastTick = now;
    if (Restarting) {
        if (now < RestartEnd)
            return;
        // When the restart time has passed, power-on happens within this same tick, and the timers
        // below see the new state.
        PowerOn(now);
    }
    // Ends at most one timer stage a tick: a BootInit that ends arms BootLearn, which is checked
    // again no sooner than the next tick.
    if (Timer != TTimer::None && now >= TimerEnd) {
        switch (Timer) {
        case TTimer::BootInit:
            PhaseValue = ccPhaseLearn;
            Timer = TTimer::BootLearn;
            TimerEnd = now + FromSeconds(Opt.BootSeconds / 2);
            break;
        case TTimer::BootLearn:
            SetPhaseLocked(static_cast<uint16_t>(Opt.StartPhase));
            break;
        // The learned configuration replaces the stored one, is saved, is noted in the history and
        // then leads to watching.
        case TTimer::Acquire:
            // The acquisition found the boards on the bus; the configuration starts again from them.
            LearnConfig(Stored, Ctrl.Boards);
            Working = Stored;
            Store.SaveConfig(Stored);
            AddHistory(HistLearnType, nullptr, 0);
            SetPhaseLocked(ccPhaseWatching);
            break;
        case TTimer::None: break;
        }
    }
    GrowCounters(elapsed);
    if (Rate > 0) {
        // At most a thousand at a time, whatever the rate and however long the pause.
        EventDebt = std::min(EventDebt + Rate * elapsed, 1000.0);
        // A debt of 2.5 from a rate of 5 over half a second raises two events and keeps 0.5 for
        // the next tick.
        while (EventDebt >= 1) {
            EventDebt -= 1;
            GenerateRandomEvent();
        }
    }
    RunScript(now);
}

void TSimController::GrowCounters(double seconds)
{
    if (seconds <= 0)
        return;
    // Frames are counted as fractions, so a board with ratio 0.01 gains 0.2 errors and 19.8 good
    // frames a second; absent boards gain nothing.
    auto grow = [&](TBusBoard& b) {
        if (!b.Present)
            return;
        const double frames = FramesPerSecond * seconds;
        b.Errors += frames * b.ErrorRatio;
        b.Good += frames * (1 - b.ErrorRatio);
    };
    grow(CtrlBoard);
    for (auto& b : Ctrl.Boards)
        grow(b);
}

void TSimController::RunScript(TTime now)
{
    // Every command that is due runs, in order, with the lock already held. A reply holding an ERR
    // line counts as a script error but does not stop the script.
    while (ScriptNext < Script.size() && now >= ScriptAt) {
        const std::string reply = ControlLocked(Script[ScriptNext].Command);
        if (reply.rfind("ERR", 0) == 0 || reply.find("\nERR") != std::string::npos)
            ++Count.ScriptErrors;
        ++ScriptNext;
        if (ScriptNext == Script.size() && Opt.ScriptLoop)
            ScriptNext = 0;
        // Going back to the first line for a loop adds at least a millisecond, so a loop whose
        // delays are all zero cannot keep this while loop running for ever.
        if (ScriptNext < Script.size())
            ScriptAt += FromSeconds(std::max(Script[ScriptNext].Delay, ScriptNext == 0 ? 0.001 : 0.0));
    }
}

void TSimController::GenerateRandomEvent()
{
    // Units that can report: the controller and every configured board on the bus.
    std::vector<int> units{0};
    const int used = UsedDevices();
    for (int i = 0; i < used; ++i) {
        const TBusBoard* b = BusBoard(Stored.Devices[i].SerialNumber);
        if (b && b->Present && !Stored.Devices[i].Disabled())
            units.push_back(i + 1);
    }
    // The controller uses its own board type and each device its configured one.
    auto kindOf = [&](int unit) { return Kinds.Kind(unit == 0 ? ControllerBoardType : Stored.Devices[unit - 1].BoardType); };
    std::string ignored;
    const double draw = Rng.Unit();
    // One uniform draw picks the share: below WeatherShare a weather change is tried, below
    // WeatherShare+IoShare an input change, and otherwise a signal. A share with no suitable unit
    // falls through to the next one.
    if (draw < Opt.WeatherShare && HasChangeMessages(Ctrl.Version)) {
        std::vector<int> stations;
        for (int u : units)
            if (u > 0 && kindOf(u).Atm)
                stations.push_back(u);
        if (!stations.empty()) {
            const int u = stations[Rng.Below(static_cast<uint32_t>(stations.size()))];
            const uint8_t old = UnitBoard(u)->Weather;
            // Adding 1 to 3 before taking the value mod 4 always gives a weather value other than
            // the old one: old 2 with a draw of 1 gives (2+2)%4 = 0.
            RaiseWeatherLocked(u, static_cast<uint8_t>((old + 1 + Rng.Below(3)) % 4), ignored);
            return;
        }
    }
    if (draw < Opt.WeatherShare + Opt.IoShare) {
        std::vector<int> withInputs;
        for (int u : units)
            if (kindOf(u).Inputs > 0)
                withInputs.push_back(u);
        if (!withInputs.empty()) {
            const int u = withInputs[Rng.Below(static_cast<uint32_t>(withInputs.size()))];
            const uint16_t bit = static_cast<uint16_t>(1u << Rng.Below(static_cast<uint32_t>(kindOf(u).Inputs)));
            RaiseIoLocked(u, bit, std::nullopt, ignored);
            return;
        }
    }
    const int u = units[Rng.Below(static_cast<uint32_t>(units.size()))];
    const TBoardKind kind = kindOf(u);
    const uint32_t pick = Rng.Below(100);
    // About 60% of signals are alarms, 25% tampers and 15% faults; a board without lines cannot
    // alarm and gets a tamper instead.
    uint8_t start = pick < 60 ? KindAlarm : pick < 85 ? KindTamper : KindFault;
    if (start == KindAlarm && kind.Lines == 0)
        start = KindTamper;
    int line = 0;
    if (start == KindAlarm)
        line = 1 + static_cast<int>(Rng.Below(static_cast<uint32_t>(std::min(kind.Lines, 31))));
    else if (kind.Lines > 0 && Rng.Below(2))
        line = 1 + static_cast<int>(Rng.Below(static_cast<uint32_t>(std::min(kind.Lines, 31))));
    const TBusBoard* b = UnitBoard(u);
    const uint32_t bits = start == KindAlarm ? b->Alarm : start == KindTamper ? b->Tamper : b->Fault;
    const bool active = bits & LineMask(line);
    // A bit that is already set is restored at level 0 and a clear one is raised at level 1..3.
    // The restore kind is taken as three below the raise kind.
    RaiseSignalLocked(u, active ? static_cast<uint8_t>(start - 3) : start, line,
                      active ? 0 : 1 + static_cast<int>(Rng.Below(3)), ignored);
}

// ---------------------------------------------------------------- records

int TSimController::UsedDevices() const { return UsedDeviceCount(Stored); }

TBusBoard* TSimController::BusBoard(const TSerialNumber& serial)
{
    // Returns the first board on the bus with this serial, or null when no board has it.
    for (auto& b : Ctrl.Boards)
        if (b.Serial == serial)
            return &b;
    return nullptr;
}

TBusBoard* TSimController::UnitBoard(int unit)
{
    // Unit 0 is the controller's own board. Units outside 1..UsedDevices give null, and so do
    // configured devices whose serial is not on the bus.
    if (unit == 0)
        return &CtrlBoard;
    if (unit < 1 || unit > UsedDevices())
        return nullptr;
    return BusBoard(Stored.Devices[unit - 1].SerialNumber);
}

TSerialNumber TSimController::UnitSerial(int unit)
{
    // Does no range check: callers must pass 0 or a unit in 1..UsedDevices.
    return unit == 0 ? Ctrl.Serial : Stored.Devices[unit - 1].SerialNumber;
}

std::optional<int> TSimController::ParseUnit(const std::string& text)
{
    // One to three digits are read as a unit number, from 0 up to the devices in use; longer
    // numbers and other text are tried as a serial number.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 3) {
        const int u = std::stoi(text);
        if (u <= UsedDevices())
            return u;
        return std::nullopt;
    }
    TSerialNumber sn{};
    if (!ParseSerialNumber(text, sn))
        return std::nullopt;
    // The controller's own serial gives unit 0; a device's serial gives its entry index plus one.
    if (sn == Ctrl.Serial)
        return 0;
    const int i = FindDevice(Stored, sn, UsedDevices());
    if (i < 0)
        return std::nullopt;
    return i + 1;
}

int TSimController::HeaderLength() const
{
    // A header length given in the options wins over the one the version selects.
    if (Opt.HeaderLen)
        return Opt.HeaderLen;
    return Ctrl.Version < FwHeader64 ? HeaderShortAnswer : Ctrl.Version >= FwHeader94 ? HeaderLongAnswer : HeaderAnswer;
}

uint32_t TSimController::ClockNow() const
{
    // Local seconds since 1990 plus the offset the clock command set, cut to 32 bits.
    return static_cast<uint32_t>(LocalSecondsSince1990(std::chrono::system_clock::now()) + Ctrl.ClockOffset);
}

TCtrlStatus TSimController::StatusLocked()
{
    TCtrlStatus s{};
    s.Tag = TCtrlStatus::FormatTag;
    const uint16_t own = CtrlBoard.Outputs[0];
    // Inputs are reported inverted in the low byte, output bits 0..4 at bits 16..20 and output
    // bits 5..8 at bits 24..27. Inputs 0x01 with outputs 0x25 give 0x010500FE.
    s.IoState = (~uint32_t(CtrlBoard.Inputs) & 0xFF) | (uint32_t(own & 0x1F) << 16) | (uint32_t((own >> 5) & 0x0F) << 24);
    s.Phase = PhaseValue;
    s.EventFlag = EventFlag;
    s.LastEvent = LastEvent;
    s.MemoryBytes = static_cast<uint32_t>(HistoryBytes);
    // The history's fill relative to its capacity, capped at 100; 500 bytes of 1000 give 50. A
    // capacity of 0 is divided as 1, and the cap then gives 100.
    s.MemoryPercent = static_cast<uint8_t>(std::min<size_t>(100, HistoryBytes * 100 / std::max<size_t>(Opt.HistoryCapacity, 1)));
    // Firmware without change messages always reports a change flag of 0.
    s.ChangeFlag = HasChangeMessages(Ctrl.Version) ? ChangeFlag : 0;
    s.CtrlSerial = Ctrl.Serial;
    return s;
}

TUnitStatus TSimController::UnitStatusLocked(int unit)
{
    TUnitStatus u{};
    u.SerialNumber = UnitSerial(unit);
    const TBusBoard* b = UnitBoard(unit);
    // An absent board, or a unit not on the bus, gets only its serial, with Present and all bits
    // left zero.
    if (!b || !b->Present)
        return u;
    u.Present = 1;
    u.AlarmBits = b->Alarm;
    u.TamperBits = b->Tamper;
    u.FaultBits = b->Fault;
    // Firmware up to 3.0.7.0 does not count frames.
    if (ShowsBitErrors(Ctrl.Version)) {
        // Frame counts are kept as doubles and capped at the 32-bit maximum rather than wrapping.
        u.GoodCount = static_cast<uint32_t>(std::min(b->Good, 4294967295.0));
        u.ErrorCount = static_cast<uint32_t>(std::min(b->Errors, 4294967295.0));
    }
    return u;
}

void TSimController::AddHistory(uint8_t type, const void* body, size_t size)
{
    const auto now = std::chrono::system_clock::now();
    // The millisecond field is the sub-second part of the system clock; the seconds field adds the
    // controller's clock offset to the local time.
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // Seven header bytes (time, milliseconds and length) plus the type byte plus the body; the
    // length byte counts the type and body.
    THistoryRecord r(7 + 1 + size);
    PutLe32(r.data(), static_cast<uint32_t>(LocalSecondsSince1990(now) + Ctrl.ClockOffset));
    PutLe16(r.data() + 4, static_cast<uint32_t>(ms));
    r[6] = static_cast<uint8_t>(1 + size);
    r[7] = type;
    if (size)
        std::memcpy(r.data() + 8, body, size);
    AppendHistory(std::move(r));
}

void TSimController::AppendHistory(THistoryRecord r, bool keep)
{
    // The new record is added before the trim, so a record that alone passes the limit can be
    // dropped at once.
    HistoryRecords.push_back(r);
    HistoryBytes += r.size();
    if (HistoryBytes > Opt.HistoryCapacity) {
        // Full: the oldest tenth goes, like a ring, and the file is written again.
        while (!HistoryRecords.empty() && HistoryBytes > Opt.HistoryCapacity * 9 / 10) {
            HistoryBytes -= HistoryRecords.front().size();
            HistoryRecords.pop_front();
            // Each dropped record moves the read position back one, so it still points at the same
            // unread record.
            if (HistoryRead > 0)
                --HistoryRead;
        }
        // After a trim the whole file is rewritten; otherwise the one record is appended. Records
        // with keep false are never written.
        if (keep)
            Store.RewriteHistory(HistoryRecords);
    } else if (keep) {
        Store.AppendHistory(r);
    }
}

void TSimController::ClearHistory()
{
    // Also returns the read position to the start and writes out the now empty history.
    HistoryRecords.clear();
    HistoryBytes = 0;
    HistoryRead = 0;
    Store.RewriteHistory(HistoryRecords);
}

void TSimController::QueueEvent(const TSignalEvent& ev, uint8_t historyType)
{
    // The event is counted and written to the history even when the queue is full.
    ++Count.EventsRaised;
    LastEvent = ev;
    uint8_t body[sizeof ev];
    std::memcpy(body, &ev, sizeof ev);
    AddHistory(historyType, body, sizeof body);
    if (Events.size() >= Opt.EventCapacity) {
        ++Count.EventsLost;  // the queue keeps what it has: the newest is lost
        return;
    }
    Events.push_back(ev);
    // Only a flag of 0 is set to waiting, so a flag already in another state is left alone.
    if (EventFlag == 0)
        EventFlag = FlagWaiting;
}

void TSimController::QueueChange(const TChangesMsg& msg)
{
    // Firmware without change messages neither counts nor queues them.
    if (!HasChangeMessages(Ctrl.Version))
        return;
    ++Count.ChangesRaised;
    // A full change queue drops the new message without counting it as lost.
    if (Changes.size() >= Opt.ChangeCapacity)
        return;
    Changes.push_back(msg);
    if (ChangeFlag == 0)
        ChangeFlag = FlagWaiting;
}

bool TSimController::RaiseSignalLocked(int unit, uint8_t kind, int line, int level, std::string& error)
{
    TBusBoard* b = UnitBoard(unit);
    if (!b) {
        error = "no such unit on the bus";
        return false;
    }
    // Kinds must lie between KindAlarmRestore and KindFault, lines in 0..255 and levels in 0..15.
    if (kind < KindAlarmRestore || kind > KindFault || line < 0 || line > 255 || level < 0 || level > 15) {
        error = "kind 1..6, line 0..255, level 0..15";
        return false;
    }
    const uint32_t bit = LineMask(line);
    // Picks the alarm, tamper or fault set of the board that this kind and its restore share.
    uint32_t& bits = (kind == KindAlarm || kind == KindAlarmRestore) ? b->Alarm
                     : (kind == KindTamper || kind == KindTamperRestore) ? b->Tamper
                                                                       : b->Fault;
    // Raising kinds set the line's bit and restores clear it; a line with no bit changes no set
    // but still queues the event.
    if (kind >= KindAlarm)
        bits |= bit;
    else
        bits &= ~bit;
    TSignalEvent ev{};
    ev.SerialNumber = UnitSerial(unit);
    ev.Line = static_cast<uint8_t>(line);
    // The level goes in the high nibble and the kind in the low one: level 2 gives (2 << 4) |
    // kind.
    ev.EvFlags = static_cast<uint8_t>(level << 4 | kind);
    QueueEvent(ev, HistEventType);
    return true;
}

bool TSimController::RaiseIoLocked(int unit, uint16_t mask, std::optional<uint16_t> state, std::string& error)
{
    TBusBoard* b = UnitBoard(unit);
    if (!b) {
        error = "no such unit on the bus";
        return false;
    }
    // Without a state the masked inputs change over.
    b->Inputs = state ? static_cast<uint16_t>((b->Inputs & ~mask) | (*state & mask)) : static_cast<uint16_t>(b->Inputs ^ mask);
    TSignalEvent ev{};
    ev.SerialNumber = UnitSerial(unit);
    ev.Line = 4;  // data bytes
    ev.EvFlags = static_cast<uint8_t>(0x08 | DataKindInputs);
    // The event carries the mask, then the inputs after the change, each as 16 little-endian bits.
    PutLe16(ev.Data, mask);
    PutLe16(ev.Data + 2, b->Inputs);
    QueueEvent(ev, HistIoType);
    return true;
}

bool TSimController::RaiseWeatherLocked(int unit, uint8_t flags, std::string& error)
{
    TBusBoard* b = UnitBoard(unit);
    if (!b) {
        error = "no such unit on the bus";
        return false;
    }
    // Only the rain and wind bits are kept.
    b->Weather = flags & 3;
    TChangesMsg m{};
    m.Unit = static_cast<uint16_t>(unit);
    m.MsgKind = TChangesMsg::KindWeather;
    m.AtmFlags = b->Weather;
    QueueChange(m);
    // The history body holds the weather bits, a zero and the unit cut to one byte; it is written
    // whether or not the change message was queued.
    const uint8_t body[3] = {b->Weather, 0, static_cast<uint8_t>(unit)};
    AddHistory(HistWeatherType, body, sizeof body);
    return true;
}

void TSimController::RefreshSignals()
{
    // Goes over the controller and every device in use, skipping units that are absent or not on
    // the bus.
    for (int u = 0; u <= UsedDevices(); ++u) {
        const TBusBoard* b = UnitBoard(u);
        if (!b || !b->Present)
            continue;
        for (int line = 0; line < 32; ++line) {
            const uint32_t bit = 1u << line;
            for (auto [bits, kind] : {std::pair{b->Alarm, KindAlarm}, {b->Tamper, KindTamper}, {b->Fault, KindFault}}) {
                if (!(bits & bit))
                    continue;
                TSignalEvent ev{};
                ev.SerialNumber = UnitSerial(u);
                ev.Line = static_cast<uint8_t>(line);
                ev.EvFlags = static_cast<uint8_t>(1 << 4 | kind);
                QueueEvent(ev, HistEventType);
            }
        }
    }
}

// ---------------------------------------------------------------- requests

TFaultSpec TSimController::PickFault(uint8_t cmd)
{
    // Only the first matching fault in list order fires for a request. Seen counts every matching
    // request, so After skips the first ones. A fault that matched but lost its random draw still
    // uses up one of its Seen counts.
    for (auto& f : Faults) {
        if (f.UsedUp() || (f.Cmd >= 0 && f.Cmd != cmd))
            continue;
        if (f.Seen++ < f.After)
            continue;
        if (f.Prob < 1 && Rng.Unit() >= f.Prob)
            continue;
        ++f.Fired;
        ++Count.Faults[f.Mode];
        return f;
    }
    return {};
}

// The tick runs first, so a restart that has ended, or a timer, takes effect before the request is
// judged. The request is counted before any check, so unanswered ones show in requests and
// per-command counts.
TSimReply TSimController::Handle(TSimSession& session, const SLinkMsg& request, const std::string& link)
{
    std::lock_guard guard(Lock);
    const TTime now = TSimClock::now();
    TickLocked(now);
    ++Count.Requests;
    ++Count.PerCommand[request.Cmd];

    TRequestRecord rec;
    rec.Number = ++LogNumber;
    rec.Time = Seconds(now - Started);
    rec.Link = link;
    rec.Cmd = request.Cmd;
    rec.Mode = request.Flags & 7;
    rec.Prot = request.Prot;
    rec.Len = request.Len;
    rec.Fields = DescribeRequest(request, Ctrl.Version);
    auto logged = [&](std::string outcome) {
        rec.Outcome = std::move(outcome);
        // The observer sees each record before it enters the log. The log keeps only the newest
        // RequestLogSize entries.
        if (Observer)
            Observer(rec);
        Log.push_back(std::move(rec));
        while (Log.size() > Opt.RequestLogSize)
            Log.pop_front();
    };
    auto silent = [&](std::string why) {
        ++Count.Unanswered;
        logged("no answer: " + why);
        return TSimReply{};
    };

    if (Restarting)
        return silent("restarting");
    if (now < SilentUntil)
        return silent("silent");
    // A session from before the last epoch bump (a power-on, restart or logout) loses its log-on
    // and its remembered request.
    if (session.Epoch != Epoch) {
        session.Epoch = Epoch;
        session.LoggedIn = false;
        session.HasLast = false;
    }
    // Outside the relaying phase a link idle longer than LogoutAfter must log on again; 0 turns
    // this off.
    if (session.LoggedIn && Opt.LogoutAfter > 0 && PhaseValue != ccPhaseRelaying &&
        Seconds(now - session.LastSeen) > Opt.LogoutAfter)
        session.LoggedIn = false;
    session.LastSeen = now;

    const uint8_t mode = request.Flags & 7;
    // Only modes 1 and 2 carry sequence bits, so only they can be recognised as resends.
    const bool sequenced = mode == 1 || mode == 2;
    std::optional<SLinkMsg> answer;
    std::string outcome;
    // A resend of a once-only request within the repeat window gets the remembered answer. It is
    // not executed again and no fault is picked for it.
    if (sequenced && session.HasLast && IsOnceOnly(request.Cmd) && SameRequest(request, session.LastRequest) &&
        Seconds(now - session.LastAt) < RepeatWindowSeconds) {
        // The link sent it again: its answer was lost. Same answer, no second effect.
        ++Count.Repeated;
        answer = session.LastAnswer;
        outcome = "answered again (repeated request)";
    } else {
        // Apart from the open commands, requests from a link that has not logged on get no answer
        // at all.
        if (!session.LoggedIn && !IsOpenCommand(request.Cmd)) {
            ++Count.NotLoggedOn;
            return silent("not logged on");
        }
        TFaultSpec fault = PickFault(request.Cmd);
        // Silence and restart faults replace the answer; other fault modes go back to the caller
        // with the answer.
        if (fault.Mode == TFaultMode::Silence) {
            SilentUntil = now + FromSeconds(fault.Seconds);
            return silent("silence fault");
        }
        if (fault.Mode == TFaultMode::Restart) {
            StartRestart(now, fault.Seconds > 0 ? fault.Seconds : -1, false);
            return silent("restart fault");
        }
        answer = Execute(session, request, outcome);
        if (!answer) {
            ++Count.Unanswered;
            logged("no answer: " + outcome);
            return {};
        }
        // Only a sequenced once-only request is remembered for resend detection; the stored answer
        // gets its flags and protocol byte set again when it is repeated.
        session.HasLast = sequenced && IsOnceOnly(request.Cmd);
        session.LastRequest = request;
        session.LastAnswer = *answer;
        session.LastAt = now;
        answer->Flags = mode;
        // The answer echoes the request's sequence bits with bit 0x10 cleared, and its flags carry
        // the request's mode.
        answer->Prot = static_cast<uint8_t>(request.Prot & ~0x10);
        ++Count.Answers;
        if (fault.Mode != TFaultMode::None)
            outcome += std::string(" [fault ") + FaultModeName(fault.Mode) + "]";
        logged(outcome);
        return {answer, fault};
    }
    answer->Flags = mode;
    answer->Prot = static_cast<uint8_t>(request.Prot & ~0x10);
    ++Count.Answers;
    logged(outcome);
    return {answer, {}};
}

// ---------------------------------------------------------------- accessors

bool TSimController::QuitRequested()
{
    // Polled by the caller to stop after the quit command.
    std::lock_guard guard(Lock);
    return Quit;
}

bool TSimController::Answering()
{
    std::lock_guard guard(Lock);
    // False during a restart and until SilentUntil; the control channel's faults clear command
    // ends a silence.
    return !Restarting && TSimClock::now() >= SilentUntil;
}

void TSimController::NoteConnection()
{
    std::lock_guard guard(Lock);
    ++Count.Connections;
}

void TSimController::SetRequestObserver(std::function<void(const TRequestRecord&)> observer)
{
    std::lock_guard guard(Lock);
    Observer = std::move(observer);
}

void TSimController::NoteBadFrame()
{
    std::lock_guard guard(Lock);
    ++Count.BadFrames;
}

TCtrlStatus TSimController::Status()
{
    std::lock_guard guard(Lock);
    return StatusLocked();
}

uint16_t TSimController::Phase()
{
    std::lock_guard guard(Lock);
    return PhaseValue;
}

FirmwareVersion TSimController::Version()
{
    std::lock_guard guard(Lock);
    return Ctrl.Version;
}

TSerialNumber TSimController::Serial()
{
    std::lock_guard guard(Lock);
    return Ctrl.Serial;
}

TNetConfig TSimController::StoredConfig()
{
    std::lock_guard guard(Lock);
    return Stored;
}

TUnitStatus TSimController::UnitStatus(int unit)
{
    std::lock_guard guard(Lock);
    // Units outside 0..UsedDevices give an empty status instead of reading past the devices.
    if (unit < 0 || unit > UsedDevices())
        return {};
    return UnitStatusLocked(unit);
}

size_t TSimController::PendingEvents()
{
    std::lock_guard guard(Lock);
    return Events.size();
}

size_t TSimController::PendingChanges()
{
    std::lock_guard guard(Lock);
    return Changes.size();
}

std::deque<THistoryRecord> TSimController::History()
{
    std::lock_guard guard(Lock);
    return HistoryRecords;
}

TSimCounters TSimController::Counters()
{
    std::lock_guard guard(Lock);
    return Count;
}

std::vector<TRequestRecord> TSimController::Requests(size_t last)
{
    std::lock_guard guard(Lock);
    const size_t n = std::min(last, Log.size());
    // The last n records, oldest first, as copies.
    return std::vector<TRequestRecord>(Log.end() - static_cast<long>(n), Log.end());
}

uint32_t TSimController::ClockSeconds()
{
    std::lock_guard guard(Lock);
    return ClockNow();
}

std::string TSimController::CatalogueSource()
{
    std::lock_guard guard(Lock);
    return Kinds.Source();
}

bool TSimController::RaiseSignal(int unit, uint8_t kind, int line, int level, std::string* error)
{
    std::lock_guard guard(Lock);
    std::string e;
    // The reason is reported only if the caller passes somewhere to put it.
    const bool ok = RaiseSignalLocked(unit, kind, line, level, e);
    if (error)
        *error = e;
    return ok;
}

bool TSimController::RaiseIo(int unit, uint16_t mask, std::optional<uint16_t> state, std::string* error)
{
    std::lock_guard guard(Lock);
    std::string e;
    const bool ok = RaiseIoLocked(unit, mask, state, e);
    if (error)
        *error = e;
    return ok;
}

bool TSimController::RaiseWeather(int unit, uint8_t flags, std::string* error)
{
    std::lock_guard guard(Lock);
    std::string e;
    const bool ok = RaiseWeatherLocked(unit, flags, e);
    if (error)
        *error = e;
    return ok;
}

void TSimController::SetPhase(uint16_t phase)
{
    std::lock_guard guard(Lock);
    SetPhaseLocked(phase);
}

void TSimController::AddFault(const TFaultSpec& fault)
{
    std::lock_guard guard(Lock);
    Faults.push_back(fault);
}

void TSimController::Restart(double seconds)
{
    std::lock_guard guard(Lock);
    // Negative seconds use the configured restart-seconds, as StartRestart does.
    StartRestart(TSimClock::now(), seconds, false);
}

}  // namespace kivsim
