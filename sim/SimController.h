// The simulated KivNet controller: its configuration, phases, event and
// change queues, history, clock and firmware store, and its answer to every
// request. Transport-free: endpoints (SimServer.h) decode frames, hand the
// requests here and frame what comes back. Every public operation takes the
// controller's lock, so tests may call it while a server thread serves.
#ifndef KIVSIM_SIMCONTROLLER_H
#define KIVSIM_SIMCONTROLLER_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NetData.h"
#include "SimFaults.h"
#include "SimNetwork.h"
#include "SimState.h"
#include "kci.h"

namespace kivsim {

using TSimClock = std::chrono::steady_clock;
using TTime = TSimClock::time_point;

// Phases beside those the program names, and the records the simulator keeps.
constexpr uint16_t ccPhaseInit = 0;
constexpr uint16_t ccPhaseLearn = 1;
constexpr uint16_t ccPhaseRelaying = 2;
constexpr uint16_t ccPhaseWatching = 3;
constexpr uint16_t ccPhaseService = 4;
constexpr int RelayRequestSize = 8;  // on/off, TSerialNumber
// History record types (body byte 0).
constexpr uint8_t HistPowerOnType = 0x01;
constexpr uint8_t HistEventType = 0x02;
constexpr uint8_t HistIoType = 0x03;
constexpr uint8_t HistSendIoType = 0x51;
constexpr uint8_t HistChangeConfigType = 0x52;
constexpr uint8_t HistLearnType = 0x53;
constexpr uint8_t HistWeatherType = 0x55;
// Change message kind of a stored configuration; the program shows no row for it.
constexpr uint16_t ChangeConfigStored = 3;

struct TSimOptions {
    std::string StateDir;            // empty: nothing is kept
    bool ResetState = false;         // start from a generated network even if the directory holds one
    // Controller identity; on an existing state directory these replace what is kept.
    std::optional<kiv::FirmwareVersion> Version;
    std::optional<kiv::TSerialNumber> Serial;
    std::optional<std::string> Password;
    std::optional<std::string> Name;
    // The network of a fresh controller.
    TNetworkPlan Network;
    std::string CatalogueFile;       // empty: KivBoards.brd beside the program, else built-in types
    bool BuiltInBoards = false;      // ignore any catalogue
    // Phases and timings.
    int StartPhase = 3;              // phase after power-on: 3 watching, 2 relaying, 4 service
    double BootSeconds = 2;          // init, then learn, after power-on
    double LearnSeconds = 5;         // learn phase after ForceAcquisition
    double RestartSeconds = 5;       // silent while restarting
    double LogoutAfter = 600;        // idle seconds before a link must log on again (0: never)
    // Event source.
    double Rate = 0;                 // random events per second
    double IoShare = 0.2;            // of them, I/O data events
    double WeatherShare = 0.05;      // of them, weather changes (from 3.0.3.1)
    uint32_t Seed = 1;
    std::string ScriptFile;          // timed control commands
    bool ScriptLoop = false;
    // Layout choices.
    int HeaderLen = 0;               // ReadHeader answer: 22, 64, 94; 0 by firmware version
    size_t EventCapacity = 1000;
    size_t ChangeCapacity = 200;
    size_t HistoryCapacity = 128 * 1024;
    size_t RequestLogSize = 1000;
    std::vector<TFaultSpec> Faults;
};

// One link to the controller (an endpoint): its log-on and its last exchange.
struct TSimSession {
    std::string Name;
    bool LoggedIn = false;
    uint64_t Epoch = 0;
    TTime LastSeen{};
    bool HasLast = false;
    SLinkMsg LastRequest{};
    SLinkMsg LastAnswer{};
    TTime LastAt{};
    // The answer last sent on this link, as the controller made it (for the crossed fault).
    std::optional<SLinkMsg> PreviousAnswer;
};

struct TSimReply {
    std::optional<SLinkMsg> Answer;
    TFaultSpec Fault;  // Mode None: send the answer as it is
};

struct TRequestRecord {
    uint64_t Number = 0;
    double Time = 0;  // seconds since the simulator started
    std::string Link;
    uint8_t Cmd = 0, Mode = 0, Prot = 0, Len = 0;
    std::string Fields;
    std::string Outcome;
};

struct TSimCounters {
    uint64_t Requests = 0, Answers = 0, Unanswered = 0, Refused = 0, Repeated = 0, Relayed = 0;
    uint64_t Unknown = 0, NotLoggedOn = 0, LoginFailures = 0;
    uint64_t BadFrames = 0, Connections = 0;
    uint64_t EventsRaised = 0, EventsDelivered = 0, EventsLost = 0;
    uint64_t ChangesRaised = 0, ChangesDelivered = 0;
    uint64_t Restarts = 0, Stores = 0, ScriptErrors = 0;
    std::map<TFaultMode, uint64_t> Faults;
    std::map<uint8_t, uint64_t> PerCommand;
};

// Why a request was refused: the one data byte of a refusal answer.
enum TRefusal : uint8_t {
    RefNotInService = 1,
    RefBadLength = 2,
    RefOutOfRange = 3,
    RefUnknownUnit = 4,
    RefNotLoggedOn = 5,
    RefHandshake = 6,
    RefSequence = 7,
    RefBusy = 8,
    RefBadValue = 9,
    RefIncomplete = 10,
};
const char* RefusalName(uint8_t code);

// One request as its handler sees it.
struct TSimRequest {
    TSimSession& Session;
    uint8_t Cmd;
    const uint8_t* Data;
    int Len;
    TTime Now;
    std::string& Outcome;  // for the request log
};

// Requests answered before the log-on, and those a relayed link still gives the controller.
bool IsOpenCommand(uint8_t cmd);
// A duration in seconds on the simulator's clock.
TSimClock::duration FromSeconds(double s);

class TSimController {
public:
    // Loads the state directory or makes a fresh controller; std::runtime_error
    // with a readable reason when the state cannot be used.
    explicit TSimController(const TSimOptions& options);
    ~TSimController();
    TSimController(const TSimController&) = delete;
    TSimController& operator=(const TSimController&) = delete;

