// Controllers that get things wrong one way at a time: answers of the wrong
// length, counts past the table, answers crossed with the request before,
// controllers that keep sending the engine back to learning, and a controller
// gone silent while the engine is being stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine_sim_fixture.h"

using namespace kiv;
using namespace kivtest;
using namespace kivsim;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

class EngineFaults : public EngineSimBase {
protected:
    void Run(const std::string& line) { ASSERT_TRUE(Ok(line)) << line << ": " << Ctl(line); }
    // Notices collected so far (taken from the engine as they come).
    std::vector<TEngineNotice> Notices()
    {
        TEngineNotice n;
        while (Engine->PopNotice(n))
            Seen.push_back(n);
        return Seen;
    }
    size_t NoticesOf(TEngineNotice::TKind kind)
    {
        size_t count = 0;
        for (const auto& n : Notices())
            count += n.Kind == kind;
        return count;
    }
    std::vector<TEngineNotice> Seen;
};

}  // namespace

// One answer of the wrong length no longer stalls the watching: it is
// acknowledged, handed out with its bytes, and the records behind it follow.
TEST_F(EngineFaults, AMalformedRecordIsDeliveredAcknowledgedAndTheQueueMovesOn)
{
    struct Case {
        const char* Name;
        const char* Fault;
        bool Change;
        size_t Length;
    };
    const Case cases[] = {
        {"event one byte short", "fault badlength by=-1 cmd=0x9D count=1", false, 14},
        {"event one byte long", "fault badlength by=1 cmd=0x9D count=1", false, 16},
        {"change message cut to 20 bytes", "fault badlength by=-5 cmd=0x59 count=1", true, 20},
    };
    Start();
    ASSERT_TRUE(Watching());
    const TNetConfig cfg = Ctrl->StoredConfig();
    int next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const uint64_t generation = Engine->ConfigGeneration();
        Run(c.Fault);
        std::vector<TEventKey> raised;
        if (c.Change) {
            for (int level = 1; level <= 3; ++level)
                Run("level " + std::to_string(level));
        } else {
            for (int i = 0; i < 3; ++i)
                raised.push_back(RaiseNumbered(*Ctrl, cfg, next++));
        }
        std::vector<TTakenEvent> events;
        std::vector<TTakenChange> changes;
        ASSERT_TRUE(WaitFor(
            [&] {
                TTakenEvent e;
                while (Engine->PopEvent(e))
                    events.push_back(e);
                TTakenChange m;
                while (Engine->PopChange(m))
                    changes.push_back(m);
                return (c.Change ? changes.size() : events.size()) >= 3;
            },
            15000));
        EXPECT_EQ(Ctrl->PendingEvents(), 0u) << "acknowledged, so the controller's queue moved on";
        EXPECT_EQ(Ctrl->PendingChanges(), 0u);
        if (c.Change) {
            ASSERT_EQ(changes.size(), 3u);
            EXPECT_TRUE(changes[0].Malformed);
            EXPECT_EQ(changes[0].Raw.size(), c.Length);
            EXPECT_EQ(changes[0].Record.LevelValue, 1) << "the bytes there were, as acknowledged";
            EXPECT_FALSE(changes[1].Malformed);
            EXPECT_EQ(changes[2].Record.LevelValue, 3);
        } else {
            ASSERT_EQ(events.size(), 3u);
            EXPECT_TRUE(events[0].Malformed);
            EXPECT_EQ(events[0].Raw.size(), c.Length);
            EXPECT_EQ(KeyOf(events[0].Record), raised[0]);
            EXPECT_EQ(KeyOf(events[1].Record), raised[1]);
            EXPECT_EQ(KeyOf(events[2].Record), raised[2]);
            EXPECT_FALSE(events[1].Malformed || events[2].Malformed);
        }
        EXPECT_EQ(Engine->ConfigGeneration(), generation) << "no new learn";
        EXPECT_EQ(Engine->GetState(), TKivNetController::stWatch);
    }
    EXPECT_EQ(NoticesOf(TEngineNotice::Relearn), 0u);
}

