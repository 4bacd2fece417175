// The engine thread against the simulator, through the real link library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <set>

#include <fstream>
#include <iterator>

#include "SimFaults.h"
#include "SimSerial.h"
#include "serial_pty.h"
#include "TDebLog.h"
#include "TKivNetController.h"
#include "engine_sim_fixture.h"

using namespace kiv;
using namespace kivtest;
using namespace kivsim;

namespace {

constexpr const char* Password = "708219";

// Builds on the base fixture so each test can start the engine with its own password and transmit
// time-out, and can wait on the simulator's count of status reads instead of on fixed sleeps.
class EngineSim : public EngineSimBase {
protected:
    // The password is stored in PasswordText before the base Start runs, so the engine created
    // there logs on with it; txTimeout is handed on unchanged, 0 included.
    void Start(const std::string& password = Password, int32_t txTimeout = 0)
    {
        PasswordText = password;
        EngineSimBase::Start({}, txTimeout);
    }
    // Waits for n more status reads: what the engine would fetch after a
    // change shown in the status, it has fetched by then.
    bool StatusPolls(uint64_t n, int timeoutMs = 10000)
    {
        // Counts on the simulator's side, per command. Example: if 17 status reads have been
        // counted on entry, StatusPolls(3) turns true once the counter reaches 20, or returns
        // false after timeoutMs.
        auto reads = [&] { return Ctrl->Counters().PerCommand[ccReadStatus]; };
        const uint64_t from = reads();
        return WaitFor([&] { return reads() >= from + n; }, timeoutMs);
    }
};

// Events the test raised, in the form the engine hands them out.
struct Raised {
    TSerialNumber Serial;
    uint8_t Kind;
    uint8_t Line;
    // The defaulted equality lets EXPECT_EQ compare whole vectors element by element, so a lost,
    // duplicated or reordered event all make the comparison fail.
    bool operator==(const Raised&) const = default;
};

}  // namespace

TEST_F(EngineSim, LearnsAFullNetworkAndWatches)
{
    Opt.Network.Count = 200;
    Opt.Version = 0x03000600;
    // Room in the simulator's request log for the requests the observer and the counts below look
    // at.
    Opt.RequestLogSize = 5000;
    Start();
    ASSERT_TRUE(Watching(30000));
    EXPECT_EQ(Engine->GetFirmwareVersion(), 0x03000600u);
    EXPECT_TRUE(Engine->GetControllerSerial() == Ctrl->Serial());
    const TNetConfig stored = Ctrl->StoredConfig();
    const TNetConfig& learned = Engine->GetConfig();
    EXPECT_EQ(+learned.NumOfDevices, 200);
    // Compares the whole structure byte for byte, so any field the engine misread or left unset
    // fails here, not only the device count.
    EXPECT_EQ(std::memcmp(&learned, &stored, sizeof stored), 0) << "the learned configuration is the controller's";
    // The relay reads follow the firmware layout rather than the board count: 256 here, while the
    // device reads match the 200 boards.
    EXPECT_EQ(Count(ccReadRelay), 256u);
    EXPECT_EQ(Count(ccReadDevice), 200u);
    // Without a catalogue handed in, unnamed devices show their type code.
    EXPECT_EQ(Engine->UnitDisplayName(stored.Devices[7].SerialNumber),
              DeviceDisplayName(stored.Devices[7], true, TBoardsInfoFile{}));
    // The controller's own serial shows the network name, cut from the fixed-width Name field.
    EXPECT_EQ(Engine->UnitDisplayName(Ctrl->Serial()), FixedText(stored.Name, sizeof stored.Name));
    EXPECT_EQ(Engine->UnitDisplayName(TSerialNumber{0x1234, 0x56, 0x78}), "") << "not a unit of this network";
    // u runs from 0 to 200 inclusive, one more than the 200 boards.
    for (int u = 0; u <= 200; ++u)
        EXPECT_TRUE(Engine->UnitStatus(u).SerialNumber == Ctrl->UnitStatus(u).SerialNumber) << "unit " << u;
    // The watch state polls units one by one: 0, 1, 2, ... in order.
    std::mutex guard;  // the observer runs on the simulator's thread
    std::vector<int> polled;
    // Records only the first four unit-status reads, taking the number after "unit=" in the
    // record's text; stoi stops at the first non-digit, so later fields are ignored.
    Ctrl->SetRequestObserver([&](const TRequestRecord& r) {
        std::lock_guard lock(guard);
        if (r.Cmd == ccReadUnitStatus && polled.size() < 4)
            polled.push_back(std::stoi(r.Fields.substr(r.Fields.find("unit=") + 5)));
    });
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard lock(guard);
            return polled.size() >= 4;
        },
        5000));
    // The observer captures locals by reference; clearing it here keeps the simulator thread from
    // touching them after the test returns.
    Ctrl->SetRequestObserver(nullptr);
    // Only neighbouring pairs are checked, so the first poll may hit any unit, e.g. 17, 18, 19, 20
    // passes.
    for (size_t i = 1; i < polled.size(); ++i)
        EXPECT_EQ(polled[i], polled[i - 1] + 1);
}

