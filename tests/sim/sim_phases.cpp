// The controller's phases: watching, service, relaying, learn, and the start phases.
#include "sim_fixture.h"

using namespace kivtest;
using namespace kiv;

namespace {

class SimPhases : public SimTest {};

}  // namespace

TEST_F(SimPhases, ServiceModeEntersAndLeavesTheServicePhase)
{
    StartSim();
    Login();
    EnterService();
    EXPECT_EQ(Val(ReadStatus().Phase), phService);
    EnterService();  // once more: still in service
    EXPECT_EQ(Val(ReadStatus().Phase), phService);
    // What was written and not stored is dropped on leaving.
    TNetConfig cfg = Ctrl->StoredConfig();
    cfg.Rings = 3;
    AskOk(ccWriteHeader, Bytes(&cfg, 64), 0);
    AskOk(ccServiceMode, {0}, 0);
    EXPECT_EQ(Val(ReadStatus().Phase), phWatching);
    EnterService();
    AskOk(ccStoreConfig, {}, 0);
    EXPECT_EQ(Ctrl->StoredConfig().Rings, 8);
}

TEST_F(SimPhases, ARelayedBoardOwnsTheLinkUntilItIsGivenBack)
{
    StartSim();
    Login();
    const TNetConfig cfg = Ctrl->StoredConfig();
    const TSerialNumber board = cfg.Devices[1].SerialNumber;
    AskOk(ccRelay, Serial8(1, board), 0);
    EXPECT_EQ(Val(ReadStatus().Phase), phRelaying);

    // Requests for the board pass through; the simulated board echoes them.
    auto echoed = AskOk(ccReadDevice, {0}, 1);
    EXPECT_EQ(echoed.Data[0], 0);
    EXPECT_EQ(Ctrl->Counters().Relayed, 1u);

    // Giving back another board's relay, or "none", changes nothing.
    AskOk(ccRelay, Serial8(0, cfg.Devices[2].SerialNumber), 0);
    AskOk(ccRelay, Serial8(0, TSerialNumber{}), 0);
    EXPECT_EQ(Val(ReadStatus().Phase), phRelaying);
    AskOk(ccRelay, Serial8(0, board), 0);
    EXPECT_EQ(Val(ReadStatus().Phase), phWatching);
    AskOk(ccReadDevice, {0}, 21);
}

TEST_F(SimPhases, AForcedAcquisitionLearnsTheBusAndClearsTheOutputs)
{
    StartSim();
    Login();
    ASSERT_EQ(Ctl("unit 3 absent"), "OK\n");
    AskOk(ccForceAcquisition, {}, 0);
    EXPECT_EQ(Val(ReadStatus().Phase), kivsim::ccPhaseLearn);
    ASSERT_TRUE(WaitFor([&] { return Val(ReadStatus().Phase) == phWatching; }));

    const TNetConfig cfg = Ctrl->StoredConfig();
    EXPECT_EQ(Val(cfg.NumOfDevices), 5) << "the absent board was not found";
    EXPECT_EQ(FixedText(cfg.Devices[0].Name, 11), "") << "names go with the old configuration";
    for (int k = 0; k < MaxRelays; ++k)
        ASSERT_TRUE(cfg.Relays[k].IsFree()) << k;
    EXPECT_EQ(FixedText(cfg.Password, 11), "708219") << "the header stays";
    EXPECT_EQ(Ctrl->History().back()[7], kivsim::HistLearnType);
}

TEST_F(SimPhases, PowerOnPassesThroughInitAndLearn)
{
    Opt.BootSeconds = 0.4;
    TSimController c(Opt);
    EXPECT_EQ(c.Phase(), kivsim::ccPhaseInit);
    ASSERT_TRUE(WaitFor([&] {
        c.Tick();
        return c.Phase() == kivsim::ccPhaseLearn;
    }));
    ASSERT_TRUE(WaitFor([&] {
        c.Tick();
        return c.Phase() == phWatching;
    }));
}

// The engine may find the controller relaying or in service when it connects.
TEST_F(SimPhases, StartPhasesAreLeftTheWayTheEngineLeavesThem)
{
    struct Case {
        int StartPhase;
        uint8_t Cmd;
        std::function<std::vector<uint8_t>(TSimController&)> Data;
    };
    const Case cases[] = {
        {2, ccRelay, [](TSimController& c) { return Serial8(0, c.Serial()); }},
        {4, ccServiceMode, [](TSimController&) { return std::vector<uint8_t>{0}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.StartPhase);
        TempDir dir;
        Opt = FastOptions(dir.Path);
        Opt.StartPhase = c.StartPhase;
        StartSim();
        EXPECT_EQ(Val(ReadStatus().Phase), c.StartPhase);
        // The engine sends SetOnline(1) and Relay(0, none) before the log-on.
        AskOk(ccSetOnline, {1}, 1);
        AskOk(ccRelay, Serial8(0, TSerialNumber{}), 0);
        EXPECT_EQ(Val(ReadStatus().Phase), c.StartPhase);
        Login();
        AskOk(c.Cmd, c.Data(*Ctrl), 0);
        EXPECT_EQ(Val(ReadStatus().Phase), phWatching);
        kciDeleteConnection();
        StopSim();
    }
}
