// The modem thread and the modem device against a fake AT modem on a
// pseudo-terminal. The modem's pauses are shortened (TModemTiming); the
// real ones are exercised through the kci interface.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "LinkLog.h"
#include "TKivComCodec.h"
#include "TKivLink.h"
#include "TKivModemDevice.h"
#include "TModem.h"
#include "TSerialLine.h"
#include "modem_fake.h"
#include "serial_pty.h"

using kiv::TKivModemDevice;
using kivtest::DialAnswer;
using kivtest::FakeModem;
using kivtest::PortMapScope;

namespace {

using kivtest::Clock;
using kivtest::MsSince;
using kivtest::Slack;

// Shortens the escape and hang-up pauses to tens of milliseconds, so the several escape and
// hang-up rounds these tests provoke finish quickly.
kiv::TModemTiming Quick()
{
    kiv::TModemTiming t;
    t.EscapePauseMs = 20;
    t.EscapeGuardMs = 40;
    t.HangUpPauseMs = 30;
    return t;
}

// Use 1 dials (tone, or pulse when Pulse is 1), Use 2 answers an incoming call, and 0 and 3 end
// without a connection, as the outcome cases show; ConnectWait is in seconds, 10 being logged as a
// wait of 10000 ms.
struct ModemSetup {
    uint8_t Use = 1;
    uint8_t Pulse = 0;
    std::string Init = "ATZ";
    std::string Phone = "5551234";
    uint8_t ConnectWait = 10;
};

SLinkParams ModemParams(int com, const ModemSetup& s)
{
    SLinkParams p = kivtest::SerialParams(lkModem, com);
    p.ModemUse = s.Use;
    p.PulseDial = s.Pulse;
    p.ConnectWait = s.ConnectWait;
    // snprintf cuts the text to the field's size and always ends it with a NUL.
    std::snprintf(p.PhoneNumber, sizeof p.PhoneNumber, "%s", s.Phone.c_str());
    std::snprintf(p.InitString, sizeof p.InitString, "%s", s.Init.c_str());
    return p;
}

// Until the call is up or the thread has given up; false when neither came.
bool WaitOutcome(TKivModemDevice& dev, int timeoutMs)
{
    const auto start = Clock::now();
    while (MsSince(start) < timeoutMs) {
        // Either outcome ends the wait, so callers still check IsConnected to tell a call that
        // came up from one that failed.
        if (dev.IsConnected() || dev.ModemThread().HasEnded())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The dialogue's commands, without the hang-ups around it.
std::vector<std::string> DialogueCommands(FakeModem& modem)
{
    std::vector<std::string> out;
    // Removes every "+++" escape and every command starting with ATH, since hang-ups come both
    // before and after the dialogue.
    for (const auto& c : modem.Commands())
        if (c != "+++" && c.rfind("ATH", 0) != 0)
            out.push_back(c);
    return out;
}

std::string ReadFor(kiv::TKivDev& dev, size_t count, int timeoutMs)
{
    std::string got;
    const auto start = Clock::now();
    // Read may return zero or a negative count while nothing arrives; those add nothing, and one
    // call can add up to 256 bytes, so the result may be longer than count.
    while (got.size() < count && MsSince(start) < timeoutMs) {
        uint8_t buf[256];
        const int n = dev.Read(buf, sizeof buf);
        got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n > 0 ? n : 0));
    }
    return got;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The library's log, started for one test and read back as lines.
class LogCapture {
public:
    explicit LogCapture(int level = 15)
    {
        kiv::StartLog(Path.c_str(), level);
    }
    ~LogCapture()
    {
        kiv::StopLog();
        std::remove(Path.c_str());
    }
    std::vector<std::string> Lines()
    {
        kiv::StopLog();
        std::ifstream in(Path, std::ios::binary);
        std::vector<std::string> lines;
        // getline splits at LF, so each line keeps its trailing CR; Has and InOrder search inside
        // lines, where that CR does no harm.
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string Path = ::testing::TempDir() + "kiv_modem_" + std::to_string(getpid()) + ".txt";
};

bool Has(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// True when the texts appear in this order (each on a later line than the one before).
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts)
{
    // Greedy scan: each text must be found on a line after the one that matched the text before,
    // so a text listed twice, like "Modem CLOSE", needs two separate lines.
    size_t at = 0;
    for (const auto& t : texts) {
        while (at < lines.size() && lines[at].find(t) == std::string::npos)
            ++at;
        if (at == lines.size())
            return false;
        ++at;
    }
    return true;
}

// One fake modem reached as a COM port of its own.
struct Rig {
    // Maps the COM number to the fake modem's pseudo-terminal, so a device opened on Com reaches
    // this modem.
    explicit Rig(PortMapScope& ports, int com) : Com(com) { ports.Map(com, Modem.Path()); }
    std::unique_ptr<TKivModemDevice> Open(const ModemSetup& setup = {}, const kiv::TModemTiming& timing = Quick())
    {
        // Constructing the device starts its modem thread, which begins the hang-up and dialogue
        // at once.
        return std::make_unique<TKivModemDevice>(ModemParams(Com, setup), timing);
    }
    // A device whose call is up.
    std::unique_ptr<TKivModemDevice> Connected(const kiv::TModemTiming& timing = Quick())
    {
        auto dev = Open({}, timing);
        EXPECT_TRUE(WaitOutcome(*dev, 5000));
        EXPECT_TRUE(dev->IsConnected());
        return dev;
    }
    int Com;
    FakeModem Modem;
};

class ModemTest : public ::testing::Test {
protected:
    // Holds the COM-to-terminal mappings the rigs of a test add.
    PortMapScope Ports;
};

}  // namespace

TEST(ModemTexts, FailureAnswersAreFoundAnywhereInTheText)
{
    // Matching is by substring and case-sensitive: "ABORTED" and "xxBUSYxx" match, lower-case
    // "error" and the split "BUS Y" do not.
    for (const char* text : {"ABORT", "\nNO CARRIER", "LINE BUSY", "ABORTED", "ERROR 3", "xxBUSYxx"})
        EXPECT_TRUE(kiv::TModem::HoldsFailureAnswer(text)) << text;
    for (const char* text : {"OK", "CONNECT 9600", "NO CARRIE", "BUS Y", "error"})
        EXPECT_FALSE(kiv::TModem::HoldsFailureAnswer(text)) << text;
    // Control characters such as CR, LF and 0x01 are dropped, while spaces and 0x7F stay.
    EXPECT_EQ(kiv::TModem::Printable("\r\nOK\x01 \x7f\r"), "OK \x7f");
}

TEST(ModemDevice, OtherKindsAreRefused)
{
    for (uint8_t kind : {0, 1, 3, 5}) {
        std::string error;
        try {
            // Kinds 0, 1, 3 and 5 are not lkModem; the constructor must throw, and a missing throw
            // leaves error empty so the check below fails.
            TKivModemDevice dev(kivtest::SerialParams(kind, 1));
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error.rfind("Invalid Device - ", 0), 0u) << int(kind);
    }
}

// Every way the dialogue can go, each on a modem of its own, run side by side.
TEST_F(ModemTest, DialogueOutcomes)
{
    struct Case {
        const char* Name;
        ModemSetup Setup;
        DialAnswer Answer = DialAnswer::Connect;
        std::string ConnectText = "CONNECT 9600";
        bool InitOk = true;
        bool Connects;
        std::vector<std::string> Commands;  // the dialogue as the modem saw it
        int MinMs = 0;                      // until the outcome
        int MaxMs = 4000;
    };
    // Fields in order: name, setup, fake answer, connect text, whether init gets OK, expected
    // connection, dialogue commands, then the least and most milliseconds to an outcome; "no
    // answer" waits its ConnectWait of 1 s and "init not answered" its 1000 ms init wait, hence
    // the 1000 ms minimum.
    const std::vector<Case> cases = {
        {"tone dial", {}, DialAnswer::Connect, "CONNECT 9600", true, true, {"ATZ", "ATDT5551234"}},
        {"pulse dial", {1, 1}, DialAnswer::Connect, "CONNECT 9600", true, true, {"ATZ", "ATDP5551234"}},
        {"answer a call", {2, 0, "ATS0=0"}, DialAnswer::Connect, "CONNECT 9600", true, true, {"ATS0=0", "ATA"}},
        {"empty init string", {1, 0, ""}, DialAnswer::Connect, "CONNECT 9600", true, true, {"ATDT5551234"}},
        {"connect with a speed", {}, DialAnswer::Connect, "CONNECT 115200/ARQ/V42", true, true, {"ATZ", "ATDT5551234"}},
        {"connected", {}, DialAnswer::Connect, "CONNECTED", true, true, {"ATZ", "ATDT5551234"}},
        {"modem use 0", {0}, DialAnswer::Connect, "CONNECT", true, false, {}},
        {"modem use 3", {3}, DialAnswer::Connect, "CONNECT", true, false, {"ATZ"}},
        {"no carrier", {1, 0, "ATZ", "5551234", 30}, DialAnswer::NoCarrier, "", true, false, {"ATZ", "ATDT5551234"}},
        {"busy", {1, 0, "ATZ", "5551234", 30}, DialAnswer::Busy, "", true, false, {"ATZ", "ATDT5551234"}},
        {"no answer", {1, 0, "ATZ", "5551234", 1}, DialAnswer::Silent, "", true, false, {"ATZ", "ATDT5551234"},
         1000, 4000},
        {"init not answered", {}, DialAnswer::Connect, "CONNECT", false, false, {"ATZ"}, 1000, 4000},
    };
    std::vector<std::unique_ptr<Rig>> rigs;
    std::vector<std::unique_ptr<TKivModemDevice>> devs;
    std::vector<Clock::time_point> starts;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each case gets its own port, 300 plus its index, so all twelve dialogues run at the same
        // time.
        rigs.push_back(std::make_unique<Rig>(Ports, 300 + static_cast<int>(i)));
        rigs[i]->Modem.SetDialAnswer(cases[i].Answer);
        rigs[i]->Modem.SetConnectText(cases[i].ConnectText);
        rigs[i]->Modem.SetInitOk(cases[i].InitOk);
    }
    // All modems are configured first; each start time is taken just before its device is built,
    // since building starts the dialogue.
    for (size_t i = 0; i < cases.size(); ++i) {
        starts.push_back(Clock::now());
        devs.push_back(rigs[i]->Open(cases[i].Setup));
    }
    std::vector<int64_t> took(cases.size(), -1);
    const auto start = Clock::now();
    // Polls every 5 ms and records each case's first outcome only once; the loop ends when every
    // case has one.
    while (MsSince(start) < Slack(8000)) {
        bool all = true;
        for (size_t i = 0; i < cases.size(); ++i) {
            if (took[i] < 0 && (devs[i]->IsConnected() || devs[i]->ModemThread().HasEnded()))
                took[i] = MsSince(starts[i]);
            all &= took[i] >= 0;
        }
        if (all)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.Name);
        ASSERT_GE(took[i], 0) << "no outcome";
        EXPECT_EQ(devs[i]->IsConnected(), c.Connects);
        // Once the outcome is reached, a device is valid exactly when its call came up.
        EXPECT_EQ(devs[i]->IsValid(), c.Connects);
        EXPECT_EQ(DialogueCommands(rigs[i]->Modem), c.Commands);
        EXPECT_GE(took[i], c.MinMs);
        EXPECT_LT(took[i], Slack(c.MaxMs));
        if (c.Connects)
            EXPECT_TRUE(rigs[i]->Modem.WaitDataMode(true, 1000));
        else
            EXPECT_GE(rigs[i]->Modem.Count("ATH0"), 2) << "a failed dialogue hangs up";
    }
}