    // One decoded request from a link; the answer (if any) and the fault to
    // put into it. link names the endpoint and peer for the request log.
    TSimReply Handle(TSimSession& session, const SLinkMsg& request, const std::string& link);
    // Time-driven behaviour: phase timers, restart, counters, events, script.
    void Tick();
    // The command of one control line; the reply's last line is "OK" or "ERR reason".
    std::string Control(const std::string& line);
    bool QuitRequested();
    // False while restarting or told to be silent: endpoints may drop input.
    bool Answering();
    void NoteConnection();
    void NoteBadFrame();
    // Called (under the controller's lock) with each request and its outcome.
    void SetRequestObserver(std::function<void(const TRequestRecord&)> observer);

    // For tests and the control channel.
    kiv::TCtrlStatus Status();
    uint16_t Phase();
    kiv::FirmwareVersion Version();
    kiv::TSerialNumber Serial();
    kiv::TNetConfig StoredConfig();
    kiv::TUnitStatus UnitStatus(int unit);
    size_t PendingEvents();
    size_t PendingChanges();
    std::deque<THistoryRecord> History();
    TSimCounters Counters();
    std::vector<TRequestRecord> Requests(size_t last = SIZE_MAX);
    uint32_t ClockSeconds();
    std::string CatalogueSource();

    // Unit: 0 the controller, k device entry k-1 of the stored configuration.
    bool RaiseSignal(int unit, uint8_t kind, int line, int level, std::string* error = nullptr);
    bool RaiseIo(int unit, uint16_t mask, std::optional<uint16_t> state, std::string* error = nullptr);
    bool RaiseWeather(int unit, uint8_t flags, std::string* error = nullptr);
    void SetPhase(uint16_t phase);
    void AddFault(const TFaultSpec& fault);
    void Restart(double seconds = -1);

private:
    struct TScriptLine {
        double Delay;
        std::string Command;
        int Line;
    };
    enum class TTimer { None, BootInit, BootLearn, Acquire };

