// The simulator on a serial line and behind an emulated AT modem, each on a
// pseudo-terminal that the link reaches through a COM port mapping.
#include "test_util.h"
#include "sim_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <random>

#include "SimCli.h"
#include "SimSerial.h"
#include "TKivModemDevice.h"
#include "TSerialLine.h"
#include "serial_pty.h"

extern char** environ;

using namespace kivtest;
using namespace kiv;
using kivsim::TModemAnswer;
using kivsim::TModemBehaviour;
using kivsim::TSimModemHandle;

namespace {

using kivtest::Clock;
using kivtest::MsSince;

TModemTiming Quick()
{
    TModemTiming t;
    t.EscapePauseMs = 300;  // the simulator wants its guard time (250 ms) around "+++"
    t.EscapeGuardMs = 400;
    t.HangUpPauseMs = 50;
    return t;
}

SLinkParams ModemParams(int com, uint8_t use = 1, uint8_t connectWait = 10)
{
    SLinkParams p = SerialParams(lkModem, com);
    p.ModemUse = use;
    p.ConnectWait = connectWait;
    std::snprintf(p.PhoneNumber, sizeof p.PhoneNumber, "0301234567");
    std::snprintf(p.InitString, sizeof p.InitString, "ATZ");
    return p;
}

// The simulator's serial endpoints; the test owns the loop.
class SimSerial : public SimTest {
protected:
    void Serve()
    {
        Ctrl = std::make_unique<TSimController>(Opt);
        Server = std::make_unique<TSimServer>(*Ctrl, std::nullopt);
    }
    void Run() { Server->Start(); }
    void ConnectKind(const SLinkParams& p)
    {
        ASSERT_EQ(kciCreateNewConnection(&p), 1);
        kciSetProtocol(8);
    }
    PortMapScope Ports;
};

// Reads from a raw line until text shows up or the time runs out.
bool SeeOnLine(TSerialLine& line, const std::string& text, int timeoutMs, std::string* seen = nullptr)
{
    std::string got;
    const auto start = Clock::now();
    while (got.find(text) == std::string::npos && MsSince(start) < timeoutMs) {
        const int c = line.ReadByte();
        if (c >= 0)
            got += static_cast<char>(c);
    }
    if (seen)
        *seen = got;
    return got.find(text) != std::string::npos;
}

// Writes text to the line; the bytes written.
uint64_t Say(TSerialLine& line, const std::string& text)
{
    const int n = line.Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

// Until the modem has acted on every byte said to it, then a quiet line a
// little longer than its guard time: on the modem's own clock the line has
// been quiet at least that long, whatever the load.
bool QuietLine(const TSimModemHandle& modem, uint64_t said, int guardMs)
{
    if (!WaitFor([&] { return modem.BytesIn >= said; }, 10000))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(guardMs + 50));
    return true;
}

}  // namespace

TEST_F(SimSerial, TheLinkLogsOnAndReadsOverTheSerialLine)
{
    Serve();
    const std::string path = kivsim::AddSerialLine(*Server);
    Run();
    Ports.Map(61, path);
    const auto endpoints = Server->Endpoints();
    EXPECT_NE(std::find(endpoints.begin(), endpoints.end(), "serial:" + path), endpoints.end());
    for (int round = 0; round < 2; ++round) {  // the port can be taken again
        SCOPED_TRACE(round);
        ConnectKind(SerialParams(lkCom, 61, 38400));
        EXPECT_EQ(kciIsConnected(), 1);
        Login();
        EXPECT_EQ(int(ReadStatus().Phase), 3);
        kciDeleteConnection();
    }
}

// Dial, log on, read, and the hang-up on deletion, with the modem's real
// pauses (about 2.6 s before the dialogue and 2.6 s after).
TEST_F(SimSerial, TheLinkDialsTheModemLogsOnAndHangsUp)
{
    Serve();
    TModemBehaviour b;
    b.DelayMs = 100;
    std::shared_ptr<TSimModemHandle> modem;
    Ports.Map(62, kivsim::AddModemLine(*Server, b, &modem));
    Run();
    ConnectKind(ModemParams(62));
    ASSERT_EQ(kciWaitToConnect(15000), 1);
    EXPECT_TRUE(modem->InCall);
    EXPECT_EQ(modem->Calls, 1);
    Login();
    EXPECT_EQ(int(ReadStatus().Phase), 3);
    const int hangUps = modem->HangUps;
    kciDeleteConnection();
    EXPECT_FALSE(modem->InCall);
    EXPECT_EQ(modem->HangUps, hangUps + 1);
    EXPECT_EQ(modem->Escapes, 1) << "the call was left with \"+++\" and its quiet times";
}

