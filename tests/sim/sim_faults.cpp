// Each fault mode, seen from the link library: what its log shows and how
// its retries get through.
#include "sim_fixture.h"

#include <cstdio>

using namespace kivtest;
using namespace kiv;
using kivsim::TFaultMode;

namespace {

// Adds a link log whose file name carries the process id, so test processes running side by side
// each write their own file.
class SimFaults : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        LogPath = std::string(::testing::TempDir()) + "kivsim_faults_" + std::to_string(getpid()) + ".txt";
    }
    void TearDown() override
    {
        // Logging is switched off before the file is removed, so the library no longer writes to
        // it.
        kciSetLog(nullptr, 0);
        std::remove(LogPath.c_str());
        SimTest::TearDown();
    }
    void AddFault(const std::string& text)
    {
        // ASSERT inside a void helper ends only the helper; the control line must answer exactly
        // "OK\n".
        ASSERT_EQ(Ctl("fault " + text), "OK\n");
    }
    // Link log lines written while fn ran.
    std::vector<std::string> Logged(const std::function<void()>& fn)
    {
        // Logging is on only while fn runs and is off again before the file is read, so only this
        // call's link lines are counted.
        kciSetLog(LogPath.c_str(), 15);
        fn();
        kciSetLog(nullptr, 0);
        return ReadCrlfLines(LogPath);
    }
    static int Count(const std::vector<std::string>& lines, const std::string& text)
    {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    // Counts every request of that code that the controller received, retries included.
    uint64_t Requests(uint8_t cmd) { return Ctrl->Counters().PerCommand[cmd]; }

    std::string LogPath;
};

// One case per fault mode: the spec text, the counter it must raise, how many attempts the
// controller sees and the log text for the spoiled answer.
struct FaultCase {
    const char* Text;
    TFaultMode Mode;
    int Attempts;          // requests the controller saw
    const char* LogLine;   // what the link says about the spoiled answer
};

}  // namespace

// One spoiled answer each: the link's retry (same sequence bits) gets through.
TEST_F(SimFaults, EachSpoiledAnswerIsSeenByTheLinkAndRetried)
{
    // Each spoiled answer costs one retry, so the controller sees 2 attempts; a split answer still
    // arrives whole within the timeout, so it takes one attempt and is logged as ok. A 3000 ms
    // delay is longer than the 400 ms timeout, so it shows up as a timeout.
    const FaultCase cases[] = {
        {"drop", TFaultMode::Drop, 2, "TKivLink::Send Timeout"},
        {"delay ms=3000", TFaultMode::Delay, 2, "TKivLink::Send Timeout"},
        {"corrupt", TFaultMode::Corrupt, 2, "TKivLink::Send Timeout"},
        {"oldseq", TFaultMode::OldSeq, 2, "TKivLink::Send bad msc"},
        {"othercode", TFaultMode::OtherCode, 2, "TKivLink::Send Unknow"},
        {"split ms=30", TFaultMode::Split, 1, "TKivLink::Send ok"},
    };
    StartSim();
    Login();
    kciSetTxTimeout(400);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const uint64_t before = Requests(ccReadStatus);
        // cmd=0x40 limits the fault to the status request that the case sends next.
        AddFault(std::string(c.Text) + " cmd=0x40");
        std::optional<SLinkMsg> answer;
        auto lines = Logged([&] { answer = Ask(ccReadStatus); });
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->Len, 55);
        // Measured against the count taken before the fault was added, so requests from earlier
        // cases do not count.
        EXPECT_EQ(Requests(ccReadStatus) - before, uint64_t(c.Attempts));
        EXPECT_GE(Count(lines, c.LogLine), 1);
        EXPECT_EQ(Ctrl->Counters().Faults[c.Mode], 1u);
    }
}

TEST_F(SimFaults, AResetConnectionIsConnectedAgainByTheNextAttempt)
{
    StartSim();
    Login();
    kciSetTxTimeout(400);
    // The reset closes the socket; the link's next attempt opens a second connection, which the
    // Connections counter shows as 2.
    AddFault("reset cmd=0x40");
    auto a = Ask(ccReadStatus);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->Len, 55);
    EXPECT_EQ(Ctrl->Counters().Connections, 2u);
    EXPECT_EQ(Ctrl->Counters().Faults[TFaultMode::Reset], 1u);
}

TEST_F(SimFaults, OnEncipheredTcpACorruptFrameIsRefusedAndRetried)
{
    StartSim(lkBfTcp);
    Login();
    kciSetTxTimeout(300);  // one attempt on enciphered TCP
    AddFault("corrupt cmd=0x40");
    // The codec refuses the corrupted frame and, with time for only one attempt, the request
    // fails; the fault is then spent.
    EXPECT_FALSE(Ask(ccReadStatus).has_value());
    EXPECT_TRUE(Ask(ccReadStatus).has_value()) << "the next exchange is clean";
}

