// The control channel and the kivnet-sim program itself.
#include "sim_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "SimCli.h"

// Passed to posix_spawn so the child gets the test's environment.
extern char** environ;

using namespace kivtest;
using namespace kiv;

namespace {

class SimControl : public SimTest {
protected:
    // Sends one line over the control socket and returns the reply. A failed request is recorded
    // as a test failure with its error, and the returned reply is whatever the call left in it.
    std::string Remote(const std::string& line)
    {
        std::string reply, error;
        EXPECT_TRUE(kivsim::ControlRequest(Socket, line, reply, error)) << error;
        return reply;
    }
    // Must be set before Remote is used. The socket test sets it to the path it listens on.
    std::string Socket;
};

struct ProgramRun {
    // Stays -1 when the spawn fails, when the child is not waited for, or when it ends other than
    // by exiting.
    int Status = -1;
    std::string Out, Err;
};

// Runs kivnet-sim with args, waiting for it when wait is set.
ProgramRun RunSim(std::vector<std::string> args, pid_t* child = nullptr)
{
    // The child's standard output and error are redirected to files in this temporary directory,
    // then read back once it has exited.
    TempDir io;
    const std::string out = io.Path + "/out", err = io.Path + "/err";
    args.insert(args.begin(), KIVSIM_PATH);
    std::vector<char*> argv;
    // The argv pointers point into the strings in args, which stay alive until the spawn returns.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ProgramRun r;
    if (posix_spawn(&pid, KIVSIM_PATH, &files, nullptr, argv.data(), environ) != 0)
        return r;
    posix_spawn_file_actions_destroy(&files);
    // When the caller asks for the pid, it returns at once with no exit status or output.
    if (child) {
        *child = pid;
        return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports -1 rather than an exit code.
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream o, e;
    o << std::ifstream(out).rdbuf();
    e << std::ifstream(err).rdbuf();
    r.Out = o.str();
    r.Err = e.str();
    return r;
}

}  // namespace

TEST_F(SimControl, CommandsOverTheSocketRaiseWhatTheLinkThenReads)
{
    StartSim();
    Socket = Dir.Path + "/ctl.sock";
    // The control socket is opened only here. StartSim alone does not open it.
    Server->ListenControl(Socket);
    struct stat st{};
    ASSERT_EQ(stat(Socket.c_str(), &st), 0);
    // Only the permission bits are compared, and they must allow access by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only its owner drives the simulator";

    // Each command only queues its effect. The login and reads below check what the link then
    // reports.
    EXPECT_EQ(Remote("event fault 2 line=1"), "OK\n");
    EXPECT_EQ(Remote("io 2 mask=0x3 state=0x1"), "OK\n");
    EXPECT_EQ(Remote("weather 4 rain"), "OK\n");
    EXPECT_EQ(Remote("level 2"), "OK\n");
    EXPECT_EQ(Remote("phase service"), "OK\n");
    EXPECT_EQ(Remote("clock 86400"), "OK\n");
    EXPECT_EQ(Remote("password segreto"), "OK\n");
    EXPECT_EQ(Remote("version 3.0.6.1"), "OK\n");

    Login("segreto");
    auto status = ReadStatus();
    EXPECT_EQ(Val(status.Phase), phService);
    EXPECT_EQ(status.EventFlag, FlagWaiting);
    EXPECT_EQ(status.ChangeFlag, FlagWaiting);
    auto fault = Record<TSignalEvent>(AskOk(ccReadEvent, {}, 15));
    EXPECT_EQ(fault.Kind(), KindFault);
    // Acknowledging the fault with its own 15 bytes lets the read that follows return the next
    // event, the input change.
    AskOk(ccAckEvent, Bytes(&fault, 15), 0);
    auto io = Record<TSignalEvent>(AskOk(ccReadEvent, {}, 15));
    EXPECT_TRUE(io.DataEvent());
    EXPECT_EQ(io.Kind(), DataKindInputs);
    // The io command's mask 0x3 appears in Data[0] and its state 0x1 in Data[2].
    EXPECT_EQ(io.Data[0], 3);
    EXPECT_EQ(io.Data[2], 1);
    auto clock = AskOk(ccReadClock, {}, 4);
    // The first three clock bytes, little-endian, must stay under the set 86400 plus a minute of
    // margin.
    EXPECT_LT(clock.Data[0] | clock.Data[1] << 8 | clock.Data[2] << 16, 86400 + 60);
    EXPECT_EQ(AskOk(ccReadVersion, {}, 4).Data[1], 6);

    // What it received, decoded.
    const std::string requests = Remote("requests 8");
    EXPECT_NE(requests.find("Login len=8 password=\"segreto\" -> answered"), std::string::npos) << requests;
    EXPECT_NE(requests.find("ReadVersion"), std::string::npos) << requests;
    // Two events were raised: the fault and the input change.
    EXPECT_NE(Remote("counters").find("events-raised=2"), std::string::npos);
    EXPECT_NE(Remote("status").find("phase=4 service"), std::string::npos);

    // An unknown word, an out-of-range unit and a missing argument each give a reply starting with
    // "ERR ".
    EXPECT_EQ(Remote("bogus").substr(0, 4), "ERR ");
    EXPECT_EQ(Remote("event alarm 99").substr(0, 4), "ERR ");
    EXPECT_EQ(Remote("fault").substr(0, 4), "ERR ");
    EXPECT_EQ(Remote("quit"), "OK\n");
    EXPECT_TRUE(Ctrl->QuitRequested());
}

TEST_F(SimControl, EveryCommandOfTheHelpIsKnown)
{
    // A controller built straight from the options answers control lines without any socket.
    TSimController c(Opt);
    const std::string help = c.Control("help");
    std::istringstream lines(help);
    int commands = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string word = line.substr(0, line.find(' '));
        // Skips blank lines, OK and UNIT lines, and any line whose first word does not start with
        // a lowercase letter, so only command names are counted.
        if (word.empty() || word == "OK" || word == "UNIT" || !std::islower(static_cast<unsigned char>(word[0])))
            continue;
        ++commands;
        // Asking a command for help with "?" must never give "unknown command".
        EXPECT_EQ(c.Control(word + " ?").find("unknown command"), std::string::npos) << word;
    }
    EXPECT_GE(commands, 20);
}