// Each event carries the time it was taken from the controller, also when
// the reader takes it much later.
TEST_F(EngineFaults, EventsCarryTheTimeTheyWereTaken)
{
    Start();
    ASSERT_TRUE(Watching());
    const TNetConfig cfg = Ctrl->StoredConfig();
    const TDateTime before = NowLocal();
    RaiseNumbered(*Ctrl, cfg, 0);
    Run("level 2");
    ASSERT_TRUE(WaitFor([&] { return Ctrl->PendingEvents() == 0 && Ctrl->PendingChanges() == 0; }, 10000));
    const TDateTime fetched = NowLocal();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // held, as "Congelato" holds them
    TTakenEvent e;
    TTakenChange m;
    ASSERT_TRUE(Engine->PopEvent(e));
    ASSERT_TRUE(Engine->PopChange(m));
    for (const TDateTime t : {e.Taken, m.Taken}) {
        EXPECT_GE(t, before - 1e-8);
        EXPECT_LE(t, fetched + 1e-8) << "the time it came, not the time it was taken out";
    }
}

// A header that counts more devices than a network holds is refused with
// the count; nothing of it is published. Once the controller reports a sound
// count, the engine learns it.
TEST_F(EngineFaults, AHeaderWithMoreThanTwoHundredDevicesIsAProtocolError)
{
    StartSim();
    Run("header-devices 250");
    StartEngine();
    ASSERT_TRUE(WaitFor([&] { return NoticesOf(TEngineNotice::TooManyDevices) > 0; }, 20000));
    for (const auto& n : Notices()) {
        if (n.Kind == TEngineNotice::TooManyDevices) {
            EXPECT_EQ(n.Value, 250);
        }
    }
    EXPECT_NE(NoticeText(Seen.front()).find("250"), std::string::npos) << NoticeText(Seen.front());
    EXPECT_FALSE(Engine->IsWatching());
    EXPECT_EQ(Engine->ConfigGeneration(), 0u) << "never published";
    EXPECT_LE(Engine->GetConfig().NumOfDevices, MaxDevices);
    Run("header-devices off");
    ASSERT_TRUE(Watching(20000));
    EXPECT_EQ(Engine->GetConfig().NumOfDevices, Ctrl->StoredConfig().NumOfDevices);
}

// Answers crossed (the answer meant for the request before, with this
// request's sequence bits): the learned network is the controller's, no
// board is held twice, and every unit's status is filed under its own unit.
TEST_F(EngineFaults, CrossedAnswersNeverLeaveABoardTwice)
{
    struct Case {
        const char* Name;
        const char* Fault;
        bool DevicesCrossed;  // the engine sees it and tells
    };
    const Case cases[] = {
        {"one device answer", "fault crossed cmd=0x5D after=5 count=1", true},
        {"every device answer", "fault crossed cmd=0x5D count=0", true},
        {"unit statuses while the units are read", "fault crossed cmd=0x46 after=3 count=4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Opt.Network.Count = 12;
        Seen.clear();
        StartSim();
        Run(c.Fault);
        StartEngine();
        ASSERT_TRUE(Watching(30000));
        const TNetConfig stored = Ctrl->StoredConfig();
        const TNetConfig learned = Engine->GetConfig();
        EXPECT_EQ(std::memcmp(&learned, &stored, NetConfigHeaderSize), 0);
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(std::memcmp(&learned.Devices[i], &stored.Devices[i], sizeof(TDeviceEntry)), 0) << "device " << i;
            EXPECT_EQ(FindDevice(learned, learned.Devices[i].SerialNumber, 12), i) << "one serial number, one board";
        }
        EXPECT_EQ(std::memcmp(learned.Relays, stored.Relays, sizeof stored.Relays), 0);
        EXPECT_TRUE(Engine->UnitStatus(0).SerialNumber == Engine->GetControllerSerial());
        for (int u = 1; u <= 12; ++u)
            EXPECT_TRUE(Engine->UnitStatus(u).SerialNumber == stored.Devices[u - 1].SerialNumber) << "unit " << u;
        EXPECT_EQ(NoticesOf(TEngineNotice::CrossedAnswers), c.DevicesCrossed ? 1u : 0u);
        EXPECT_EQ(NoticesOf(TEngineNotice::DuplicateSerial), 0u);
        EXPECT_EQ(Engine->ConfigGeneration(), 1u) << "published once";
        Engine.reset();
        Server->Stop();
        Server.reset();
        Ctrl.reset();
    }
}