    void LoadOrCreate();
    void SaveController();
    void PowerOn(TTime now);
    void StartRestart(TTime now, double seconds, bool firmware);
    void TickLocked(TTime now);
    void GrowCounters(double seconds);
    void GenerateRandomEvent();
    void RunScript(TTime now);
    std::string ControlLocked(const std::string& line);

    // Requests (SimRequests.cpp): Execute picks the handler of the request.
    std::optional<SLinkMsg> Execute(TSimSession& session, const SLinkMsg& req, std::string& outcome);
    SLinkMsg Refuse(uint8_t cmd, TRefusal why, std::string& outcome);
    // Session and phases.
    std::optional<SLinkMsg> OnReadStatus(TSimRequest& rq);
    std::optional<SLinkMsg> OnReadVersion(TSimRequest& rq);
    std::optional<SLinkMsg> OnLogin(TSimRequest& rq);
    std::optional<SLinkMsg> OnSetOnline(TSimRequest& rq);
    std::optional<SLinkMsg> OnRelay(TSimRequest& rq);
    std::optional<SLinkMsg> OnServiceMode(TSimRequest& rq);
    std::optional<SLinkMsg> OnForceAcquisition(TSimRequest& rq);
    // Configuration.
    std::optional<SLinkMsg> OnReadHeader(TSimRequest& rq);
    std::optional<SLinkMsg> OnWriteHeader(TSimRequest& rq);
    std::optional<SLinkMsg> OnReadDevice(TSimRequest& rq);
    std::optional<SLinkMsg> OnWriteDevice(TSimRequest& rq);
    std::optional<SLinkMsg> OnReadRelay(TSimRequest& rq);
    std::optional<SLinkMsg> OnWriteRelay(TSimRequest& rq);
    std::optional<SLinkMsg> OnStoreConfig(TSimRequest& rq);
    std::optional<SLinkMsg> OnReadUnitStatus(TSimRequest& rq);
    // Events and I/O.
    std::optional<SLinkMsg> OnReadEvent(TSimRequest& rq);
    std::optional<SLinkMsg> OnAckEvent(TSimRequest& rq);
    std::optional<SLinkMsg> OnReadChange(TSimRequest& rq);
    std::optional<SLinkMsg> OnAckChange(TSimRequest& rq);
    std::optional<SLinkMsg> UnknownToFirmware(TSimRequest& rq);
    std::optional<SLinkMsg> OnSetIo(TSimRequest& rq);
    std::optional<SLinkMsg> OnRefreshSignals(TSimRequest& rq);
    // Clock and security level.
    std::optional<SLinkMsg> OnReadClock(TSimRequest& rq);
    std::optional<SLinkMsg> OnWriteClock(TSimRequest& rq);
    std::optional<SLinkMsg> OnSetSecurityLevel(TSimRequest& rq);
    // History.
    std::optional<SLinkMsg> OnHistoryInfo(TSimRequest& rq);
    std::optional<SLinkMsg> OnHistoryRecord(TSimRequest& rq);
    std::optional<SLinkMsg> OnClearHistory(TSimRequest& rq);
    // Firmware.
    std::optional<SLinkMsg> OnFirmwareBegin(TSimRequest& rq);
    std::optional<SLinkMsg> OnFirmwareBlock(TSimRequest& rq);
    std::optional<SLinkMsg> OnFirmwareCheck(TSimRequest& rq);
    std::optional<SLinkMsg> OnFirmwareEnd(TSimRequest& rq);
    TFaultSpec PickFault(uint8_t cmd);