TEST_F(ModemTest, DialogueLogsItsSteps)
{
    Rig rig(Ports, 201);
    // Started before the device is built, so the log holds its whole life, from the close before
    // the thread starts to the close on deletion.
    LogCapture log;
    auto dev = rig.Connected();
    dev.reset();
    const auto lines = log.Lines();
    // The init answer is awaited 1000 ms and the call answer ConnectWait seconds, 10 giving 10000.
    EXPECT_TRUE(InOrder(lines, {"Modem CLOSE", "Modem:Start ModemTask ", "Modem: Wait answer for 1000",
                                "Modem: GetLine", "Modem Receive: <ATZ>", "Modem Receive: <OK>",
                                "Modem answer is OK", "Modem CALL ", "Modem: Wait answer for 10000",
                                "Modem answer is CONNECT", "Modem:End ModemTask ", "Modem: Terminate",
                                "Modem: Exit", "Modem CLOSE"}));
}

TEST_F(ModemTest, FailuresLogTheirReason)
{
    struct Case {
        const char* Name;
        ModemSetup Setup;
        DialAnswer Answer;
        bool InitOk;
        std::vector<std::string> Texts;
    } cases[] = {
        {"modem use 0", {0}, DialAnswer::Connect, true, {"Modem: unknow use ", "Modem: No connection", "Modem CLOSE"}},
        {"no carrier", {}, DialAnswer::NoCarrier, true, {"Modem CALL ", "Modem answer is ABORT", "Modem: No connection"}},
        {"no answer", {1, 0, "ATZ", "1", 1}, DialAnswer::Silent, true, {"Modem CALL ", "Modem TIMEOUT ", "Modem: No connection"}},
        {"init silent", {}, DialAnswer::Connect, false, {"Modem TIMEOUT ", "Modem: Error on init 2", "Modem: No connection"}},
        {"answer", {2}, DialAnswer::Busy, true, {"Modem ANSWER ", "Modem answer is ABORT"}},
    };
    // Each case builds its rig on port 202 anew; the previous rig, device and log are gone at the
    // end of the loop body.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig rig(Ports, 202);
        rig.Modem.SetDialAnswer(c.Answer);
        rig.Modem.SetInitOk(c.InitOk);
        LogCapture log;
        // "init silent" ends in a timeout of the init step, logged as error 2; "answer" uses Use
        // 2, and its BUSY is logged as ABORT like NO CARRIER.
        auto dev = rig.Open(c.Setup);
        ASSERT_TRUE(WaitOutcome(*dev, 5000));
        EXPECT_FALSE(dev->IsValid());
        dev.reset();
        EXPECT_TRUE(InOrder(log.Lines(), c.Texts));
    }
}