TEST_F(SimControl, AScriptRaisesEventsAtItsTimes)
{
    const std::string script = Dir.Path + "/script.txt";
    // Each script line is a time in seconds followed by a control command. A line starting with #
    // is a comment.
    std::ofstream(script) << "# a tamper and its restore\n0 event tamper 1\n0.05 event tamper-restore 1\n0 weather 4 wind\n";
    Opt.ScriptFile = script;
    TSimController c(Opt);
    ASSERT_TRUE(WaitFor([&] {
        // Tick drives the script, so the events appear only while the loop keeps ticking.
        c.Tick();
        return c.PendingEvents() == 2;
    }));
    EXPECT_EQ(c.PendingChanges(), 1u);
    // The tamper-restore clears the tamper bit again, while both events stay pending and the
    // weather line adds one change.
    EXPECT_EQ(Val(c.UnitStatus(1).TamperBits), 0u);
    EXPECT_EQ(c.Counters().ScriptErrors, 0u);
}

TEST(SimCommandLine, OptionsAreCheckedWithAClearReason)
{
    struct Case {
        std::vector<std::string> Args;
        const char* Message;
    };
    const Case cases[] = {
        {{"--tcp", "70000"}, "0..65535"},
        {{"--firmware", "3.0.x"}, "3.0.7.1"},
        {{"--boards", "201"}, "0..200"},
        {{"--serial", "12"}, "14 hexadecimal"},
        {{"--start-phase", "1"}, "relaying"},
        {{"--header-length", "50"}, "22, 64 or 94"},
        {{"--board", "x:1"}, "type"},
        {{"--fault", "melt"}, "unknown fault mode"},
        {{"--io-share", "0.9", "--weather-share", "0.2"}, "exceed"},
        {{"--password", "twelve chars"}, "11 characters"},
        {{"--frobnicate"}, "unknown option"},
        {{"--rate"}, "needs a value"},
    };
    for (const auto& c : cases) {
        kivsim::TCliOptions o;
        std::string error;
        // Each bad argument list must fail, and its message must contain the quoted fragment, such
        // as the allowed range.
        EXPECT_EQ(kivsim::ParseCommandLine(c.Args, o, error), kivsim::TCliAction::Error) << c.Args[0];
        EXPECT_NE(error.find(c.Message), std::string::npos) << error;
    }
    kivsim::TCliOptions o;
    std::string error;
    ASSERT_EQ(kivsim::ParseCommandLine({"--bftcp", "4000", "--bfudp", "3001", "--firmware", "3.0.4.0", "--board",
                                        "6:01.000.000.000.0AA:Meteo", "--boards", "3", "--start-phase", "4"},
                                       o, error),
              kivsim::TCliAction::Run)
        << error;
    // The --bftcp and --bfudp options give two listen entries, in that order.
    ASSERT_EQ(o.Listen.size(), 2u);
    EXPECT_EQ(o.Listen[1].Kind, kivsim::TListenSpec::BfUdp);
    EXPECT_EQ(*o.Sim.Version, 0x03000400u);
    ASSERT_EQ(o.Sim.Network.Boards.size(), 1u);
    EXPECT_EQ(o.Sim.Network.Boards[0].Name, "Meteo");
    EXPECT_EQ(o.Sim.StartPhase, 4);
}