// One crossed answer: the two devices with one serial number are read again
// until two answers agree; one of them changes, so every device is read so
// again, and the relays after them.
TEST_F(EngineFaults, ACrossedDeviceAnswerHasEveryRecordReadUntilTwoAgree)
{
    Opt.Network.Count = 12;
    StartSim();
    Run("fault crossed cmd=0x5D after=5 count=1");
    StartEngine();
    ASSERT_TRUE(Watching(30000));
    EXPECT_EQ(Count(ccReadDevice), 12u + 2 * 2 + 12 * 2) << "the pass, the two again, every device twice";
    EXPECT_EQ(Count(ccReadRelay), 2u * RelayCount(Engine->GetFirmwareVersion()));
}

// A controller that itself holds two devices with one serial number: the
// network is never taken (the readers find a unit by its serial number);
// the serial number is named, and the learning goes again until the
// controller's configuration is sound.
TEST_F(EngineFaults, ADuplicateSerialThatPersistsIsRefusedAndNamed)
{
    Opt.Network.Count = 12;
    StartSim();
    const TNetConfig original = Ctrl->StoredConfig();
    const std::string serial = FormatSerialNumber(original.Devices[2].SerialNumber);
    Run("device-serial 9 " + serial);
    StartEngine();
    ASSERT_TRUE(WaitFor([&] { return Count(ccReadHeader) >= 2; }, 20000)) << "learned again";
    EXPECT_FALSE(Engine->IsWatching());
    EXPECT_EQ(Engine->ConfigGeneration(), 0u) << "never published";
    EXPECT_EQ(Engine->GetConfig().NumOfDevices, 0);
    ASSERT_GE(NoticesOf(TEngineNotice::DuplicateSerial), 1u);
    for (const auto& n : Notices()) {
        if (n.Kind != TEngineNotice::DuplicateSerial)
            continue;
        EXPECT_EQ(FormatSerialNumber(n.Serial), serial);
        EXPECT_NE(NoticeText(n).find(serial), std::string::npos) << NoticeText(n);
    }
    EXPECT_EQ(NoticesOf(TEngineNotice::CrossedAnswers), 0u) << "read again, they agreed: the controller's own";
    Run("device-serial 9 " + FormatSerialNumber(original.Devices[8].SerialNumber));
    ASSERT_TRUE(Watching(30000));
    const TNetConfig learned = Engine->GetConfig();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(std::memcmp(&learned.Devices[i], &original.Devices[i], sizeof(TDeviceEntry)), 0) << "device " << i;
}

// A unit whose status carries another serial number than the one learned
// (here the controller's network changed under the engine): its status is
// never filed under the learned board, and the network is learned again.
TEST_F(EngineFaults, AUnitReportingAnotherSerialHasTheNetworkLearnedAgain)
{
    Opt.Network.Count = 12;
    Start();
    ASSERT_TRUE(Watching());
    ASSERT_EQ(Engine->ConfigGeneration(), 1u);
    TSerialNumber other = Engine->GetConfig().Devices[4].SerialNumber;
    other.Low ^= 0x5A5A5A;
    Run("device-serial 5 " + FormatSerialNumber(other));
    bool misfiled = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            const bool carried = Engine->UnitStatus(5).SerialNumber == other;
            if (carried && Engine->ConfigGeneration() == 1)
                misfiled = true;
            return Engine->ConfigGeneration() >= 2 && Engine->GetState() == TKivNetController::stWatch;
        },
        20000));
    EXPECT_FALSE(misfiled) << "the other board's status was filed under the learned one";
    EXPECT_TRUE(Engine->GetConfig().Devices[4].SerialNumber == other);
    EXPECT_TRUE(Engine->UnitStatus(5).SerialNumber == other);
    bool told = false;
    for (const auto& n : Notices())
        told = told || (n.Kind == TEngineNotice::Relearn && n.Cause == TRelearnCause::UnitChanged && n.Value == 5);
    EXPECT_TRUE(told);
}