// ConnectWait 0 stands for 90 s; deleting the connection cuts the wait short.
TEST_F(ModemTest, ConnectWaitZeroMeansNinetySecondsAndDeletionCutsItShort)
{
    // ConnectWait 0 becomes a wait of 90000 ms, while 119 keeps its own 119000 ms.
    for (auto [seconds, text] : {std::pair{0, "Modem: Wait answer for 90000"}, {119, "Modem: Wait answer for 119000"}}) {
        Rig rig(Ports, 203);
        rig.Modem.SetDialAnswer(DialAnswer::Silent);
        LogCapture log;
        auto dev = rig.Open({1, 0, "ATZ", "42", static_cast<uint8_t>(seconds)});
        ASSERT_TRUE(rig.Modem.WaitCount("ATDT42", 1, 5000));
        // Gives the thread time to enter the answer wait after dialling, so the deletion below
        // must cut that wait short.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = Clock::now();
        dev.reset();
        EXPECT_LT(MsSince(start), Slack(3000));
        EXPECT_TRUE(Has(log.Lines(), text)) << text;
    }
}

TEST_F(ModemTest, ReadsAndWritesBeforeTheConnectAnswerReturnZero)
{
    Rig rig(Ports, 204);
    // The dial answer comes only after 3 s, keeping the device in the dialogue for the calls
    // below.
    rig.Modem.SetDialDelayMs(3000);
    // Level 10 is needed to capture the "not connected" messages.
    LogCapture log(10);
    auto dev = rig.Open();
    ASSERT_TRUE(rig.Modem.WaitCount("ATDT5551234", 1, 5000));
    EXPECT_TRUE(dev->IsValid()) << "the dialogue is under way";
    EXPECT_FALSE(dev->IsConnected());
    uint8_t buf[16];
    struct Step {
        const char* Name;
        std::function<int()> Call;
        int Result;
    } steps[] = {
        {"read", [&] { return dev->Read(buf, sizeof buf); }, 0},
        {"write", [&] { return dev->Write(Bytes("abc"), 3); }, 0},
        {"read byte", [&] { return dev->ReadByte(); }, -1},
    };
    for (auto& s : steps) {
        const auto start = Clock::now();
        EXPECT_EQ(s.Call(), s.Result) << s.Name;
        // Each call waits at least about 20 ms before returning 0 or -1, rather than returning at
        // once.
        EXPECT_GE(MsSince(start), 18) << s.Name;
        EXPECT_LT(MsSince(start), Slack(500)) << s.Name;
    }
    dev.reset();
    const auto lines = log.Lines();
    EXPECT_TRUE(Has(lines, "Modem: read but not connected "));
    EXPECT_TRUE(Has(lines, "Modem: write but not connected "));
}