TEST(SimProgram, HelpAndErrorsGoWhereAPersonLooks)
{
    const ProgramRun help = RunSim({"--help"});
    // Help exits 0. A bad option and an unreachable control socket both exit 2 and write to
    // standard error.
    EXPECT_EQ(help.Status, 0);
    EXPECT_NE(help.Out.find("--bfudp PORT"), std::string::npos);
    const ProgramRun bad = RunSim({"--tcp", "x"});
    EXPECT_EQ(bad.Status, 2);
    EXPECT_NE(bad.Err.find("kivnet-sim: --tcp x: a port is 0..65535"), std::string::npos) << bad.Err;
    const ProgramRun noSim = RunSim({"ctl", "/nonexistent/ctl.sock", "status"});
    EXPECT_EQ(noSim.Status, 2);
    EXPECT_NE(noSim.Err.find("cannot reach the simulator"), std::string::npos) << noSim.Err;
}

TEST(SimProgram, RunsKeepsItsStateAndQuitsOnCommand)
{
    TempDir dir;
    const std::string socket = dir.Path + "/control.sock";
    pid_t pid = -1;
    // Started without waiting. Port 0 is passed to --tcp, and --boot-seconds 0 is set.
    RunSim({"--state-dir", dir.Path, "--tcp", "0", "--boards", "3", "--boot-seconds", "0"}, &pid);
    ASSERT_GT(pid, 0);
    // The control socket in the state directory shows that the simulator has started.
    ASSERT_TRUE(WaitFor([&] { return access(socket.c_str(), F_OK) == 0; }));
    const ProgramRun status = RunSim({"ctl", socket, "status"});
    EXPECT_EQ(status.Status, 0);
    EXPECT_NE(status.Out.find("devices=3"), std::string::npos) << status.Out;
    const ProgramRun wrong = RunSim({"ctl", socket, "phase", "sideways"});
    // A command the simulator rejects makes the ctl run exit 1.
    EXPECT_EQ(wrong.Status, 1);
    EXPECT_EQ(RunSim({"ctl", socket, "quit"}).Status, 0);
    int exitStatus = -1;
    waitpid(pid, &exitStatus, 0);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
    // After a clean quit, the controller, configuration and history files remain in the state
    // directory.
    for (const char* file : {"/controller.txt", "/config.bin", "/history.bin"})
        EXPECT_EQ(access((dir.Path + file).c_str(), F_OK), 0) << file;
    EXPECT_NE(access(socket.c_str(), F_OK), 0) << "the socket goes with the simulator";
}
