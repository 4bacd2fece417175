// The event and change-message hand-shakes, and unit status that follows the events.
#include "sim_fixture.h"

using namespace kivtest;
using namespace kiv;

namespace {

// Each test starts with the simulator running and the library logged on.
class SimHandshakes : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        StartSim();
        Login();
    }
    // Event records are 15 bytes and change messages 25; each is copied out of the answer by
    // Record.
    TSignalEvent ReadEvent() { return Record<TSignalEvent>(AskOk(ccReadEvent, {}, 15)); }
    TChangesMsg ReadChange() { return Record<TChangesMsg>(AskOk(ccReadChange, {}, 25)); }
};

}  // namespace

TEST_F(SimHandshakes, AnEventLeavesTheQueueOnlyAtItsOwnAcknowledgement)
{
    ASSERT_EQ(Ctl("event alarm 1 line=2 level=3"), "OK\n");
    ASSERT_EQ(Ctl("event tamper 2"), "OK\n");
    EXPECT_EQ(ReadStatus().EventFlag, FlagWaiting);

    const TSignalEvent first = ReadEvent();
    // An event for unit 1 carries the serial number of the first stored device.
    EXPECT_EQ(first.SerialNumber, Ctrl->StoredConfig().Devices[0].SerialNumber);
    EXPECT_EQ(first.Line, 2);
    EXPECT_EQ(first.Kind(), KindAlarm);
    EXPECT_EQ(first.Level(), 3);
    // Reading the event moves the flag from waiting to read; it stays there until the
    // acknowledgement.
    EXPECT_EQ(ReadStatus().EventFlag, FlagRead);
    // Reading again before the acknowledgement gives the same event.
    auto again = ReadEvent();
    EXPECT_EQ(std::memcmp(&again, &first, 15), 0);

    // Another record is refused and the event stays.
    TSignalEvent other = first;
    other.Line = 3;
    // A refused acknowledgement is answered with one byte holding the reason, whereas an accepted
    // one has no data.
    EXPECT_EQ(AskOk(ccAckEvent, Bytes(&other, 15), 1).Data[0], kivsim::RefHandshake);
    EXPECT_EQ(ReadStatus().EventFlag, FlagRead);
    EXPECT_EQ(Ctrl->PendingEvents(), 2u);

    AskOk(ccAckEvent, Bytes(&first, 15), 0);
    EXPECT_EQ(Ctrl->PendingEvents(), 1u);
    EXPECT_EQ(ReadStatus().EventFlag, FlagWaiting) << "the second event waits";
    // The same acknowledgement once more (its answer was lost) takes nothing away.
    AskOk(ccAckEvent, Bytes(&first, 15), 0);
    EXPECT_EQ(Ctrl->PendingEvents(), 1u);

    const TSignalEvent second = ReadEvent();
    EXPECT_EQ(second.Kind(), KindTamper);
    EXPECT_EQ(second.Line, 0);
    AskOk(ccAckEvent, Bytes(&second, 15), 0);
    // Once the queue is empty, the flag is 0.
    EXPECT_EQ(ReadStatus().EventFlag, 0);
    EXPECT_EQ(Ctrl->Counters().EventsDelivered, 2u);
}

TEST_F(SimHandshakes, UnitStatusFollowsTheEvents)
{
    struct Step {
        const char* Command;
        int Unit;
        uint32_t Alarm, Tamper, Fault;
    };
    const Step steps[] = {
        {"event alarm 1 line=2", 1, 0x4, 0, 0},
        {"event alarm 1 line=4", 1, 0x14, 0, 0},
        {"event tamper 1", 1, 0x14, 0x1, 0},
        {"event fault 1 line=1", 1, 0x14, 0x1, 0x2},
        {"event alarm-restore 1 line=2", 1, 0x10, 0x1, 0x2},
        {"event tamper-restore 1", 1, 0x10, 0, 0x2},
        {"event fault 0", 0, 0, 0, 0x1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.Command);
        ASSERT_EQ(Ctl(s.Command), "OK\n");
        auto u = Record<TUnitStatus>(AskOk(ccReadUnitStatus, {uint8_t(s.Unit)}, 44));
        EXPECT_EQ(Val(u.AlarmBits), s.Alarm);
        EXPECT_EQ(Val(u.TamperBits), s.Tamper);
        EXPECT_EQ(Val(u.FaultBits), s.Fault);
    }
    // RefreshSignals reports every active signal again.
    const size_t before = Ctrl->PendingEvents();
    AskOk(ccRefreshSignals, {}, 0);
    EXPECT_EQ(Ctrl->PendingEvents(), before + 3) << "alarm line 4, fault line 1, controller fault";
    // A board that stops answering is absent.
    ASSERT_EQ(Ctl("unit 2 absent"), "OK\n");
    EXPECT_EQ(Record<TUnitStatus>(AskOk(ccReadUnitStatus, {2}, 44)).Present, 0);
}