// Every answer of the modem, each on a line of its own, side by side; the
// link's modem pauses are shortened here.
TEST_F(SimSerial, TheModemAnswersAsTold)
{
    struct Case {
        const char* Name;
        TModemAnswer Answer;
        uint8_t Use;
        uint8_t ConnectWait;
        bool Connects;
    } cases[] = {
        {"dial, connect", TModemAnswer::Connect, 1, 10, true},
        {"answer a call", TModemAnswer::Connect, 2, 10, true},
        {"busy", TModemAnswer::Busy, 1, 30, false},
        {"no carrier", TModemAnswer::NoCarrier, 1, 30, false},
        {"silence", TModemAnswer::Silent, 1, 1, false},
    };
    Serve();
    std::vector<std::shared_ptr<TSimModemHandle>> modems(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        TModemBehaviour b;
        b.Answer = cases[i].Answer;
        b.DelayMs = 50;
        Ports.Map(70 + static_cast<int>(i), kivsim::AddModemLine(*Server, b, &modems[i]));
    }
    Run();
    std::vector<std::unique_ptr<TKivModemDevice>> devs;
    for (size_t i = 0; i < std::size(cases); ++i)
        devs.push_back(std::make_unique<TKivModemDevice>(
            ModemParams(70 + static_cast<int>(i), cases[i].Use, cases[i].ConnectWait), Quick()));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Name);
        ASSERT_TRUE(WaitFor([&] { return devs[i]->IsConnected() || devs[i]->ModemThread().HasEnded(); }, 10000));
        EXPECT_EQ(devs[i]->IsConnected(), cases[i].Connects);
        EXPECT_EQ(modems[i]->Calls, cases[i].Connects ? 1 : 0);
    }
    devs.clear();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_FALSE(modems[i]->InCall) << cases[i].Name;
}

// The far end hangs up: at once when told, or after a set time in each call.
TEST_F(SimSerial, TheModemDropsTheCarrier)
{
    Serve();
    std::shared_ptr<TSimModemHandle> told, timed;
    TModemBehaviour b;
    b.DelayMs = 50;
    Ports.Map(80, kivsim::AddModemLine(*Server, b, &told));
    b.DropAfterSeconds = 0.5;
    Ports.Map(81, kivsim::AddModemLine(*Server, b, &timed));
    Run();
    TKivModemDevice first(ModemParams(80), Quick()), second(ModemParams(81), Quick());
    ASSERT_TRUE(WaitFor([&] { return first.IsConnected() && second.IsConnected(); }, 10000));
    const auto connected = Clock::now();
    told->DropCarrier();
    EXPECT_TRUE(WaitFor([&] { return !first.IsValid(); }, 2000));
    EXPECT_TRUE(WaitFor([&] { return !second.IsValid(); }, 3000));
    EXPECT_GE(MsSince(connected), 400);
    EXPECT_FALSE(told->InCall);
    EXPECT_FALSE(timed->InCall);
}

// Driven by hand: "+++" counts only with a quiet line around it, the call
// stays up in command mode, ATO goes back to it, ATH0 ends it.
TEST_F(SimSerial, TheModemEscapeNeedsQuietAroundIt)
{
    Serve();
    std::shared_ptr<TSimModemHandle> modem;
    TModemBehaviour b;
    b.DelayMs = 50;
    Ports.Map(90, kivsim::AddModemLine(*Server, b, &modem));
    Run();
    TSerialLine line(90, 9600, 8, 0);
    line.SetRxWait(20);
    uint64_t said = Say(line, "AT&F\r");
    EXPECT_TRUE(SeeOnLine(line, "OK\r\n", 2000));
    said += Say(line, "ATDT555\r");
    EXPECT_TRUE(SeeOnLine(line, "CONNECT 9600\r\n", 2000));
    said += Say(line, "x+++");  // no quiet before: data, however quiet the line is after
    ASSERT_TRUE(QuietLine(*modem, said, b.GuardMs));
    std::string seen;
    EXPECT_FALSE(SeeOnLine(line, "OK", 100, &seen)) << seen;
    EXPECT_TRUE(modem->DataMode);
    EXPECT_EQ(modem->Escapes, 0);
    said += Say(line, "+++");
    EXPECT_TRUE(SeeOnLine(line, "OK\r\n", 2000));
    EXPECT_FALSE(modem->DataMode);
    EXPECT_TRUE(modem->InCall);
    said += Say(line, "ATO\r");
    EXPECT_TRUE(SeeOnLine(line, "CONNECT 9600\r\n", 2000));
    EXPECT_TRUE(modem->DataMode);
    ASSERT_TRUE(QuietLine(*modem, said, b.GuardMs));
    said += Say(line, "+++");
    EXPECT_TRUE(SeeOnLine(line, "OK\r\n", 2000));
    said += Say(line, "ATH0\r");
    EXPECT_TRUE(SeeOnLine(line, "OK\r\n", 2000));
    EXPECT_FALSE(modem->InCall);
    EXPECT_EQ(modem->Escapes, 2);
    EXPECT_EQ(modem->HangUps, 1);
}

