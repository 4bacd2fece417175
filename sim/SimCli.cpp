/*
 * Turns the kivnet-sim command line into a running simulator, or into one request to a running
 * one. ParseCommandLine checks each option and its range and fills TCliOptions. SimMain then picks
 * the cipher key, creates the controller and the server, and opens every endpoint and the control
 * socket. It prints where each link can reach the simulator and runs the server loop until a stop
 * signal or a quit command ends it. The "ctl" sub-command skips all of this: it sends one command
 * line to a control socket and turns the reply into the exit status.
 */
#include "SimCli.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "InfoOptions.h"
#include "LinkSettings.h"
#include "SimServer.h"

namespace kivsim {

using namespace kiv;

namespace {

// Accepts text only when all of it parses as one double within [low, high]. Otherwise it returns
// false and leaves out untouched: "2.5x" stops at used 3 of 4, and "" or "abc" makes stod throw,
// which the catch turns into false.
bool ToDouble(const std::string& text, double low, double high, double& out)
{
    try {
        size_t used = 0;
        const double v = std::stod(text, &used);
        if (used != text.size() || v < low || v > high)
            return false;
        out = v;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ToInt(const std::string& text, long long low, long long high, long long& out)
{
    try {
        size_t used = 0;
        const long long v = std::stoll(text, &used, 0);
        if (used != text.size() || v < low || v > high)
            return false;
        out = v;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// args[0] is the socket path and the rest is joined with single spaces into one command line.
// Status 2 means bad usage or a failed request, 1 means the reply's last line starts with "ERR",
// and 0 covers anything else.
int RunCtl(const std::vector<std::string>& args)
{
    if (args.size() < 2) {
        std::cerr << "usage: kivnet-sim ctl SOCKET COMMAND [ARGUMENTS...]   (kivnet-sim ctl SOCKET help lists them)\n";
        return 2;
    }
    std::string line;
    for (size_t i = 1; i < args.size(); ++i)
        line += (i > 1 ? " " : "") + args[i];
    std::string reply, error;
    if (!ControlRequest(args[0], line, reply, error)) {
        std::cerr << "kivnet-sim ctl: " << error << "\n";
        return 2;
    }
    std::cout << reply;
    // Searching from size()-2 steps over the reply's own final newline, so last is the break
    // before the last line. Example: for "a\nERR x\n" (size 8), rfind('\n', 6) gives 1, the
    // compare starts at 2, finds "ERR" and returns 1. For a one-line reply last is npos, so the
    // compare starts at 0.
    const size_t last = reply.rfind('\n', reply.size() - 2);
    return reply.compare(last == std::string::npos ? 0 : last + 1, 3, "ERR") == 0 ? 1 : 0;
}

}  // namespace

std::string UsageText()
{
    return R"(kivnet-sim: a KivNet controller simulator.

usage: kivnet-sim [OPTIONS]
       kivnet-sim ctl SOCKET COMMAND [ARGUMENTS...]

Endpoints (any number of each; plain TCP on port 3000 when none is given).
A serial or modem endpoint is reached by mapping a COM port to the printed path
in ~/.config/KivNetController/ports.conf, e.g. "COM5=/dev/pts/3":
  --tcp PORT                 plain frames over TCP (the program's -tcpip link)
  --bftcp PORT               enciphered frames over TCP
  --bfudp PORT               enciphered frames over UDP; answers go to the
                             sender's address at PORT
  --serial                   plain frames on a serial line: a new pseudo-terminal
                             whose path is printed (also --serial-line; without
                             a value, unlike --serial SERIAL below)
  --modem                    the same behind an emulated AT modem: "OK" to AT
                             commands, ATD.../ATA answered after a delay, "+++"
                             (with quiet before and after) and ATH0
  --modem-answer ANSWER      connect (default), busy, no-carrier or silent
  --modem-connect TEXT       the connect answer (default "CONNECT 9600")
  --modem-delay MS           from the dial command to the answer (default 500)
  --modem-drop-after S       the far end hangs up S seconds into each call
                             (default 0: never)
  --bind ADDRESS             listen on this IPv4 address (default 127.0.0.1;
                             0.0.0.0 for every interface)
  --control PATH             control socket (default STATE_DIR/control.sock)
  --no-control               no control socket
  --key-file FILE            cipher key of the enciphered links: an INI file with
                             [Link] CriptKey=<112 hex digits> (default
                             KivCoInt13.ini beside the program, else in
                             ~/.config/KivNetController, else the installed
                             one in /usr/share/kivnet-controller)

Controller:
  --state-dir DIR            keep configuration, history, clock offset and
                             version in DIR (made if missing); a fresh DIR
                             starts from a generated network
  --reset-state              start DIR afresh
  --firmware A.B.C.D         firmware version (default 3.0.7.1); decides the
                             device entry size (19/20/21), 170 or 256 outputs,
                             change messages (from 3.0.3.1), frame counters
                             (after 3.0.7.0)
  --serial SERIAL            controller serial number (default 03.000.000.001.001;
                             also --serial-number SERIAL)
  --password TEXT            log-on password (default 708219)
  --name TEXT                controller name (at most 10 characters)
  --boards N                 generated network: N boards (default 12, 0..200)
  --board-types LIST         generated network: board types to take in turn,
                             e.g. 1,2,4,6,8 (default: every selectable type)
  --board TYPE[:SERIAL[:NAME]]  a board of the generated network (repeatable;
                             these come first)
  --boards-file FILE         board catalogue (default KivBoards.brd beside the
                             program, else the installed one; a small built-in
                             table without one)
  --seed N                   seed of the generated network and random events
  --start-phase N            phase after power-on: 3 watching (default),
                             2 relaying, 4 service
  --boot-seconds S           init and learn phases after power-on (default 2)
  --learn-seconds S          learn phase after a forced acquisition (default 5)
  --restart-seconds S        silence while restarting (default 5)
  --logout-after S           idle seconds after which a link must log on
                             again (default 600; 0 never)
  --header-length N          ReadHeader answer length: 22, 64 or 94 (default:
                             22 before 3.0.2.0, 94 from 3.0.6.0, else 64)

Events:
  --rate N                   random events per second (default 0: none)
  --io-share F               the part of them that are I/O events (default 0.2)
  --weather-share F          the part that are weather changes (default 0.05)
  --script FILE              control commands at times, lines "SECONDS COMMAND"
                             (SECONDS after the line before)
  --script-loop              run the script again and again

Faults (repeatable; also at run time with "ctl SOCKET fault ..."):
  --fault "MODE [key=value...]"
        MODE: drop, delay (ms=N), corrupt, oldseq, othercode, split (ms=N),
              reset, silence (secs=S), restart (secs=S), repeat (ms=N),
              badlength (by=N), crossed
        keys: count=N (default 1, 0 no limit), after=N, cmd=0xNN, prob=P

Other:
  -v, --verbose              print every request and what became of it
  -h, --help                 display this help and exit
      --version              output version information and exit

The control channel takes one command a line; "kivnet-sim ctl SOCKET help"
lists the commands.
)";
}

// Reads args left to right. A repeated scalar option overrides the earlier one, while endpoints,
// --board and --fault entries accumulate. The first error stops the walk. -h returns Help at once,
// even if later arguments are bad.
TCliAction ParseCommandLine(const std::vector<std::string>& args, TCliOptions& o, std::string& error)
{
    // Takes the next argument as the value and advances i so the loop does not read it as an
    // option. The value is taken as it stands even when it starts with '-', so "--password -x"
    // sets "-x".
    auto value = [&](size_t& i, std::string& out) {
        const std::string& name = args[i];
        if (i + 1 >= args.size()) {
            error = name + " needs a value";
            return false;
        }
        out = args[++i];
        return true;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        long long n = 0;
        double d = 0;
        // The message names the option, its value and the accepted range, e.g. "--boards 300:
        // 0..200 boards".
        auto bad = [&](const std::string& what) {
            error = a + " " + v + ": " + what;
            return TCliAction::Error;
        };
        if (a == "-h" || a == "--help")
            return TCliAction::Help;
        if (a == "-v" || a == "--verbose") {
            o.Verbose = true;
        } else if (a == "--tcp" || a == "--bftcp" || a == "--bfudp") {
            if (!value(i, v))
                return TCliAction::Error;
            if (!ToInt(v, 0, 65535, n))
                return bad("a port is 0..65535");
            // One entry per option occurrence, so "--tcp 3000 --tcp 3001" listens on both ports.
            o.Listen.push_back({a == "--tcp" ? TListenSpec::Tcp : a == "--bftcp" ? TListenSpec::BfTcp : TListenSpec::BfUdp,
                                static_cast<uint16_t>(n)});
        } else if (a == "--bind") {
            if (!value(i, v))
                return TCliAction::Error;
            o.Bind = v;
        } else if (a == "--control") {
            if (!value(i, v))
                return TCliAction::Error;
            o.ControlPath = v;
        } else if (a == "--no-control") {
            o.NoControl = true;
        } else if (a == "--key-file") {
            if (!value(i, v))
                return TCliAction::Error;
            o.KeyFile = v;
        } else if (a == "--state-dir") {
            if (!value(i, v))
                return TCliAction::Error;
            o.Sim.StateDir = v;
        } else if (a == "--reset-state") {
            o.Sim.ResetState = true;
        } else if (a == "--firmware") {
            if (!value(i, v))
                return TCliAction::Error;
            FirmwareVersion fw = 0;
            if (!ParseFirmwareVersion(v, fw))
                return bad("expected a version like 3.0.7.1");
            o.Sim.Version = fw;
        } else if (a == "--serial-line" ||
                   (a == "--serial" && (i + 1 >= args.size() || args[i + 1].rfind("-", 0) == 0))) {
            // Without a value: a serial line. A serial number never starts with '-'.
            o.Listen.push_back({TListenSpec::SerialLine, 0});
        } else if (a == "--modem") {
            o.Listen.push_back({TListenSpec::Modem, 0});
        } else if (a == "--modem-answer") {
            if (!value(i, v))
                return TCliAction::Error;
            if (v == "connect")
                o.Modem.Answer = TModemAnswer::Connect;
            else if (v == "busy")
                o.Modem.Answer = TModemAnswer::Busy;
            else if (v == "no-carrier")
                o.Modem.Answer = TModemAnswer::NoCarrier;
            else if (v == "silent")
                o.Modem.Answer = TModemAnswer::Silent;
            else
                return bad("connect, busy, no-carrier or silent");
        } else if (a == "--modem-connect") {
            if (!value(i, v))
                return TCliAction::Error;
            if (v.empty() || v.size() > 80 || v.find_first_of("\r\n") != std::string::npos)
                return bad("one line of 1..80 characters");
            o.Modem.ConnectText = v;
        } else if (a == "--modem-delay") {
            if (!value(i, v))
                return TCliAction::Error;
            if (!ToInt(v, 0, 600000, n))
                return bad("milliseconds, 0..600000");
            o.Modem.DelayMs = static_cast<int>(n);
        } else if (a == "--modem-drop-after") {
            if (!value(i, v))
                return TCliAction::Error;
            if (!ToDouble(v, 0, 86400, d))
                return bad("seconds, 0..86400");
            o.Modem.DropAfterSeconds = d;
        } else if (a == "--serial" || a == "--serial-number") {
            // "--serial" gets here only when a following argument exists and does not start with
            // '-'; every other form took the serial-line branch above. So "--serial --tcp 3001"
            // opens a serial line and then a TCP endpoint.
            if (!value(i, v))
                return TCliAction::Error;
            TSerialNumber sn{};
            // A serial number that parses but is all zero is refused as well.
            if (!ParseSerialNumber(v, sn) || sn.IsZero())
                return bad("a serial number has 14 hexadecimal digits, e.g. 03.000.000.001.001");
            o.Sim.Serial = sn;
        } else if (a == "--password") {
            if (!value(i, v))
                return TCliAction::Error;
            if (v.size() > 11)
                return bad("a password has at most 11 characters");
            o.Sim.Password = v;
        } else if (a == "--name") {
            if (!value(i, v))
                return TCliAction::Error;
            if (v.size() > 10)
                return bad("a name has at most 10 characters");
            o.Sim.Name = v;
        } else if (a == "--boards") {
            if (!value(i, v))
                return TCliAction::Error;
            if (!ToInt(v, 0, MaxDevices, n))
                return bad("0..200 boards");
            o.Sim.Network.Count = static_cast<int>(n);
        } else if (a == "--board-types") {
            if (!value(i, v))
                return TCliAction::Error;
            std::istringstream list(v);
            // A later --board-types list replaces an earlier one rather than adding to it. An
            // empty item such as "1,,2" fails, because stoll throws on "", and an empty value
            // yields no items and fails the check below.
            o.Sim.Network.Types.clear();
            for (std::string t; std::getline(list, t, ',');) {
                if (!ToInt(t, 0, 255, n))
                    return bad("a comma-separated list of board types 0..255");
                o.Sim.Network.Types.push_back(static_cast<int>(n));
            }
            if (o.Sim.Network.Types.empty())
                return bad("a comma-separated list of board types 0..255");
        } else if (a == "--board") {
            if (!value(i, v))
                return TCliAction::Error;
            TBoardSpec wanted;
            if (!ParseBoardSpec(v, wanted, error))
                return TCliAction::Error;
            // The check comes before the push, so a 201st --board is refused and the list never
            // exceeds MaxDevices.
            if (o.Sim.Network.Boards.size() == MaxDevices)
                return bad("at most 200 boards");
            o.Sim.Network.Boards.push_back(wanted);
        } else if (a == "--boards-file") {
            if (!value(i, v))
                return TCliAction::Error;
            o.Sim.CatalogueFile = v;
        } else if (a == "--seed") {
            if (!value(i, v))
                return TCliAction::Error;
            if (!ToInt(v, 0, 0xFFFFFFFFll, n))
                return bad("a number 0..4294967295");
            // The same seed is set on both fields, so the generated network and the random events
            // come from one seed.
            o.Sim.Seed = static_cast<uint32_t>(n);
            o.Sim.Network.Seed = static_cast<uint32_t>(n);
        } else if (a == "--start-phase") {
            if (!value(i, v))
                return TCliAction::Error;
            // Only 2, 3 and 4 pass, matching the three start phases in the help text.
            if (!ToInt(v, 2, 4, n))
                return bad("2 (relaying), 3 (watching) or 4 (service)");
            o.Sim.StartPhase = static_cast<int>(n);
        } else if (a == "--boot-seconds" || a == "--learn-seconds" || a == "--restart-seconds" ||
                   a == "--logout-after") {
            if (!value(i, v))
                return TCliAction::Error;
            // The conditional expression yields the field to assign, so all four options share one
            // parse and one range check.
            if (!ToDouble(v, 0, 86400, d))
                return bad("seconds, 0..86400");
            (a == "--boot-seconds"      ? o.Sim.BootSeconds
             : a == "--learn-seconds"   ? o.Sim.LearnSeconds
             : a == "--restart-seconds" ? o.Sim.RestartSeconds
                                        : o.Sim.LogoutAfter) = d;
        } else if (a == "--header-length") {
            if (!value(i, v))
                return TCliAction::Error;
            // After the 0..255 range check, only the three lengths in the help text are accepted.
            if (!ToInt(v, 0, 255, n) || (n != 22 && n != 64 && n != 94))
                return bad("22, 64 or 94");
            o.Sim.HeaderLen = static_cast<int>(n);
        } else if (a == "--rate") {
            if (!value(i, v))
                return TCliAction::Error;
            if (!ToDouble(v, 0, 100000, d))
                return bad("events per second, 0..100000");
            o.Sim.Rate = d;
        } else if (a == "--io-share" || a == "--weather-share") {
            if (!value(i, v))
                return TCliAction::Error;
            if (!ToDouble(v, 0, 1, d))
                return bad("a part, 0..1");
            (a == "--io-share" ? o.Sim.IoShare : o.Sim.WeatherShare) = d;
        } else if (a == "--script") {
            if (!value(i, v))
                return TCliAction::Error;
            o.Sim.ScriptFile = v;
        } else if (a == "--script-loop") {
            o.Sim.ScriptLoop = true;
        } else if (a == "--fault") {
            if (!value(i, v))
                return TCliAction::Error;
            TFaultSpec f;
            if (!ParseFault(v, f, error))
                return TCliAction::Error;
            o.Sim.Faults.push_back(f);
        } else {
            error = "unknown option \"" + a + "\" (--help lists them)";
            return TCliAction::Error;
        }
    }
    // The shares are checked together only after every option is read, so their order does not
    // matter. For example, 0.7 with 0.4 fails here although each one alone passed.
    if (o.Sim.IoShare + o.Sim.WeatherShare > 1) {
        error = "--io-share and --weather-share together exceed 1";
        return TCliAction::Error;
    }
    return TCliAction::Run;
}

// The order matters: "ctl" is looked for only as the first argument, help and version are answered
// before any parsing, and the key must be settled before the server is created.
int SimMain(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "ctl")
        return RunCtl(std::vector<std::string>(args.begin() + 1, args.end()));
    // A non-negative status means AnswerHelpOrVersion has already answered, and that status is the
    // exit code.
    if (const int status = kiv::AnswerHelpOrVersion(args, "kivnet-sim", UsageText()); status >= 0)
        return status;

    TCliOptions o;
    std::string error;
    switch (ParseCommandLine(args, o, error)) {
    case TCliAction::Help: std::cout << UsageText(); return 0;
    case TCliAction::Error: std::cerr << "kivnet-sim: " << error << "\n"; return 2;
    case TCliAction::Run: break;
    }
    // With no endpoint option the simulator still gets plain TCP on port 3000, so a bare
    // "kivnet-sim" can be reached.
    if (o.Listen.empty())
        o.Listen.push_back({TListenSpec::Tcp, 3000});

    std::optional<TCriptKey> key;
    bool needKey = false;
    for (const auto& l : o.Listen)
        needKey |= l.Kind == TListenSpec::BfTcp || l.Kind == TListenSpec::BfUdp;
    // A key file given explicitly must hold a valid key even when no enciphered endpoint uses it.
    // The default key from LoadCriptKey may be missing and only fails below when it is needed.
    if (!o.KeyFile.empty()) {
        std::ifstream in(o.KeyFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const auto hex = IniValue(text.str(), "Link", "CriptKey");
        key = hex ? ParseCriptKey(*hex) : std::nullopt;
        // in has failed when the file could not be opened; key is empty when the section or key is
        // missing or its digits do not parse.
        if (!in || !key) {
            std::cerr << "kivnet-sim: " << o.KeyFile << ": no [Link] CriptKey of 112 hexadecimal digits\n";
            return 2;
        }
    } else {
        key = LoadCriptKey();
    }
    if (needKey && !key) {
        std::cerr << "kivnet-sim: the enciphered endpoints need the cipher key: KivCoInt13.ini beside the program, "
                     "in ~/.config/KivNetController or in the installed defaults, or --key-file\n";
        return 2;
    }

    // Signals are taken by one thread, which stops the loop cleanly.
    sigset_t stopSignals;
    // The stop signals are blocked before the waiter thread is started, and that thread inherits
    // the mask. They then stay pending for its sigwait instead of running their default actions,
    // which would end the process without a clean stop.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigaddset(&stopSignals, SIGUSR2);  // the loop's own end wakes the signal thread
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Ignoring SIGPIPE makes a write to a peer that has gone away fail with an error instead of
    // killing the simulator.
    signal(SIGPIPE, SIG_IGN);

    try {
        TSimController controller(o.Sim);
        TSimServer server(controller, key);
        // One path per --serial or --modem option, in command-line order; it is used only for the
        // messages printed below.
        std::vector<std::string> lines;  // pseudo-terminals for the link
        for (const auto& l : o.Listen) {
            if (l.Kind == TListenSpec::BfUdp)
                server.ListenUdp(l.Port, o.Bind);
            else if (l.Kind == TListenSpec::SerialLine)
                lines.push_back(AddSerialLine(server));
            else if (l.Kind == TListenSpec::Modem)
                lines.push_back(AddModemLine(server, o.Modem));
            else
                server.ListenTcp(l.Port, l.Kind == TListenSpec::BfTcp, o.Bind);
        }
        // Without --control, the socket goes inside the state directory. With neither option there
        // is no control socket at all.
        std::string control = o.ControlPath;
        if (control.empty() && !o.Sim.StateDir.empty())
            control = o.Sim.StateDir + "/control.sock";
        if (!o.NoControl && !control.empty())
            server.ListenControl(control);
        if (o.Verbose)
            controller.SetRequestObserver([](const TRequestRecord& r) {
                std::fprintf(stderr, "%9.3f %s %s %s -> %s\n", r.Time, r.Link.c_str(), CommandText(r.Cmd).c_str(),
                             r.Fields.c_str(), r.Outcome.c_str());
            });

        const TNetConfig cfg = controller.StoredConfig();
        std::printf("kivnet-sim: controller %s, firmware %s, %d devices, password \"%s\", boards from %s\n",
                    FormatSerialNumber(controller.Serial()).c_str(), FormatFirmwareVersion(controller.Version()).c_str(),
                    UsedDeviceCount(cfg), PasswordText(cfg).c_str(), controller.CatalogueSource().c_str());
        for (const auto& e : server.Endpoints())
            std::printf("kivnet-sim: %s%s\n", e.rfind("control:", 0) == 0 ? "" : "listening on ", e.c_str());
        // The suggested COM numbers start at 41 and go up by one per line. They are only an
        // example of a ports.conf entry.
        for (size_t i = 0; i < lines.size(); ++i)
            std::printf("kivnet-sim: a link reaches %s through a line such as  COM%zu=%s  in "
                        "~/.config/KivNetController/ports.conf\n",
                        lines[i].c_str(), 41 + i, lines[i].c_str());
        if (!o.NoControl && !control.empty())
            std::printf("kivnet-sim: try  %s ctl %s help\n", argv[0], control.c_str());
        if (o.Sim.StateDir.empty())
            std::printf("kivnet-sim: no --state-dir: nothing is kept after the simulator stops\n");
        std::fflush(stdout);

        // A real stop signal first sends "quit" to the controller and then stops the server loop.
        // SIGUSR2 is the program's own wake-up after the loop has ended, so it only calls Stop.
        std::thread waiter([&] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            if (sig != SIGUSR2)
                controller.Control("quit");
            server.Stop();
        });
        server.Run();
        // Wake the signal thread if the loop ended by itself (quit command).
        pthread_kill(waiter.native_handle(), SIGUSR2);
        waiter.join();
    } catch (const std::exception& e) {
        std::cerr << "kivnet-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace kivsim