    kiv::TCtrlStatus StatusLocked();
    kiv::TUnitStatus UnitStatusLocked(int unit);
    int UsedDevices() const;
    TBusBoard* BusBoard(const kiv::TSerialNumber& serial);
    TBusBoard* UnitBoard(int unit);
    kiv::TSerialNumber UnitSerial(int unit);
    std::optional<int> ParseUnit(const std::string& text);
    int HeaderLength() const;
    uint32_t ClockNow() const;

    void QueueEvent(const kiv::TSignalEvent& ev, uint8_t historyType);
    void QueueChange(const kiv::TChangesMsg& msg);
    void AddHistory(uint8_t type, const void* body, size_t size);
    // Appends a record as it is; keep: also to the state directory.
    void AppendHistory(THistoryRecord record, bool keep = true);
    void ClearHistory();
    bool RaiseSignalLocked(int unit, uint8_t kind, int line, int level, std::string& error);
    bool RaiseIoLocked(int unit, uint16_t mask, std::optional<uint16_t> state, std::string& error);
    bool RaiseWeatherLocked(int unit, uint8_t flags, std::string& error);
    void RefreshSignals();
    void SetPhaseLocked(uint16_t phase);

    std::mutex Lock;
    TSimOptions Opt;
    TBoardKinds Kinds;
    TSimStore Store;
    TControllerFile Ctrl;  // version, serial, clock offset, level, boards on the bus
    TBusBoard CtrlBoard;   // the controller's own signals, inputs and outputs
    uint16_t MapInputs = 0;
    kiv::TNetConfig Stored{};
    kiv::TNetConfig Working{};

    TTime Started;
    TTime LastTick;
    uint16_t PhaseValue = 0;
    TTimer Timer = TTimer::None;
    TTime TimerEnd{};
    bool Restarting = false;
    bool FirmwareRestart = false;
    TTime RestartEnd{};
    TTime SilentUntil{};
    uint64_t Epoch = 1;
    kiv::TSerialNumber RelaySerial{};
    bool Quit = false;

    std::deque<kiv::TSignalEvent> Events;
    uint8_t EventFlag = 0;
    kiv::TSignalEvent LastEvent{};
    std::optional<kiv::TSignalEvent> LastAckedEvent;
    std::deque<kiv::TChangesMsg> Changes;
    uint8_t ChangeFlag = 0;
    std::optional<kiv::TChangesMsg> LastAckedChange;

    std::deque<THistoryRecord> HistoryRecords;
    size_t HistoryBytes = 0;
    size_t HistoryRead = 0;

    // Layout faults told over the control channel.
    int HistoryEndLength = 7;                 // bytes of the answer that ends the history
    std::optional<uint16_t> HeaderDevices;    // the device count the header reports instead
    bool FwBegun = false;
    bool FwCheckError = false;  // the next check reports a wrong checksum
    int FwCount = 0, FwSize = 0;
    std::vector<uint8_t> FwImage;
    std::vector<bool> FwHave;

    std::vector<TFaultSpec> Faults;
    double Rate = 0;
    double EventDebt = 0;
    TSimRandom Rng;
    std::vector<TScriptLine> Script;
    size_t ScriptNext = 0;
    TTime ScriptAt{};

    TSimCounters Count;
    std::function<void(const TRequestRecord&)> Observer;
    std::deque<TRequestRecord> Log;
    uint64_t LogNumber = 0;
};

// Text of a request's fields, for the request log ("index=3 type=4 ...").
std::string DescribeRequest(const SLinkMsg& request, kiv::FirmwareVersion version);
// Name of a request code, or "0xNN".
std::string CommandText(uint8_t cmd);
// The version an image announces with the text "KIVNET-FW a.b.c.d", or 0.
kiv::FirmwareVersion ImageVersion(const std::vector<uint8_t>& image);
// Local wall-clock seconds since 1990-01-01 00:00:00 for a moment.
int64_t LocalSecondsSince1990(std::chrono::system_clock::time_point t);

}  // namespace kivsim

#endif