TEST_F(ModemTest, ConnectedCallCarriesFramesAfterThePreamble)
{
    Rig rig(Ports, 205);
    const SLinkParams p = ModemParams(rig.Com, {});
    auto dev = rig.Connected();
    // The link takes ownership of the device; its params are built again since the device was
    // moved out.
    kiv::TKivLink link(p, std::move(dev), std::make_unique<kiv::TKivComCodec>());
    link.TxTimeout = 600;
    EXPECT_TRUE(link.IsConnected());
    for (uint8_t flags : {2, 0}) {
        SLinkMsg req{}, ans{};
        req.Cmd = 0x33;
        req.Flags = flags;
        req.Len = 2;
        req.Data[0] = 0x2B;
        req.Data[1] = 0x03;
        ASSERT_TRUE(link.ConnectedRequest(req, ans)) << int(flags);
        EXPECT_EQ(ans.Cmd, 0x33);
        EXPECT_EQ(ans.Len, 2);
    }
    // The first 19 bytes the modem received must be the preamble shown, ahead of the frames.
    EXPECT_EQ(rig.Modem.DataReceived().substr(0, 19), "00UUUU0UUUUUUUUUUUU");
    EXPECT_EQ(rig.Modem.RequestCount(), 2u);
}

TEST_F(ModemTest, SuspendAndResumeKeepReceivedBytesInOrder)
{
    Rig rig(Ports, 206);
    auto dev = rig.Connected();
    // Drains what came after the connect answer, so only the test's own bytes are read later.
    ReadFor(*dev, 100, 200);  // what followed the connect answer (its line feed)
    rig.Modem.Send("ABC");
    // "ABC" is sent before the suspend and must survive it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the pipe, not read

    auto start = Clock::now();
    dev->Suspend();
    EXPECT_LT(MsSince(start), Slack(1000));
    EXPECT_TRUE(dev->ModemThread().IsSuspended());
    {
        // Opening the port here only works because Suspend released it; it is closed again at the
        // end of the block, before Resume.
        kiv::TSerialLine other(rig.Com, 9600, 8, 0);  // the port is free for another program
        other.Write(Bytes("x"), 1);
    }
    start = Clock::now();
    dev->Resume();
    EXPECT_LT(MsSince(start), Slack(1000));
    EXPECT_FALSE(dev->ModemThread().IsSuspended());
    EXPECT_TRUE(dev->IsConnected());
    rig.Modem.Send("DEF");
    // The bytes sent before the suspend come first, then the ones sent after the resume.
    EXPECT_EQ(ReadFor(*dev, 6, 2000), "ABCDEF");
    EXPECT_EQ(dev->Write(Bytes("ok"), 2), 2);
}