// Noise in command mode and in a call: the modem neither stops nor hangs,
// and a proper dialogue works afterwards.
TEST_F(SimSerial, TheModemTakesLineNoise)
{
    Serve();
    std::shared_ptr<TSimModemHandle> modem;
    TModemBehaviour b;
    b.DelayMs = 20;
    Ports.Map(91, kivsim::AddModemLine(*Server, b, &modem));
    Run();
    TSerialLine line(91, 115200, 8, 0);
    line.SetRxWait(10);
    std::mt19937 rng(5);
    uint64_t said = 0;
    auto noise = [&](size_t count) {
        std::string junk(count, '\0');
        for (char& c : junk)
            c = static_cast<char>(rng() & 0xFF);
        junk += std::string(400, 'A') + "\r";  // and a line longer than any command
        said += Say(line, junk);
        std::string drained;
        SeeOnLine(line, "\x01\x02never", 300, &drained);  // read what comes back
    };
    auto backToCommandMode = [&] {
        if (!QuietLine(*modem, said, b.GuardMs))
            return false;
        said += Say(line, "+++");
        std::string drained;
        SeeOnLine(line, "\x01\x02never", 500, &drained);  // the escape's "OK", if it was in a call
        said += Say(line, "ATH0\r");
        return SeeOnLine(line, "OK\r\n", 2000) && !modem->InCall && !modem->DataMode;
    };
    noise(20000);
    EXPECT_TRUE(backToCommandMode());
    said += Say(line, "ATDT1\r");
    ASSERT_TRUE(SeeOnLine(line, "CONNECT 9600\r\n", 2000));
    noise(20000);  // frames of junk for the controller
    EXPECT_TRUE(backToCommandMode());
    EXPECT_FALSE(modem->InCall);
    Say(line, "ATZ\r");
    EXPECT_TRUE(SeeOnLine(line, "OK\r\n", 2000));
}

TEST(SimSerialCommandLine, SerialWithoutAValueIsALineWithOneTheControllersNumber)
{
    kivsim::TCliOptions o;
    std::string error;
    ASSERT_EQ(kivsim::ParseCommandLine({"--serial", "--modem", "--modem-answer", "no-carrier", "--modem-delay", "80",
                                        "--modem-connect", "CONNECT 2400", "--modem-drop-after", "1.5", "--serial",
                                        "03.000.000.001.002", "--serial-line", "--serial-number",
                                        "03.000.000.001.003", "--serial"},
                                       o, error),
              kivsim::TCliAction::Run)
        << error;
    std::vector<kivsim::TListenSpec::TKind> kinds;
    for (const auto& l : o.Listen)
        kinds.push_back(l.Kind);
    EXPECT_EQ(kinds, (std::vector<kivsim::TListenSpec::TKind>{kivsim::TListenSpec::SerialLine,
                                                             kivsim::TListenSpec::Modem,
                                                             kivsim::TListenSpec::SerialLine,
                                                             kivsim::TListenSpec::SerialLine}));
    ASSERT_TRUE(o.Sim.Serial.has_value());
    EXPECT_EQ(FormatSerialNumber(*o.Sim.Serial), "03.000.000.001.003");
    EXPECT_EQ(o.Modem.Answer, TModemAnswer::NoCarrier);
    EXPECT_EQ(o.Modem.DelayMs, 80);
    EXPECT_EQ(o.Modem.ConnectText, "CONNECT 2400");
    EXPECT_DOUBLE_EQ(o.Modem.DropAfterSeconds, 1.5);

    const std::pair<std::vector<std::string>, const char*> bad[] = {
        {{"--modem-answer", "maybe"}, "no-carrier"},
        {{"--modem-delay", "-5"}, "milliseconds"},
        {{"--modem-connect", ""}, "1..80"},
        {{"--serial-number", "12"}, "14 hexadecimal"},
    };
    for (const auto& [args, message] : bad) {
        kivsim::TCliOptions opt;
        EXPECT_EQ(kivsim::ParseCommandLine(args, opt, error), kivsim::TCliAction::Error) << args[0];
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

// The program prints the path to use; a link reaches it through a mapping.
TEST_F(SimSerial, TheProgramPrintsThePathOfItsSerialLine)
{
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {KIVSIM_PATH, "--serial", "--no-control", "--boot-seconds", "0"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, KIVSIM_PATH, &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    close(out[1]);

    std::string text, path;
    const auto start = Clock::now();
    while (path.empty() && MsSince(start) < 10000) {
        pollfd in{out[0], POLLIN, 0};
        if (poll(&in, 1, 200) <= 0)
            continue;
        char buf[512];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        const auto at = text.find("listening on serial:");
        const auto end = at == std::string::npos ? at : text.find('\n', at);
        if (end != std::string::npos)
            path = text.substr(at + 20, end - at - 20);
    }
    ASSERT_FALSE(path.empty()) << text;
    Ports.Map(63, path);
    ConnectKind(SerialParams(lkCom, 63));
    Login();
    EXPECT_EQ(int(ReadStatus().Phase), 3);
    kciDeleteConnection();

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(text.find("COM41=" + path), std::string::npos) << text;
}