TEST_F(SimFaults, SilenceAnswersNothingUntilItEnds)
{
    StartSim();
    Login();
    kciSetTxTimeout(40);
    // The 40 ms timeout makes the unanswered request fail quickly.
    ASSERT_EQ(Ctl("silence 30"), "OK\n");
    EXPECT_FALSE(Ask(ccReadStatus).has_value());
    EXPECT_FALSE(Ctrl->Answering());
    ASSERT_EQ(Ctl("faults clear"), "OK\n");  // ends the silence too
    kciSetTxTimeout(1000);
    EXPECT_TRUE(Ask(ccReadStatus).has_value());

    // The same as a fault that a request sets off.
    AddFault("silence secs=30 cmd=0x22");
    kciSetTxTimeout(40);
    EXPECT_FALSE(Ask(ccReadVersion).has_value());
    EXPECT_FALSE(Ask(ccReadStatus).has_value());
    EXPECT_EQ(Ctrl->Counters().Faults[TFaultMode::Silence], 1u);
}

TEST_F(SimFaults, ARestartLogsEveryLinkOff)
{
    StartSim();
    Login();
    AddFault("restart secs=0.3 cmd=0x5D");
    kciSetTxTimeout(40);
    // The request that sets off the restart gets no answer.
    EXPECT_FALSE(Ask(ccReadDevice, {0}).has_value());
    ASSERT_TRUE(WaitFor([&] { return Ctrl->Answering(); }));
    kciSetTxTimeout(1000);
    EXPECT_EQ(Val(ReadStatus().Phase), phWatching);
    kciSetTxTimeout(40);
    EXPECT_FALSE(Ask(ccReadDevice, {0}).has_value()) << "logged off by the restart";
    kciSetTxTimeout(1000);
    Login();
    // After logging on again, device 0 returns its 21-byte record.
    AskOk(ccReadDevice, {0}, 21);
    EXPECT_EQ(Ctrl->Counters().Restarts, 1u);
}

TEST_F(SimFaults, CountAfterAndProbabilityChooseTheAnswers)
{
    StartSim();
    Login();
    // First wait 300 ms: a clean answer that came late would be asked again
    // and shift which requests the fault counts.
    kciSetTxTimeout(600);
    // Let two status answers through, then drop the next three; others untouched.
    AddFault("drop cmd=0x40 after=2 count=3");
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(Ask(ccReadStatus).has_value());
    const uint64_t before = Requests(ccReadStatus);
    // The fault drops three attempts of this request, so the controller counts 4 requests for one
    // Ask.
    ASSERT_TRUE(Ask(ccReadStatus).has_value()) << "the fourth attempt gets through";
    EXPECT_EQ(Requests(ccReadStatus) - before, 4u);
    // The version request falls outside the fault's cmd and is answered normally.
    AskOk(ccReadVersion, {}, 4);
    EXPECT_EQ(Ctrl->Counters().Faults[TFaultMode::Drop], 3u);
    EXPECT_NE(Ctl("faults").find("(used up)"), std::string::npos);

    ASSERT_EQ(Ctl("faults clear"), "OK\n");
    // With prob=0 the fault never fires, so the drop counter stays at 3.
    AddFault("drop prob=0 count=0");
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(Ask(ccReadStatus).has_value());
    EXPECT_EQ(Ctrl->Counters().Faults[TFaultMode::Drop], 3u);
}

TEST_F(SimFaults, FaultsGivenAtStartApply)
{
    kivsim::TFaultSpec f;
    std::string error;
    ASSERT_TRUE(kivsim::ParseFault("othercode cmd=0x22", f, error)) << error;
    // Faults in the options are active from the start, with no control line needed.
    Opt.Faults = {f};
    StartSim();
    kciSetTxTimeout(100);
    auto lines = Logged([&] { EXPECT_TRUE(Ask(ccReadVersion).has_value()); });
    EXPECT_EQ(Count(lines, "TKivLink::Send Unknow"), 1);
}

TEST(SimFaultSpecs, BadSpecsAreRefusedWithAReason)
{
    // Empty text, an unknown mode, a negative count, a non-numeric ms, a cmd beyond one byte, a
    // probability above 1 and an unknown key must each fail with a non-empty reason.
    const char* bad[] = {"", "explode", "drop count=-1", "delay ms=x", "drop cmd=0x100", "drop prob=2", "drop colour=1"};
    for (const char* text : bad) {
        kivsim::TFaultSpec f;
        std::string error;
        EXPECT_FALSE(kivsim::ParseFault(text, f, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    kivsim::TFaultSpec f;
    std::string error;
    // Commas work as separators, and cmd takes hexadecimal.
    ASSERT_TRUE(kivsim::ParseFault("split,ms=20,count=0,cmd=0x9D", f, error));
    EXPECT_EQ(f.Mode, TFaultMode::Split);
    EXPECT_EQ(f.Ms, 20);
    EXPECT_EQ(f.Count, 0);
    EXPECT_EQ(f.Cmd, 0x9D);
}