TEST_F(ModemTest, ASecondSuspendDoesNotCloseThePortAgainAfterTheResume)
{
    Rig rig(Ports, 212);
    auto dev = rig.Connected();
    dev->Suspend();
    // The second Suspend finds the port already released; the resume must still leave a working
    // call.
    dev->Suspend();
    const auto start = Clock::now();
    dev->Resume();
    EXPECT_LT(MsSince(start), Slack(1000));
    // Gives the thread time to settle, so the checks see its state after the resume, not just the
    // return of Resume.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(dev->ModemThread().IsSuspended());
    EXPECT_TRUE(dev->IsConnected());
    EXPECT_EQ(dev->Write(Bytes("ok"), 2), 2);
}

// Deleted before the dialogue: the hang-up that would bring the modem to a
// known state gives way at once instead of running its five rounds.
TEST_F(ModemTest, DeletingDuringTheFirstHangUpDoesNotRunItOut)
{
    Rig rig(Ports, 213);
    // An unanswered hang-up would repeat for five rounds; deletion after the first escape must
    // stop it.
    rig.Modem.SetHangUpOk(false);
    auto dev = rig.Open();
    ASSERT_TRUE(rig.Modem.WaitCount("+++", 1, 2000));
    const auto start = Clock::now();
    dev.reset();
    EXPECT_LT(MsSince(start), Slack(1000));
    EXPECT_EQ(rig.Modem.Count("+++"), 1);
    EXPECT_TRUE(DialogueCommands(rig.Modem).empty()) << "nothing dialled";
}