// A read that keeps failing stops the learning; after logging on again it
// goes on where it stopped: the devices are not read a second time.
TEST_F(EngineFaults, LearningGoesOnWhereItStopped)
{
    Opt.Network.Count = 12;
    StartSim();
    // Relay read 101 gets no answer to any attempt of any of its tries.
    Run("fault drop cmd=0x62 after=100 count=" + std::to_string(4 * TKivNetController::LearnAttempts));
    StartEngine({}, 100);
    ASSERT_TRUE(Watching(30000));
    EXPECT_EQ(Count(ccReadDevice), 12u) << "the devices were read once";
    EXPECT_EQ(Count(ccReadHeader), 2u) << "the header again, to know the configuration is the same";
    EXPECT_EQ(Count(ccReadRelay), 256u + 4 * TKivNetController::LearnAttempts);
    bool stopped = false;
    for (const auto& n : Notices())
        stopped = stopped || (n.Kind == TEngineNotice::Relearn && n.Cause == TRelearnCause::LearnStopped);
    EXPECT_TRUE(stopped);
    const TNetConfig stored = Ctrl->StoredConfig(), learned = Engine->GetConfig();
    EXPECT_EQ(std::memcmp(learned.Relays, stored.Relays, sizeof stored.Relays), 0);
    EXPECT_EQ(Engine->ConfigGeneration(), 1u) << "published once, whole";
}

// A controller that keeps sending the engine back to learning is not read
// over and over: full learns are spaced 1, 2, 4 ... seconds apart, and each
// return is told with its reason.
TEST_F(EngineFaults, GoingBackToLearningIsSpacedAndExplained)
{
    Start();
    ASSERT_TRUE(Watching());
    const size_t learnsBefore = Count(ccReadHeader);
    // The controller leaves the watching phase again and again.
    std::atomic<bool> stop{false};
    std::thread flapper([&] {
        while (!stop) {
            Ctrl->SetPhase(ccPhaseLearn);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            Ctrl->SetPhase(ccPhaseWatching);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(8));
    stop = true;
    flapper.join();
    const size_t learns = Count(ccReadHeader) - learnsBefore;
    // 8 s with gaps of 1, 2 and 4 s hold at most four full learns.
    EXPECT_GE(learns, 2u);
    EXPECT_LE(learns, 4u);
    bool phaseLeft = false;
    for (const auto& n : Notices())
        phaseLeft = phaseLeft || (n.Kind == TEngineNotice::Relearn && n.Cause == TRelearnCause::PhaseLeft);
    EXPECT_TRUE(phaseLeft);
    EXPECT_TRUE(Watching(20000));
}

// Stopping never waits out the retries of a controller gone silent: the
// exchange under way is cut short.
TEST_F(EngineFaults, StopAndCloseDoNotWaitForASilentController)
{
    Start();
    ASSERT_TRUE(Watching());
    Run("silence 60");
    // The engine is inside an exchange that would take its 7.5 s of retries.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = Clock::now();
    EXPECT_FALSE(Engine->CloseLink());
    const double close = MsSince(t0);
    t0 = Clock::now();
    Engine.reset();
    const double destroy = MsSince(t0);
    RecordProperty("close_ms", std::to_string(close));
    std::printf("[ figures ] CloseLink with a silent controller: %.0f ms, destruction %.0f ms\n", close, destroy);
    EXPECT_LE(close + destroy, 2000.0);
}

TEST_F(EngineFaults, StopCutsTheExchangeUnderWayShort)
{
    Start();
    ASSERT_TRUE(Watching());
    Run("silence 60");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = Clock::now();
    Engine->Stop();
    const double stop = MsSince(t0);
    std::printf("[ figures ] Stop with a silent controller: %.0f ms\n", stop);
    EXPECT_LE(stop, 400.0);
    Run("faults clear");
    Ctl("silence 0");
}