// Noise on unit 3 makes both its good and error frame counters grow; unit 1 has no noise and still
// counts good frames.
TEST_F(SimHandshakes, FrameCountersGrowAfter3070)
{
    ASSERT_EQ(Ctl("noise 3 0.5"), "OK\n");
    EXPECT_TRUE(WaitFor([&] {
        auto u = Record<TUnitStatus>(AskOk(ccReadUnitStatus, {3}, 44));
        return u.GoodCount > 0 && u.ErrorCount > 0;
    }));
    auto clean = Record<TUnitStatus>(AskOk(ccReadUnitStatus, {1}, 44));
    EXPECT_GT(Val(clean.GoodCount), 0u);
}

TEST_F(SimHandshakes, ChangeMessagesHaveTheirOwnHandshake)
{
    ASSERT_EQ(Ctl("weather 4 rain+wind"), "OK\n");  // device 3 is the weather station
    // The 7-byte answer comes back and a security-level change is queued behind the weather
    // report.
    AskOk(ccSetSecurityLevel, {0x01, 0, 254, 3, 0, 0, 0}, 7);
    EXPECT_EQ(ReadStatus().ChangeFlag, FlagWaiting);

    const TChangesMsg weather = ReadChange();
    EXPECT_EQ(Val(weather.MsgKind), TChangesMsg::KindWeather);
    EXPECT_EQ(Val(weather.Unit), 4);
    // Rain and wind together give the flag value 3.
    EXPECT_EQ(weather.AtmFlags, 3);
    EXPECT_EQ(ReadStatus().ChangeFlag, FlagRead);
    TChangesMsg wrong = weather;
    wrong.AtmFlags = 1;
    // An acknowledgement whose flags differ is refused, and the weather message stays at the head
    // of the queue.
    EXPECT_EQ(AskOk(ccAckChange, Bytes(&wrong, 25), 1).Data[0], kivsim::RefHandshake);
    AskOk(ccAckChange, Bytes(&weather, 25), 0);
    EXPECT_EQ(ReadStatus().ChangeFlag, FlagWaiting);

    const TChangesMsg level = ReadChange();
    EXPECT_EQ(Val(level.MsgKind), TChangesMsg::KindSecurityLevel);
    EXPECT_EQ(Val(level.Unit), 0);
    EXPECT_EQ(level.LevelValue, 3);
    AskOk(ccAckChange, Bytes(&level, 25), 0);
    EXPECT_EQ(ReadStatus().ChangeFlag, 0);
    // With nothing queued, a read still returns 25 bytes, with MsgKind 0.
    EXPECT_EQ(Val(ReadChange().MsgKind), 0) << "no message left";
}

TEST_F(SimHandshakes, BeforeVersion3031ThereAreNoChangeMessages)
{
    // A fresh state directory is needed because the version is kept with the stored state, as the
    // firmware test shows.
    kciDeleteConnection();
    StopSim();
    TempDir other;
    Opt = FastOptions(other.Path);
    Opt.Version = 0x03000300;
    StartSim();
    Login();
    ASSERT_EQ(Ctl("level 2").substr(0, 2), "OK");
    EXPECT_EQ(ReadStatus().ChangeFlag, 0);
    EXPECT_EQ(Ctrl->PendingChanges(), 0u);
    // The older version does not answer the request at all, so a short timeout lets it fail
    // quickly, and the controller counts it as unknown.
    kciSetTxTimeout(40);
    EXPECT_FALSE(Ask(ccReadChange).has_value()) << "3.0.3.0 does not know the request";
    EXPECT_GT(Ctrl->Counters().Unknown, 0u);
}

TEST_F(SimHandshakes, RandomEventsKeepTheHandshakeConsistent)
{
    // Random events come in until at least 20 are queued, and then generation stops so that the
    // drain can finish.
    ASSERT_EQ(Ctl("rate 200"), "OK\n");
    ASSERT_TRUE(WaitFor([&] { return Ctrl->PendingEvents() >= 20; }));
    ASSERT_EQ(Ctl("rate 0"), "OK\n");
    // Drain as the engine does: read, see flag 3, acknowledge.
    int taken = 0;
    // The bound of 2000 stops the loop if the flag never leaves waiting.
    while (ReadStatus().EventFlag == FlagWaiting && taken < 2000) {
        const TSignalEvent ev = ReadEvent();
        ASSERT_TRUE(ev.IsEvent());
        ASSERT_EQ(ReadStatus().EventFlag, FlagRead);
        AskOk(ccAckEvent, Bytes(&ev, 15), 0);
        ++taken;
    }
    EXPECT_EQ(Ctrl->PendingEvents(), 0u);
    // Each event is delivered exactly once, and none are lost while the queue fills.
    EXPECT_EQ(static_cast<uint64_t>(taken), Ctrl->Counters().EventsDelivered);
    EXPECT_EQ(Ctrl->Counters().EventsLost, 0u);
}