TEST_F(ModemTest, DeletingASuspendedConnectionDoesNotHang)
{
    Rig rig(Ports, 207);
    auto dev = rig.Connected();
    dev->Suspend();
    ASSERT_TRUE(dev->ModemThread().IsSuspended());
    // Counted after connecting, so only the deletion's hang-up is measured.
    const int hangUps = rig.Modem.Count("ATH0");
    const auto start = Clock::now();
    dev.reset();
    EXPECT_LT(MsSince(start), Slack(2000));
    EXPECT_EQ(rig.Modem.Count("ATH0"), hangUps + 1) << "the call is hung up on the way out";
}

// The final hang-up listens to the modem: one round when it says "OK", the
// five rounds only when it says nothing.
TEST_F(ModemTest, DeletingAConnectedCallHangsUp)
{
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "modem says OK" : "modem says nothing");
        Rig rig(Ports, 208);
        auto dev = rig.Connected();
        // Set after connecting, so only the final hang-up is affected; the counts taken next
        // exclude the escapes and hang-ups of the dialogue.
        rig.Modem.SetHangUpOk(ok);
        const int escapes = rig.Modem.Count("+++");
        const int hangUps = rig.Modem.Count("ATH0");
        const auto start = Clock::now();
        dev.reset();
        EXPECT_LT(MsSince(start), Slack(5000));
        EXPECT_EQ(rig.Modem.Count("+++") - escapes, ok ? 1 : 5);
        EXPECT_EQ(rig.Modem.Count("ATH0") - hangUps, ok ? 1 : 5);
        EXPECT_FALSE(rig.Modem.InDataMode());
    }
}

TEST_F(ModemTest, CarrierLostDuringTheCallEndsIt)
{
    Rig rig(Ports, 209);
    auto dev = rig.Connected();
    // Started after the connection, so the log holds only the lost call's steps.
    LogCapture log(10);
    const int hangUps = rig.Modem.Count("ATH0");
    rig.Modem.DropCarrier();
    const auto start = Clock::now();
    while (dev->IsValid() && MsSince(start) < Slack(2000))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(dev->IsValid());
    // The thread hangs up after the carrier is lost, one ATH0 more than before.
    EXPECT_TRUE(rig.Modem.WaitCount("ATH0", hangUps + 1, 3000));
    while (!dev->ModemThread().HasEnded() && MsSince(start) < Slack(3000))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(dev->ModemThread().HasEnded());
    EXPECT_FALSE(dev->IsConnected());
    uint8_t buf[8];
    // A call that has ended reads 0 bytes instead of blocking.
    EXPECT_EQ(dev->Read(buf, sizeof buf), 0);
    dev.reset();
    EXPECT_TRUE(InOrder(log.Lines(), {"Modem Receive: <NO CARRIER>", "Modem answer is ABORT", "Modem: Exit",
                                      "Modem CLOSE"}));
}

