// The service program hand-over end to end: the engine watches the
// simulator, the command line comes from the service table, the engine asks
// for the relay and lends the link, kivnet-service-demo talks to the relayed
// board, and the engine takes the link back and watches again.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "DeviceActions.h"
#include "RelayedBoardProtocol.h"
#include "engine_sim_fixture.h"

// Passed to posix_spawn so the child gets the test's environment.
extern char** environ;

using namespace kiv;
using namespace kivtest;

namespace {

// ExitCode stays -1 when the spawn fails or the child does not exit normally.
struct TRun {
    int ExitCode = -1;
    std::string Output;
};

// Started from the argument vector, without a shell, as the program starts it.
TRun RunProgramAndWait(const std::vector<std::string>& argv, const std::string& outFile)
{
    // The pointers point into the caller's strings, which must outlive the spawn. posix_spawn
    // needs the null entry that ends the vector.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child's standard output goes to outFile, which is created or truncated with mode 0600
    // and read back once the child has ended.
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    TRun run;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    if (posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&files);
    // The file is read even when the spawn failed. Output is then whatever the file holds, if it
    // exists at all.
    std::ifstream in(outFile);
    std::stringstream s;
    s << in.rdbuf();
    run.Output = s.str();
    return run;
}

class ServiceHandover : public EngineSimBase {
protected:
    // Enciphered TCP: its option names the port, so the program finds the simulator.
    void StartEnciphered()
    {
        // The port that ListenTcp returns goes into Link, so both the engine and the built -bftcp
        // option point at this simulator.
        Ctrl = std::make_unique<TSimController>(Opt);
        Server = std::make_unique<TSimServer>(*Ctrl, LibraryKey());
        Port = Server->ListenTcp(0, true);
        Server->Start();
        Link = NetParams(lkBfTcp, "127.0.0.1", Port);
        Engine = std::make_unique<TKivNetController>(Link);
        Engine->SetPassword(PasswordText);
    }
    SLinkParams Link{};
};

}  // namespace

TEST_F(ServiceHandover, TheSampleProgramReadsTheRelayedBoard)
{
    StartEnciphered();
    ASSERT_TRUE(Watching());
    const TDeviceEntry board = Engine->GetConfig().Devices[2];
    std::array<SServiceEntry, ServiceCount> services{};
    // The entry sits at the board's own type index, where BuildServiceCommand looks for it.
    services[board.BoardType] = {KIV_SERVICE_DEMO, "mario", "s3cret"};
    const TServiceCommand cmd = BuildServiceCommand(services, &board, Link, ServiceArgConnect);
    ASSERT_EQ(cmd.Status, TServiceStatus::Ready);

    // The relay is requested before the program runs, and EndRelay is called before any check. The
    // link is therefore taken back even when the output checks fail.
    ASSERT_TRUE(Engine->RequestRelay(board.SerialNumber));
    const TRun run = RunProgramAndWait(cmd.Argv, Dir.Path + "/demo.txt");
    const bool back = Engine->EndRelay(10);

    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("user \"mario\" (with a password)"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("s3cret"), std::string::npos) << "the password is never shown";
    EXPECT_NE(run.Output.find("phase 2"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("board " + FormatSerialNumber(board.SerialNumber) + ", type " +
                              std::to_string(board.BoardType)),
              std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("firmware 1.2.0.0"), std::string::npos) << run.Output;
    EXPECT_TRUE(back);
    EXPECT_TRUE(Watching()) << "the engine watches again";
    // Counts the simulator's identify requests, which shows the program asked the relayed board
    // exactly once.
    EXPECT_EQ(Count(BoardIdentify), 1u) << "the board was asked once";
    EXPECT_EQ(Engine->GetStatusSnapshot().Phase, phWatching);
}

TEST_F(ServiceHandover, WithoutTheRelayTheProgramSaysSo)
{
    StartEnciphered();
    ASSERT_TRUE(Watching());
    // No relay was requested and "-pwr" carries an empty password, so the program must exit with 3
    // and report both facts.
    const TRun run = RunProgramAndWait({KIV_SERVICE_DEMO, "-usrx", "-pwr", "-bftcp127.0.0.1:" + std::to_string(Port), "-connect"},
                         Dir.Path + "/demo.txt");
    EXPECT_EQ(run.ExitCode, 3) << run.Output;
    EXPECT_NE(run.Output.find("relays no board"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("without a password"), std::string::npos) << run.Output;
    EXPECT_TRUE(Watching());
}

TEST_F(ServiceHandover, ASerialLinkIsNotHandedOver)
{
    // There is no link option and no simulator, so the program exits with 2.
    const TRun run = RunProgramAndWait({KIV_SERVICE_DEMO, "-usrx", "-pwry", "-connect"}, Dir.Path + "/demo.txt");
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    EXPECT_NE(run.Output.find("no link was handed over"), std::string::npos) << run.Output;
}
