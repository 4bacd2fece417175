// The program's own engine thread against the simulator: it connects, logs
// on, learns, watches and takes the events, whatever phase it finds.
#include "sim_fixture.h"

#include "TKivNetController.h"

using namespace kivtest;
using namespace kiv;

namespace {

class SimEngine : public SimTest {
protected:
    void TearDown() override
    {
        Engine.reset();  // its destructor deletes the connection
        SimTest::TearDown();
    }
    void StartEngine()
    {
        Ctrl = std::make_unique<TSimController>(Opt);
        Key = LibraryKey();
        Server = std::make_unique<TSimServer>(*Ctrl, Key);
        Port = Server->ListenTcp(0, false);
        Server->Start();
        Engine = std::make_unique<TKivNetController>(NetParams(lkTcp, "127.0.0.1", Port));
        Engine->SetPassword("708219");
    }
    bool SawRequest(const std::string& text)
    {
        for (const auto& r : Ctrl->Requests())
            if ((kivsim::CommandText(r.Cmd) + " " + r.Fields).find(text) != std::string::npos)
                return true;
        return false;
    }
    std::unique_ptr<TKivNetController> Engine;
};

}  // namespace

// The engine runs on its own thread, so each check polls with WaitFor; 15 s instead of the default
// 5 s leaves room to connect, log on and learn the configuration, and a failure prints the state
// it stopped in.
TEST_F(SimEngine, LearnsTheNetworkAndTakesEventsAndChanges)
{
    StartEngine();
    ASSERT_TRUE(WaitFor([&] { return Engine->IsWatching(); }, 15000)) << "state " << int(Engine->GetState());
    EXPECT_EQ(Engine->GetFirmwareVersion(), 0x03000701u);
    EXPECT_EQ(Engine->GetControllerSerial(), Ctrl->Serial());
    // Learned byte for byte: header, the devices in use, every output.
    const TNetConfig stored = Ctrl->StoredConfig();
    const TNetConfig& learned = Engine->GetConfig();
    // The header is 64 bytes and each device in use adds 21, so with 3 devices 64 + 63 = 127 bytes
    // are compared; Val copies the packed count first.
    EXPECT_EQ(std::memcmp(&learned, &stored, 64 + 21 * Val(stored.NumOfDevices)), 0);
    EXPECT_EQ(std::memcmp(learned.Relays, stored.Relays, sizeof stored.Relays), 0);

    ASSERT_EQ(Ctl("event alarm 1 line=2"), "OK\n");
    ASSERT_EQ(Ctl("event tamper 3"), "OK\n");
    ASSERT_EQ(Ctl("weather 4 rain"), "OK\n");
    std::vector<TSignalEvent> events;
    // Events reach the engine asynchronously, so each poll drains whatever it has popped; only the
    // alarm and the tamper come this way, while the weather report arrives through the change
    // queue below.
    ASSERT_TRUE(WaitFor([&] {
        TSignalEvent ev;
        while (Engine->PopEvent(ev))
            events.push_back(ev);
        return events.size() >= 2;
    }));
    EXPECT_EQ(events[0].Kind(), KindAlarm);
    EXPECT_EQ(events[1].Kind(), KindTamper);
    TChangesMsg change{};
    ASSERT_TRUE(WaitFor([&] { return Engine->PopChange(change); }));
    EXPECT_EQ(Val(change.MsgKind), TChangesMsg::KindWeather);
    // The engine has acknowledged both events, so the controller's queue is empty.
    EXPECT_EQ(Ctrl->PendingEvents(), 0u);
    ASSERT_TRUE(WaitFor([&] { return Val(Engine->UnitStatus(1).AlarmBits) == 0x4; })) << "the unit poll follows";
}

TEST_F(SimEngine, FindsItInServiceAndTakesItOut)
{
    // In this start phase the engine is expected to send a ServiceMode request with enter=0 before
    // it reaches watching.
    Opt.StartPhase = 4;
    StartEngine();
    ASSERT_TRUE(WaitFor([&] { return Engine->IsWatching(); }, 15000)) << "state " << int(Engine->GetState());
    EXPECT_TRUE(SawRequest("ServiceMode enter=0"));
}

TEST_F(SimEngine, FindsItRelayingAndGivesTheRelayBack)
{
    // Here the engine must give back the relay held for the controller's own serial, formatted as
    // in the request text.
    Opt.StartPhase = 2;
    StartEngine();
    ASSERT_TRUE(WaitFor([&] { return Engine->IsWatching(); }, 15000)) << "state " << int(Engine->GetState());
    EXPECT_TRUE(SawRequest("Relay take=0 unit=" + FormatSerialNumber(Ctrl->Serial())));
}

TEST_F(SimEngine, AnAcquisitionEndsInTheWatchingPhase)
{
    // A short learning time lets Acquire return inside the test, after which the controller is
    // back in the watching phase.
    Opt.LearnSeconds = 0.5;
    StartEngine();
    ASSERT_TRUE(WaitFor([&] { return Engine->IsWatching(); }, 15000));
    EXPECT_TRUE(Engine->Acquire());
    EXPECT_TRUE(SawRequest("ForceAcquisition"));
    EXPECT_EQ(Ctrl->Phase(), phWatching);
}