// The watch keeps the last 49 characters below 0x80 and looks at them at
// each carriage return; a byte of 0x80 or more empties it.
TEST_F(ModemTest, ReceivedTextWatch)
{
    Rig rig(Ports, 210);
    auto dev = rig.Connected();
    struct Step {
        std::string Bytes;
        bool EndsCall;
    } steps[] = {
        {"BUSY", false},                                 // no carriage return yet
        {std::string("\x80", 1) + "\r", false},           // emptied before the return
        {"NO CAR\x81RIER\r", false},                      // split by a high byte
        {"ERROR" + std::string(49, 'a') + "\r", false},  // pushed out of the 49
        {std::string("\x90", 1) + "NO CAR", false},
        {"RIER\r", true},                                // the text lives on across writes
    };
    ReadFor(*dev, 100, 200);  // what followed the connect answer (its line feed)
    for (const auto& s : steps) {
        SCOPED_TRACE(kiv::TModem::Printable(s.Bytes));
        rig.Modem.Send(s.Bytes);
        const auto start = Clock::now();
        if (s.EndsCall) {
            while (dev->IsValid() && MsSince(start) < Slack(3000))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_FALSE(dev->IsValid());
            continue;
        }
        // The watch looks at each byte before it goes into the pipe: once read, it was seen.
        std::string got;
        // Reads in 50 ms slices until the sent bytes have come back through the pipe, which proves
        // the watch has already seen them.
        while (!got.ends_with(s.Bytes) && MsSince(start) < Slack(3000))
            got += ReadFor(*dev, 1, 50);
        EXPECT_TRUE(got.ends_with(s.Bytes)) << "read " << kiv::TModem::Printable(got);
        EXPECT_TRUE(dev->IsValid());
    }
}

TEST_F(ModemTest, AMissingPortLeavesTheDeviceInvalidWithoutRaising)
{
    LogCapture log(5);
    // No mapping exists for this port, so the thread fails on opening it and ends; level 5
    // captures the exception text.
    SLinkParams p = ModemParams(Ports.UnusedPort(), {});
    auto dev = std::make_unique<TKivModemDevice>(p, Quick());
    const auto start = Clock::now();
    while (!dev->ModemThread().HasEnded() && MsSince(start) < Slack(2000))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(dev->ModemThread().HasEnded());
    EXPECT_FALSE(dev->IsValid());
    EXPECT_FALSE(dev->IsConnected());
    // Nothing waits on a thread that has ended.
    const auto hand = Clock::now();
    // Suspend and Resume must return at once on an ended thread.
    dev->Suspend();
    dev->Resume();
    EXPECT_LT(MsSince(hand), Slack(500));
    dev.reset();
    EXPECT_TRUE(Has(log.Lines(), "Modem: Exception: CAN NOT OPEN THE COM PORT"));
}

// A choice of ours: a port that cannot be opened again on
// resume makes the connection invalid and not connected at once.
TEST_F(ModemTest, APortThatCannotBeReopenedOnResumeEndsTheConnection)
{
    Rig rig(Ports, 211);
    auto dev = rig.Connected();
    dev->Suspend();
    ASSERT_TRUE(dev->ModemThread().IsSuspended());
    LogCapture log(5);
    {
        // This open keeps the port busy during Resume, so the reopen fails; the device stays
        // invalid after the block frees the port.
        kiv::TSerialLine holder(rig.Com, 9600, 8, 0);  // another program keeps the port
        const auto start = Clock::now();
        dev->Resume();
        EXPECT_LT(MsSince(start), Slack(1000));
    }
    EXPECT_FALSE(dev->IsValid());
    EXPECT_FALSE(dev->IsConnected());
    uint8_t buf[4];
    EXPECT_EQ(dev->Read(buf, sizeof buf), 0);
    const auto start = Clock::now();
    // Deleting the failed connection must not wait on the port or the thread.
    dev.reset();
    EXPECT_LT(MsSince(start), Slack(1000));
    EXPECT_TRUE(Has(log.Lines(), "Modem: Exception: CAN NOT OPEN THE COM PORT"));
}