TEST_F(EngineSim, WrongPasswordEndsInTheFailedState)
{
    Start("not-the-password");
    EXPECT_TRUE(WaitFor([&] { return Engine->IsFailed(); }, 10000));
    EXPECT_FALSE(Engine->IsWatching());
    // A header read count of zero shows that the engine stopped at the log-on and never began
    // learning.
    EXPECT_EQ(Count(ccReadHeader), 0u) << "nothing is learned without the log-on";
}

struct FaultCase {
    const char* name;
    const char* fault;  // control line, empty for none
};

// Runs the same event check once per fault case, so delivery is tested clean, with dropped answers
// and with corrupted ones.
class EngineEvents : public EngineSim, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(EngineEvents, ArriveInOrderNoneLostNoneDuplicated)
{
    Opt.Version = 0x03000600;
    Start();
    ASSERT_TRUE(Watching());
    // An empty fault string sends no control line; otherwise the simulator must answer OK, showing
    // it took the fault.
    if (*GetParam().fault) {
        ASSERT_NE(Ctl(GetParam().fault).find("OK"), std::string::npos);
    }
    const TNetConfig cfg = Ctrl->StoredConfig();
    std::vector<Raised> raised;
    const char* kinds[] = {"alarm", "tamper", "fault", "alarm-restore", "tamper-restore", "fault-restore"};
    const uint8_t kindCodes[] = {KindAlarm, KindTamper, KindFault, KindAlarmRestore, KindTamperRestore,
                                 KindFaultRestore};
    for (int i = 0; i < 30; ++i) {
        const int unit = 1 + i % UsedDeviceCount(cfg);
        ASSERT_NE(Ctl(std::string("event ") + kinds[i % 6] + " " + std::to_string(unit) + " line=" +
                      std::to_string(i % 4 + 1))
                      .find("OK"),
                  std::string::npos);
        raised.push_back({cfg.Devices[unit - 1].SerialNumber, kindCodes[i % 6], static_cast<uint8_t>(i % 4 + 1)});
    }
    std::vector<Raised> got;
    // The WaitFor result is ignored on purpose: a shortfall then shows up in the final EXPECT_EQ,
    // which prints both lists. Each pass drains everything queued.
    WaitFor(
        [&] {
            TSignalEvent e{};
            while (Engine->PopEvent(e))
                got.push_back({e.SerialNumber, e.Kind(), e.Line});
            return got.size() >= raised.size();
        },
        30000);
    // After enough events have arrived, three more status reads are awaited and the queue is
    // drained again, so a duplicate delivered late still lands in got.
    EXPECT_TRUE(StatusPolls(3)) << "nothing more comes after the controller's queue is empty";
    TSignalEvent extra{};
    while (Engine->PopEvent(extra))
        got.push_back({extra.SerialNumber, extra.Kind(), extra.Line});
    EXPECT_EQ(got, raised);
    // The controller's queue being empty confirms that every raised event was fetched, not merely
    // delivered once.
    EXPECT_EQ(Ctrl->PendingEvents(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, EngineEvents,
                         ::testing::Values(FaultCase{"clean", ""}, FaultCase{"dropped", "fault drop count=6 prob=0.3"},
                                           FaultCase{"corrupted", "fault corrupt count=6 prob=0.3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineSim, ChangeMessagesArriveInOrder)
{
    Opt.Version = 0x03000600;
    Start();
    ASSERT_TRUE(Watching());
    ASSERT_NE(Ctl("level 2").find("OK"), std::string::npos);
    // The drop fault is set between level changes, so the later changes must get through answers
    // lost up to twice, with probability 0.5.
    ASSERT_NE(Ctl("fault drop count=2 prob=0.5").find("OK"), std::string::npos);
    ASSERT_NE(Ctl("level 3").find("OK"), std::string::npos);
    ASSERT_NE(Ctl("level 1").find("OK"), std::string::npos);
    std::vector<int> levels;
    WaitFor(
        [&] {
            TChangesMsg m{};
            while (Engine->PopChange(m)) {
                // Other change kinds are skipped; only security-level messages are compared.
                if (m.MsgKind == TChangesMsg::KindSecurityLevel)
                    levels.push_back(m.LevelValue);
            }
            return levels.size() >= 3;
        },
        15000);
    EXPECT_EQ(levels, (std::vector<int>{2, 3, 1}));
}

struct VersionCase {
    // deviceBytes is how many leading bytes of each device record this layout carries; relays is
    // the expected number of relay reads; changes tells whether this firmware reports change
    // messages.
    FirmwareVersion version;
    int deviceBytes;
    size_t relays;
    bool changes;
};

class EngineVersions : public EngineSim, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(EngineVersions, LayoutsFollowTheFirmware)
{
    const VersionCase& c = GetParam();
    Opt.Version = c.version;
    Start();
    ASSERT_TRUE(Watching());
    EXPECT_EQ(Count(ccReadRelay), c.relays);
    const TNetConfig stored = Ctrl->StoredConfig();
    const TNetConfig& learned = Engine->GetConfig();
    for (int i = 0; i < UsedDeviceCount(stored); ++i)
        EXPECT_EQ(std::memcmp(&learned.Devices[i], &stored.Devices[i], static_cast<size_t>(c.deviceBytes)), 0);
    // Slots past those read must stay free, e.g. relays 170 up to MaxRelays - 1 for the oldest
    // layout.
    for (int i = static_cast<int>(c.relays); i < MaxRelays; ++i)
        EXPECT_TRUE(learned.Relays[i].IsFree()) << "relay " << i;
    Ctl("level 4");
    TChangesMsg m{};
    // With change messages, the level change must arrive as one; without them, three further
    // status reads pass and none may have come.
    if (c.changes) {
        EXPECT_TRUE(WaitFor([&] { return Engine->PopChange(m); }, 10000));
    } else {
        ASSERT_TRUE(StatusPolls(3));
        EXPECT_FALSE(Engine->PopChange(m));
    }
    // Ties the outcome to whether change reads were sent at all.
    EXPECT_EQ(Count(ccReadChange) > 0, c.changes);
}

INSTANTIATE_TEST_SUITE_P(Versions, EngineVersions,
                         ::testing::Values(VersionCase{0x03000300, 19, 170, false},
                                           VersionCase{0x03000301, 19, 256, true},
                                           VersionCase{0x03000400, 20, 256, true},
                                           VersionCase{0x03000600, 21, 256, true},
                                           VersionCase{0x03000701, 21, 256, true}));

TEST_F(EngineSim, ControllerInServiceIsBroughtBackBeforeLearning)
{
    Opt.StartPhase = 4;
    Start();
    ASSERT_TRUE(Watching());
    EXPECT_GE(Count(ccServiceMode), 1u);
    const auto requests = Ctrl->Requests();
    // Positions are stored as index + 1, so 0 means not found; a missing header read leaves 0 and
    // makes the check below fail.
    size_t service = 0, header = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].Cmd == ccServiceMode && !service)
            service = i + 1;
        if (requests[i].Cmd == ccReadHeader && !header)
            header = i + 1;
    }
    EXPECT_LT(service, header) << "service mode is left before the configuration is read";
}

TEST_F(EngineSim, ControllerRelayingGetsItsOwnRelayEndedAndTheEngineRestarts)
{
    Opt.StartPhase = 2;
    Start();
    ASSERT_TRUE(Watching());
    bool ownSerial = false;
    for (const auto& r : Ctrl->Requests())
        ownSerial |= r.Cmd == ccRelay && r.Fields.find(FormatSerialNumber(Ctrl->Serial())) != std::string::npos;
    EXPECT_TRUE(ownSerial) << "Relay(0) with the controller's own serial number";
    // At least two set-online requests: one from the first start and one after the restart.
    EXPECT_GE(Count(ccSetOnline), 2u) << "the engine went through its restart";
}

TEST_F(EngineSim, PausePollingStopsAndResumesTraffic)
{
    Start();
    ASSERT_TRUE(Watching());
    ASSERT_TRUE(Engine->PausePolling(true));
    EXPECT_EQ(Engine->GetState(), TKivNetController::stPaused);
    const uint64_t before = Ctrl->Counters().Requests;
    // Waiting for loop passes makes the unchanged count cover real turns of the engine loop, not
    // just an idle moment.
    ASSERT_TRUE(EnginePasses(5)) << "a paused engine goes round its loop";
    EXPECT_EQ(Ctrl->Counters().Requests, before) << "a paused engine sends nothing";
    ASSERT_TRUE(Engine->PausePolling(false));
    EXPECT_TRUE(Watching(2000));
    EXPECT_TRUE(WaitFor([&] { return Ctrl->Counters().Requests > before; }, 2000));
}

TEST_F(EngineSim, WriteConfigStoresWhatWasWritten)
{
    Opt.Version = 0x03000600;
    Start();
    ASSERT_TRUE(Watching());
    // A copy of the learned configuration, edited in three places: the network name, the first
    // device's name and relay 5's time.
    const auto written = std::make_unique<TNetConfig>(Engine->GetConfig());
    TNetConfig& cfg = *written;
    SetFixedText(cfg.Name, sizeof cfg.Name, "Written", 10);
    SetFixedText(cfg.Devices[0].Name, sizeof cfg.Devices[0].Name, "Renamed", 10);
    cfg.Relays[5].Time = 42;
    Engine->SetConfig(cfg);
    ASSERT_TRUE(Engine->WriteConfig());
    const TNetConfig stored = Ctrl->StoredConfig();
    // Comparing the stored bytes with what was handed to SetConfig shows that the write carried
    // every byte, edits included.
    EXPECT_EQ(std::memcmp(&stored, written.get(), sizeof stored), 0);
    EXPECT_TRUE(Engine->IsWatching());
    EXPECT_EQ(Count(ccStoreConfig), 1u);
}

TEST_F(EngineSim, AcquireWaitsForTheLearnPhaseToEnd)
{
    Start();
    ASSERT_TRUE(Watching());
    EXPECT_TRUE(Engine->Acquire());
    EXPECT_EQ(Count(ccForceAcquisition), 1u);
    EXPECT_TRUE(Watching(3000));
}

TEST_F(EngineSim, SetClockWritesTheControllersClock)
{
    Start();
    ASSERT_TRUE(Watching());
    const TDateTime t = EncodeDateTime(2026, 12, 13, 10, 30, 15);
    ASSERT_TRUE(Engine->SetClock(t));
    const uint32_t s = Ctrl->ClockSeconds();
    // Allows up to 3 s between the write and the simulator's clock being read.
    EXPECT_GE(s, DateTimeToControllerSeconds(t));
    EXPECT_LE(s, DateTimeToControllerSeconds(t) + 3);
    TDateTime back = 0;
    ASSERT_TRUE(Engine->ReadClock(back));
    // TDateTime differences are in days; times 86400 gives seconds, which must be within 3 of the
    // time written.
    EXPECT_NEAR((back - t) * 86400, 0, 3);
    EXPECT_EQ(Ctrl->Phase(), phWatching) << "service mode left again";
}

TEST_F(EngineSim, RelayForAServiceProgramSuspendsAndResumesTheLink)
{
    Start();
    ASSERT_TRUE(Watching());
    const std::string debugLog =
        std::string(::testing::TempDir()) + "engine_deblog_" + std::to_string(getpid()) + ".txt";
    // Removes any earlier file, so the text checked below comes only from this run.
    std::remove(debugLog.c_str());
    TDebLog::Instance().Configure(debugLog, true);
    const TSerialNumber board = Engine->GetConfig().Devices[1].SerialNumber;
    ASSERT_TRUE(Engine->RequestRelay(board));
    EXPECT_EQ(Ctrl->Phase(), phRelaying);
    // While relaying, the link library reports no valid link: the link is handed over.
    EXPECT_EQ(kciIsValid(), 0) << "the link is handed over";
    const uint64_t before = Ctrl->Counters().Requests;
    EXPECT_TRUE(EnginePasses(5)) << "the engine goes round its loop while the link is away";
    EXPECT_EQ(Ctrl->Counters().Requests, before) << "and sends nothing meanwhile";
    ASSERT_TRUE(Engine->EndRelay(10));
    // The debug log is pointed away from the file before the file is read.
    TDebLog::Instance().Configure("", false);
    EXPECT_EQ(kciIsValid(), 1);
    EXPECT_TRUE(Watching(5000));
    EXPECT_NE(Ctrl->Phase(), phRelaying);
    std::ifstream log(debugLog);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    for (const char* entry : {"\tRequest relay\n", "\tSuspend for relay\n", "\tStart End relay Request\n"})
        EXPECT_NE(text.find(entry), std::string::npos) << entry;
    std::remove(debugLog.c_str());
}

TEST_F(EngineSim, CloseLinkEndsRelayAndGoesOffline)
{
    Start();
    ASSERT_TRUE(Watching());
    // The counts before closing; closing must add exactly one set-online and one relay request.
    const size_t online = Count(ccSetOnline), relay = Count(ccRelay);
    EXPECT_TRUE(Engine->CloseLink());
    EXPECT_EQ(Count(ccSetOnline), online + 1);
    EXPECT_EQ(Count(ccRelay), relay + 1);
    EXPECT_EQ(Engine->GetState(), TKivNetController::stPaused);
}

TEST_F(EngineSim, SixFailedStatusReadsRestartAndTheEngineComesBack)
{
    // A 100 ms transmit time-out makes the failed status reads pile up quickly.
    Start(Password, 100);
    ASSERT_TRUE(Watching());
    std::mutex guard;
    // Sampled every 5 ms, so a state held for less time than that can be missed.
    std::set<int> states;  // every state the engine passes through
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        while (!stop) {
            const int state = Engine->GetState();
            {
                std::lock_guard lock(guard);
                states.insert(state);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto seen = [&](int state) {
        std::lock_guard lock(guard);
        return states.count(state) > 0;
    };
    ASSERT_NE(Ctl("silence 12").find("OK"), std::string::npos);
    // The && short-circuits: watching is only awaited once a restart has been seen.
    const bool back = WaitFor([&] { return seen(TKivNetController::stRestart); }, 20000) && Watching(30000);
    // The watcher is stopped and joined before the checks read the set.
    stop = true;
    watcher.join();
    EXPECT_TRUE(seen(TKivNetController::stRetry));
    EXPECT_TRUE(seen(TKivNetController::stRestart));
    EXPECT_TRUE(back);
}

TEST_F(EngineSim, SimulatorRestartIsFollowedByWatchingAgain)
{
    Start();
    ASSERT_TRUE(Watching());
    ASSERT_NE(Ctl("restart 1").find("OK"), std::string::npos);
    // Waiting first for a state other than watch keeps the next check from passing on the state
    // held before the restart.
    EXPECT_TRUE(WaitFor([&] { return Engine->GetState() != TKivNetController::stWatch; }, 15000));
    EXPECT_TRUE(Watching(40000));
}

TEST_F(EngineSim, AutoReconnectReachesAControllerThatDroppedTheConnection)
{
    // A 50 ms time-out lets the engine notice quickly that the connection is gone.
    Start(Password, 50);
    ASSERT_TRUE(Watching());
    Engine->AutoReconnect = true;
    Server->Stop();  // the connection closes and nothing listens
    Server.reset();
    ASSERT_TRUE(WaitFor([&] { return Engine->IsFailed(); }, 30000));
    Server = std::make_unique<TSimServer>(*Ctrl, LibraryKey());
    // Listens again on the same port, the one the engine's link parameters hold; the ASSERT
    // confirms that port was obtained.
    ASSERT_EQ(Server->ListenTcp(Port, false), Port);
    Server->Start();
    EXPECT_TRUE(Watching(30000)) << "state " << int(Engine->GetState());
}

// The program's settings for the serial kinds: 38400 bit/s, 8 data bits, no parity.
TEST_F(EngineSim, WatchesOverTheSerialLine)
{
    PortMapScope ports;
    Ctrl = std::make_unique<TSimController>(Opt);
    Server = std::make_unique<TSimServer>(*Ctrl, std::nullopt);
    // Maps link port 41 to a simulated serial line served by this simulator.
    ports.Map(41, kivsim::AddSerialLine(*Server));
    Server->Start();
    Engine = std::make_unique<TKivNetController>(SerialParams(lkCom, 41, 38400));
    Engine->SetPassword(Password);
    ASSERT_TRUE(Watching(30000));
    EXPECT_EQ(Engine->GetConfig().NumOfDevices, Ctrl->StoredConfig().NumOfDevices);
    Ctl("event alarm 1 line=1");
    TSignalEvent e{};
    // One raised alarm must arrive over the serial link as an event of the same kind.
    EXPECT_TRUE(WaitFor([&] { return Engine->PopEvent(e); }, 10000));
    EXPECT_EQ(e.Kind(), KindAlarm);
}

TEST_F(EngineSim, DialsTheModemAndWatches)
{
    PortMapScope ports;
    Ctrl = std::make_unique<TSimController>(Opt);
    Server = std::make_unique<TSimServer>(*Ctrl, std::nullopt);
    kivsim::TModemBehaviour modem;
    // The simulated modem answers after a 200 ms delay.
    modem.DelayMs = 200;
    ports.Map(42, kivsim::AddModemLine(*Server, modem));
    Server->Start();
    SLinkParams p = SerialParams(lkModem, 42, 38400);
    p.ModemUse = 1;
    p.ConnectWait = 119;
    std::snprintf(p.InitString, sizeof p.InitString, "AT&D0&K0X3S7=120");
    std::snprintf(p.PhoneNumber, sizeof p.PhoneNumber, "0301234567");
    Engine = std::make_unique<TKivNetController>(p);
    Engine->SetPassword(Password);
    ASSERT_TRUE(Watching(40000)) << "state " << int(Engine->GetState());
    // After watching is reached, the link library reports the modem connected; the test closes the
    // link at the end.
    EXPECT_EQ(kciIsConnected(), 1);
    EXPECT_TRUE(Engine->CloseLink());
}
