// kivnet-cli: routine checks of a KivNet controller from a shell, on the
// same engine that the program's windows use.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AuditTrail.h"
#include "ChangeList.h"
#include "CliActions.h"
#include "CliCore.h"
#include "ConfigCommands.h"
#include "ConfigFile.h"
#include "InfoOptions.h"
#include "ProgramFiles.h"
#include "TDownLoadTask.h"
#include "TUploadTask.h"
#include "TBoardsInfoFile.h"
#include "TKivNetController.h"
#include "LinkSettings.h"
#include "SerialPorts.h"
#include "Ticks.h"

using namespace kiv;

namespace {

// The program's exit codes, as listed at the end of the usage text; the config commands use 0, 1
// and 5 with the same meanings.
enum ExitCode {
    ExitOk = 0,
    ExitUsage = 1,
    ExitNoLink = 2,
    ExitLogon = 3,
    ExitFailed = 4,
    ExitFile = 5,
    ExitDeclined = 6,
    ExitIncomplete = 7,
};

// From a stop signal to the end of the program, whatever the controller does.
constexpr uint32_t StopBudgetMs = 1000;
// The part of it that the goodbye to the controller may take.
constexpr uint32_t CloseBudgetMs = 400;

// The help text; main replaces %CONFIG% with the config usage, so the config commands are
// described in one place.
const char* Usage = R"(usage: kivnet-cli LINK [options] COMMAND [arguments]
       kivnet-cli config show|diff|export|import ...   (no controller needed)

LINK (one of):
  -tcpip HOST          plain TCP on port 3000, as the program connects
  -tcpip HOST:PORT     plain TCP on another port (e.g. a simulator)
  -bftcp HOST:PORT     enciphered TCP
  -bfudp HOST:PORT     enciphered UDP (binds the same local port)
  --com N              the serial line COMn (38400 bit/s, 8 data bits, no parity;
                       COMn is /dev/ttyS(n-1) unless ports.conf maps it)
  --online [--com N] [--phone NUMBER]
                       a call through the AT modem on COMn (default COM1); the
                       number is asked for when --phone is not given

options:
  --password-file F    read the controller password from the first line of F;
                       otherwise it is asked for (without echo) or read from
                       standard input. It is never taken from the command line.
  --timeout S          seconds to wait for the engine to watch the network (60)
  -h, --help           display this help and exit
  --version            output version information and exit

COMMAND:
  status               version, serial, phase, memory, every unit and its state
  watch [--json] [--seconds S] [--count N]
                       events and change messages as they come, one line each
                       (JSON lines with --json); until interrupted, S seconds
                       or N lines
  save-config FILE     save the controller's configuration to FILE
  write-config FILE [--yes]
                       show what FILE changes on the controller, ask, then write
  clock                read the controller's clock
  clock --set now      set it to this computer's local time
  acquire              force an acquisition and wait until it watches again
  history FILE.kdl [--note TEXT] [--clear] [--yes]
                       download the event history into a history file, as the
                       program saves it (progress on a terminal). A failed
                       download is reported; what came may then be saved.
                       --clear: after a complete download, ask and then clear
                       the controller's history (--yes: without asking). The
                       bytes received are compared with the size the controller
                       reported; when they differ the download is reported
                       incomplete (exit 7) and --clear does not clear
  firmware FILE.frw [--yes]
                       check the image, ask, upload it, wait for the restart
                       and show the new firmware version

texts from the controller (names) are written in UTF-8; a control character
in them is shown escaped, ESC as \x1b (\u001b in JSON), a C1 control as
\u0085, a byte that is not UTF-8 as \xNN (\ufffd in JSON), a backslash as \\.

A stop signal (Ctrl-C, SIGTERM) ends every command within a second, whatever
the controller does; a firmware upload under way is finished first. Notices
of the engine (learning again and why, refused counts, serial numbers seen
twice) go to the error output.

Every write to a controller (write-config, clock --set, acquire, history
--clear, firmware) is recorded in the audit trail, a file of your own:
$XDG_DATA_HOME/KivNetController/audit.log (~/.local/share/... by default).

configuration files without a controller:
)"
                    R"(%CONFIG%)"
                    R"(
exit codes:
  0 done   1 usage   2 controller not reached   3 log-on refused or the
  network could not be learned   4 the operation failed   5 file error
  6 the user declined   7 history incomplete: the bytes received differ from
  the size the controller reported (the file is saved, nothing is cleared)

The serial and modem links need read and write access to the serial device,
usually membership of the group dialout. See kivnet-cli(1).
)";

// Set by the signal handler and read by the wait loops and TStopGuard; it is never reset, so after
// a stop each loop that checks it ends at its next check.
std::atomic<bool> Interrupted{false};
// Firmware is being written: a stop signal waits for the upload to end.
std::atomic<bool> Uninterruptible{false};

// A serial or modem port that the user may not open: say which group opens it.
void ExplainSerialAccess(const SLinkParams& link)
{
    // Only serial and modem links open a device file; for other links there is nothing to explain.
    if (link.LinkKind != lkCom && link.LinkKind != lkModem)
        return;
    // DeniedSerialDevice gives the device this user may not open for that COM number, and an empty
    // text otherwise.
    if (const std::string denied = DeniedSerialDevice(link.ComPort); !denied.empty())
        std::fprintf(stderr,
                     "kivnet-cli: this user may not open %s: it needs membership of the group that owns it, "
                     "usually dialout (sudo adduser $USER dialout, then log in again)\n",
                     denied.c_str());
}

// Only stores the flag; every reaction happens in the code that polls Interrupted.
void OnSignal(int) { Interrupted = true; }

// The board catalogue beside the program: type names of unnamed devices.
TBoardsInfoFile Boards;

// Once a stop signal came, the engine gets what is left of the budget to
// end its work and say goodbye; then every exchange and wait is cancelled,
// so that the program ends in time whatever the controller does.
class TStopGuard {
public:
    // Watcher is the last member, so Engine, Lock, Signal and Done are initialised before the
    // thread starts running Watch.
    explicit TStopGuard(TKivNetController& engine)
        : Engine(engine), Watcher([this] { Watch(); })
    {
    }
    // Done is set under the lock and the condition variable is notified, which wakes the watcher
    // whether it is polling or waiting out the budget; then it is joined.
    ~TStopGuard()
    {
        {
            std::lock_guard lock(Lock);
            Done = true;
        }
        Signal.notify_all();
        Watcher.join();
    }

private:
    // A condition variable cannot be notified from a signal handler, so the flag is polled every
    // 10 ms. While Uninterruptible is set, an interrupt does not start the budget; it starts when
    // the upload clears the flag.
    void Watch()
    {
        std::unique_lock lock(Lock);
        while (!Done && !(Interrupted && !Uninterruptible))
            Signal.wait_for(lock, std::chrono::milliseconds(10));
        // Done here means a normal end, with no cancel. After a stop, the main thread gets 700 ms
        // (the 1000 ms budget less 300) to finish and destroy the guard; if Done is still false
        // then, Engine.Cancel ends the engine's exchanges and waits, leaving about 300 ms for the
        // program to exit.
        if (Done)
            return;
        // The main thread notices the signal within its own short waits.
        if (!Signal.wait_for(lock, std::chrono::milliseconds(StopBudgetMs - 300), [this] { return Done; }))
            Engine.Cancel();
    }
    TKivNetController& Engine;
    std::mutex Lock;
    std::condition_variable Signal;
    // Set only by the destructor, always under Lock.
    bool Done = false;
    std::thread Watcher;
};

// The engine's notices, one line each on the error output.
void PrintNotices(TKivNetController& engine)
{
    // Empties the engine's notice queue; main calls it inside the connection wait and again after
    // it, and the commands at their end, so notices appear as they arise.
    TEngineNotice n;
    while (engine.PopNotice(n))
        std::fprintf(stderr, "kivnet-cli: %s\n", NoticeText(n).c_str());
}

// Three sources, in this order of choice: the first line of the given file, a prompt with echo off
// when standard input is a terminal, or one plain line from piped input. An unreadable password
// file ends the program with exit 5.
std::string ReadPassword(const std::string& file)
{
    std::string line;
    if (!file.empty()) {
        std::ifstream in(file);
        if (!in) {
            std::fprintf(stderr, "kivnet-cli: cannot read password file %s\n", file.c_str());
            std::exit(ExitFile);
        }
        std::getline(in, line);
    } else if (isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "Controller password: ");
        // The terminal settings are saved and restored after the line, so echo comes back; the
        // newline is printed because the user's Enter was not echoed.
        termios old{};
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        std::getline(std::cin, line);
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::fprintf(stderr, "\n");
    } else {
        std::getline(std::cin, line);
    }
    // A trailing carriage return from a file with CRLF line ends is dropped: "secret\r" becomes
    // "secret".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Local time as YYYY-MM-DD hh:mm:ss, used by the clock command and its audit note.
std::string TimeText(TDateTime t)
{
    const TDateTimeParts p = DecodeDateTime(t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
    return buf;
}

// With milliseconds: when the engine took an event from the controller.
std::string TakenText(TDateTime t)
{
    const TDateTimeParts p = DecodeDateTime(t);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second, p.Millisecond);
    return buf;
}

// Alarm, tamper and fault are written in capitals; a value outside the listed states gives "?".
const char* StateWord(TUnitState s)
{
    switch (s) {
    case TUnitState::Normal:
        return "normal";
    case TUnitState::Alarm:
        return "ALARM";
    case TUnitState::Tamper:
        return "TAMPER";
    case TUnitState::Fault:
        return "FAULT";
    case TUnitState::Absent:
        return "absent";
    case TUnitState::Disabled:
        return "disabled";
    }
    return "?";
}

int Status(TKivNetController& engine)
{
    const TCtrlStatus st = engine.GetStatusSnapshot();
    const TNetConfig& cfg = engine.GetConfig();  // a copy, kept alive by the reference
    std::printf("controller  firmware %s  serial %s  phase %d %s\n",
                FormatFirmwareVersion(engine.GetFirmwareVersion()).c_str(),
                FormatSerialNumber(engine.GetControllerSerial()).c_str(), st.Phase, PhaseName(st.Phase).c_str());
    std::printf("%s\n", StatusNameLine(cfg, st).c_str());
    // Unit 0 is the controller itself, listed with no name and never as disabled; device i is
    // listed as unit i + 1.
    const TUnitStatus ctrl = engine.UnitStatus(0);
    std::printf("%s\n", StatusUnitHeading().c_str());
    std::printf("%s\n", StatusUnitLine(0, engine.GetControllerSerial(), "", "controller",
                                       StateWord(UnitDisplayState(false, ctrl)), ctrl).c_str());
    for (int i = 0; i < UsedDeviceCount(cfg); ++i) {
        const TDeviceEntry& d = cfg.Devices[i];
        const TUnitStatus u = engine.UnitStatus(i + 1);
        std::printf("%s\n", StatusDeviceLine(i + 1, d, Boards.TypeName(d.BoardType),
                                             StateWord(UnitDisplayState(d.Disabled(), u)), u).c_str());
    }
    return ExitOk;
}

// A malformed answer: its bytes, where the record would be.
void PrintMalformed(const char* record, TDateTime taken, const std::vector<uint8_t>& bytes, bool json)
{
    // record names what was malformed, an event or a change message; in JSON, every text passes
    // through JsonString.
    const std::string time = TakenText(taken);
    if (json)
        std::printf("{\"type\":\"malformed\",\"record\":%s,\"time\":%s,\"length\":%zu,\"bytes\":%s}\n",
                    JsonString(record).c_str(), JsonString(time).c_str(), bytes.size(),
                    JsonString(HexBytes(bytes)).c_str());
    else
        std::printf("%s  malformed %s answer, %zu bytes: %s\n", time.c_str(), record, bytes.size(),
                    HexBytes(bytes).c_str());
}

void PrintEvent(TKivNetController& engine, const TTakenEvent& taken, bool json)
{
    // A record the engine could not decode is shown by its bytes instead of as an event line.
    if (taken.Malformed) {
        PrintMalformed("event", taken.Taken, taken.Raw, json);
        return;
    }
    const TSignalEvent& e = taken.Record;
    const std::string time = TakenText(taken.Taken);
    // The display name is looked up by the event's serial number when the line is printed.
    std::printf("%s\n", EventLine(time, e, engine.UnitDisplayName(e.SerialNumber), json).c_str());
}

void PrintChange(const TTakenChange& taken, bool json)
{
    if (taken.Malformed) {
        PrintMalformed("change message", taken.Taken, taken.Raw, json);
        return;
    }
    const TChangesMsg& m = taken.Record;
    const std::string time = TakenText(taken.Taken);
    // Message kinds other than security level and weather are all shown as "change"; the JSON line
    // also carries the numeric msg_kind.
    const char* kind = m.MsgKind == TChangesMsg::KindSecurityLevel ? "security level"
                       : m.MsgKind == TChangesMsg::KindWeather     ? "weather"
                                                                   : "change";
    if (json)
        std::printf("{\"type\":\"change\",\"time\":%s,\"kind\":%s,\"msg_kind\":%u,\"unit\":%u,\"level\":%u,"
                    "\"code\":%u,\"atm\":%u}\n",
                    JsonString(time).c_str(), JsonString(kind).c_str(), m.MsgKind, m.Unit, m.LevelValue, m.CodeValue,
                    m.AtmFlags);
    else
        std::printf("%s  change %-14s unit %u  level %u  code %u  atm 0x%02X\n", time.c_str(), kind, m.Unit,
                    m.LevelValue, m.CodeValue, m.AtmFlags);
}

// Prints what the ring and the change queue hold; the number of lines.
int Drain(TKivNetController& engine, bool json)
{
    // Order: notices, then every event, then every change message, so an event is printed before a
    // change message even if it came later. Flushing only when something was printed keeps piped
    // output current without a flush every 50 ms.
    int lines = 0;
    TTakenEvent e;
    TTakenChange m;
    PrintNotices(engine);
    while (engine.PopEvent(e)) {
        PrintEvent(engine, e, json);
        ++lines;
    }
    while (engine.PopChange(m)) {
        PrintChange(m, json);
        ++lines;
    }
    if (lines)
        std::fflush(stdout);
    return lines;
}

// Every event the controller let go is printed: at the end the polling is
// paused and the engine stopped first, then the ring and the queue are
// emptied, so --count N may print a few lines more than N.
int Watch(TKivNetController& engine, bool json, int seconds, int count)
{
    // seconds and count of 0 or less mean no limit; with --seconds 5 the loop ends once the tick
    // timer passes 5000 ms.
    TTickTimer timer;
    int lines = 0;
    int rc = ExitOk;
    while (!Interrupted && (seconds <= 0 || !timer.Expired(static_cast<uint32_t>(seconds) * 1000u)) &&
           (count <= 0 || lines < count)) {
        lines += Drain(engine, json);
        // A failed link ends the watch with exit 2, and no goodbye is sent.
        if (engine.IsFailed()) {
            std::fprintf(stderr, "kivnet-cli: the link to the controller failed\n");
            rc = ExitNoLink;
            break;
        }
        // There is no sleep once the count is reached, so the loop ends at once.
        if (count <= 0 || lines < count)
            SleepMs(50);
    }
    // After a stop signal the goodbye gets only CloseBudgetMs (400 ms) so that it fits in the
    // one-second budget; otherwise it gets the engine's own budget.
    if (rc == ExitOk)
        engine.CloseLink(Interrupted ? CloseBudgetMs : TKivNetController::CloseBudgetMs);
    // Stop comes before the final Drain: nothing is added to the queues afterwards, and what was
    // already taken is still printed.
    engine.Stop();
    Drain(engine, json);
    return rc;
}

int WriteConfigFile(TKivNetController& engine, const std::string& file, bool yes)
{
    // next starts as a copy of the controller's configuration, and LoadConfigFile then fills it
    // from the file.
    const auto current = std::make_unique<TNetConfig>(engine.GetConfig());
    auto next = std::make_unique<TNetConfig>(*current);  // keeps the controller's password
    if (!LoadConfigFile(*next, file)) {
        std::fprintf(stderr, "kivnet-cli: %s: %s\n", file.c_str(), MsgBadFileFormat);
        return ExitFile;
    }
    const TTranslate& tr = CliTranslator();
    // The change list is built with the controller's firmware version, shown to the user and
    // stored with the audit entry.
    const auto lines =
        ChangeListLines(ListConfigChanges(*current, *next, engine.GetFirmwareVersion(), Boards, tr), tr);
    std::printf("Writing %s to the controller changes:\n", file.c_str());
    for (const auto& line : lines)
        std::printf("  %s\n", TerminalText(line).c_str());
    if (!yes) {
        std::printf("Write it to the controller? [y/N] ");
        std::fflush(stdout);
        std::string answer;
        // Only y, Y or yes confirm; end of input or any other answer declines with exit 6.
        if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
            std::printf("Nothing written.\n");
            return ExitDeclined;
        }
    }
    engine.SetConfig(*next);
    const bool written = engine.WriteConfig();
    // The audit entry records the attempt, with the change lines, whether or not the write
    // succeeded.
    AuditWrite(engine.GetControllerSerial(), AuditWriteConfig, written, lines);
    if (!written) {
        std::fprintf(stderr, "kivnet-cli: writing the configuration failed\n");
        return ExitFailed;
    }
    std::printf("Configuration written and stored.\n");
    return ExitOk;
}

int Clock(TKivNetController& engine, bool setNow)
{
    if (setNow) {
        // now is read once, so the controller, the audit note and the printed line get the same
        // time.
        const TDateTime now = NowLocal();
        const bool set = engine.SetClock(now);
        AuditWrite(engine.GetControllerSerial(), AuditSetClock, set, {"set to " + TimeText(now)});
        if (!set) {
            std::fprintf(stderr, "kivnet-cli: setting the clock failed\n");
            return ExitFailed;
        }
        std::printf("clock set to %s\n", TimeText(now).c_str());
        return ExitOk;
    }
    TDateTime t = 0;
    if (!engine.ReadClock(t)) {
        std::fprintf(stderr, "kivnet-cli: reading the clock failed\n");
        return ExitFailed;
    }
    std::printf("%s\n", TimeText(t).c_str());
    return ExitOk;
}

// --yes answers without reading; otherwise only y, Y or yes count, and end of input is a no.
bool Ask(const std::string& question, bool yes)
{
    if (yes)
        return true;
    std::printf("%s [y/N] ", question.c_str());
    std::fflush(stdout);
    std::string answer;
    return std::getline(std::cin, answer) && (answer == "y" || answer == "Y" || answer == "yes");
}

// One progress line, redrawn in place, on a terminal only.
class TProgressLine {
public:
    // Draws only when standard error is a terminal, so a redirected error output gets no
    // carriage-return lines.
    explicit TProgressLine(const char* what) : What(what), Shown(isatty(STDERR_FILENO) != 0) {}
    void Show(uint64_t done, uint64_t total, const char* unit)
    {
        // Redraws at most every 100 ms, but always once done reaches total, so the last figure
        // drawn is the final one.
        if (!Shown || (Timer.Elapsed() < 100 && done < total))
            return;
        Timer.Restart();
        // The percentage is capped at 100, e.g. 1536 of 2048 bytes shows 75%; with a total of 0 it
        // is left out, which avoids a division by zero.
        if (total > 0)
            std::fprintf(stderr, "\r%s: %llu of %llu %s (%llu%%)   ", What, static_cast<unsigned long long>(done),
                         static_cast<unsigned long long>(total), unit,
                         static_cast<unsigned long long>(std::min<uint64_t>(100, done * 100 / total)));
        else
            std::fprintf(stderr, "\r%s: %llu %s   ", What, static_cast<unsigned long long>(done), unit);
        Drawn = true;
    }
    // Ends a drawn line with a newline so the next message starts on a fresh line; with nothing
    // drawn it does nothing, so calling it twice is harmless.
    void End()
    {
        if (Drawn)
            std::fprintf(stderr, "\n");
        Drawn = false;
    }

private:
    const char* What;
    bool Shown;
    bool Drawn = false;
    TTickTimer Timer;
};

int DownloadHistory(TKivNetController& engine, const std::string& file, const std::string& note, bool clear,
                    bool yes)
{
    // The task fills records; Progress drives the progress line, and Cancel lets a stop signal
    // abort the download.
    std::vector<uint8_t> records;
    TProgressLine line("history");
    TDownloadCallbacks cb;
    cb.Progress = [&](uint32_t received, uint32_t size) { line.Show(received, size, "bytes"); };
    cb.Cancel = [] { return Interrupted.load(); };
    TDownLoadTask task(records, engine, cb);
    task.Wait();
    // The progress line is ended before any of the messages below is printed.
    line.End();
    task.Finish();
    // An interrupted download saves nothing, whereas a failed one may still be saved.
    if (task.Aborted() || Interrupted) {
        std::fprintf(stderr, "kivnet-cli: download interrupted; nothing saved\n");
        return ExitFailed;
    }
    if (task.Failed()) {
        // The error first; what came may still be wanted.
        std::fprintf(stderr, "kivnet-cli: the download failed: %s (%zu records received)\n",
                     DownloadFaultText(task.Fault()), task.RecordCount());
        if (!Ask("Save the " + std::to_string(task.RecordCount()) + " records received to " + file + "?", yes))
            return ExitFailed;
    }
    // Repeated answers are reported but do not count as a failure.
    if (task.RepeatCount() > 0)
        std::fprintf(stderr, "kivnet-cli: %zu answers repeated a record already received and were left out\n",
                     task.RepeatCount());
    const bool differs = task.SizeDiffers();
    // A size difference still saves the file, marked incomplete, but leads to exit 7 and no
    // clearing.
    if (differs)
        // Before the save: the file will not hold what the controller holds.
        std::fprintf(stderr,
                     "kivnet-cli: history incomplete: %llu bytes of records received, the controller reported "
                     "%u bytes\n",
                     static_cast<unsigned long long>(task.RecordBytes.load()), task.HistorySize.load());
    std::string error;
    // The file is written before any clearing, so the history is never cleared without a saved
    // copy.
    if (!WriteKdlFile(file, DownloadHeader(engine, note), records, error)) {
        std::fprintf(stderr, "kivnet-cli: %s\n", error.c_str());
        return ExitFile;
    }
    std::printf("%zu history records (%zu bytes) saved to %s%s\n", task.RecordCount(), records.size(), file.c_str(),
                task.Failed() || differs ? " (incomplete)" : "");
    // A failed download that the user chose to save still exits with 4.
    if (task.Failed())
        return ExitFailed;
    if (differs) {
        if (clear)
            std::fprintf(stderr, "kivnet-cli: the controller's history is not cleared: the download is incomplete\n");
        return ExitIncomplete;
    }
    // Clearing happens only after a complete download whose size matches; it asks again unless
    // --yes is given and is audited whether it worked or not.
    if (clear) {
        if (!Ask("Clear the controller's event history?", yes)) {
            std::printf("History not cleared.\n");
            return ExitDeclined;
        }
        const bool cleared = engine.ClearHistory();
        AuditWrite(engine.GetControllerSerial(), AuditClearHistory, cleared);
        if (!cleared) {
            std::fprintf(stderr, "kivnet-cli: clearing the history failed\n");
            return ExitFailed;
        }
        std::printf("Controller history cleared.\n");
    }
    return ExitOk;
}

int UploadFirmware(TKivNetController& engine, const std::string& file, bool yes, int timeout)
{
    TFirmwareImage image;
    std::string error;
    // The image is checked before anything is sent; an image that fails the check is a file error,
    // exit 5.
    if (!PrepareFirmwareUpload(engine, file, image, error)) {
        std::fprintf(stderr, "kivnet-cli: %s: %s\n", file.c_str(), error.c_str());
        return ExitFile;
    }
    // Shows the image's size and block layout and the firmware now running before asking.
    std::printf("%s: %d bytes in %d blocks of %d bytes; the controller runs firmware %s\n", file.c_str(),
                image.ImageLength, image.BlockCount, image.BlockSize,
                FormatFirmwareVersion(engine.GetFirmwareVersion()).c_str());
    if (!Ask("Upload it? The controller restarts and its event history is deleted.", yes)) {
        std::printf("Nothing sent.\n");
        return ExitDeclined;
    }
    TProgressLine line("firmware");
    // Uninterruptible is set before Start, so TStopGuard never cancels during the transfer; a stop
    // signal received meanwhile takes effect only once the flag is cleared after Wait.
    TUploadTask task(engine, std::move(image));
    // Half an image would leave the controller without firmware.
    Uninterruptible = true;
    task.Start();
    if (isatty(STDERR_FILENO))
        std::fprintf(stderr, "uploading; the transfer cannot be interrupted\n");
    bool restarting = false;
    // Polls every 100 ms. When BlocksSent reaches PositionMax the whole image is sent: the
    // progress line is closed once, and the loop then only waits for the task to end across the
    // restart.
    while (!task.Done()) {
        SleepMs(100);
        const int32_t sent = task.BlocksSent.load();
        if (!restarting)
            line.Show(static_cast<uint64_t>(sent), static_cast<uint64_t>(task.PositionMax), "blocks");
        if (!restarting && sent == task.PositionMax) {
            restarting = true;
            line.End();
            if (isatty(STDERR_FILENO))
                std::fprintf(stderr, "image sent; waiting for the controller to restart\n");
        }
    }
    task.Wait();
    Uninterruptible = false;
    line.End();
    // Every upload that was started is audited, with the file and the result text.
    AuditWrite(engine.GetControllerSerial(), AuditFirmware, task.Result.load() == UploadOk,
               {file, std::string("result ") + UploadResultText(task.Result.load())});
    if (task.Result.load() != UploadOk) {
        std::fprintf(stderr, "kivnet-cli: %s (%d): %s\n", MsgUploadError, task.Result.load(),
                     UploadResultText(task.Result.load()));
        return ExitFailed;
    }
    // After a good upload, waits until the engine watches again, a stop signal comes, or timeout
    // seconds pass (at least 60, set by main), then prints the firmware version the engine holds.
    TTickTimer wait;
    while (!engine.IsWatching() && !Interrupted && !wait.Expired(static_cast<uint32_t>(timeout) * 1000u))
        SleepMs(50);
    std::printf("Firmware uploaded; the controller restarted with firmware %s\n",
                FormatFirmwareVersion(engine.GetFirmwareVersion()).c_str());
    return ExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Builds the full help: the 8 characters of %CONFIG% are replaced by ConfigUsage.
    const std::string usage = [] {
        std::string u = Usage;
        u.replace(u.find("%CONFIG%"), 8, ConfigUsage);
        return u;
    }();
    // A status of 0 or more means the arguments were answered with help or version text, and the
    // program exits with it.
    if (const int status = AnswerHelpOrVersion(args, "kivnet-cli", usage.c_str()); status >= 0)
        return status;
    // With no arguments the usage goes to the error output with exit 1; with -h first it goes to
    // standard output with exit 0.
    if (args.empty() || args[0] == "-h") {
        std::fputs(usage.c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? ExitUsage : ExitOk;
    }
    std::optional<SLinkParams> link;
    std::string passwordFile, command, error, phone;
    bool online = false;
    int comPort = 0;
    std::vector<std::string> rest;
    int timeout = 60;
    // Options count only before the command word, and every word after it goes to rest: in "status
    // --json", --json is a command argument, and for "config show a.cfg" rest is show, a.cfg.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as this option's value; a missing value ends the program with
        // exit 1.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "kivnet-cli: %s needs a value\n", a.c_str());
                std::exit(ExitUsage);
            }
            return args[++i];
        };
        if (command.empty() && (a == "-tcpip" || a == "-bftcp" || a == "-bfudp")) {
            // A later link option replaces an earlier one; a bad value is a usage error, shown
            // with ParseLinkOption's reason.
            link = ParseLinkOption(a, value(), error);
            if (!link) {
                std::fprintf(stderr, "kivnet-cli: %s\n", error.c_str());
                return ExitUsage;
            }
        } else if (command.empty() && (a == "--com" || a == "-com")) {
            // atoi gives 0 for text that is no number, so "--com abc" is refused by the range
            // check.
            comPort = std::atoi(value().c_str());
            if (comPort < 1 || comPort > 255) {
                std::fprintf(stderr, "kivnet-cli: --com needs a port number 1..255\n");
                return ExitUsage;
            }
        } else if (command.empty() && (a == "--online" || a == "-online")) {
            online = true;
        } else if (command.empty() && a == "--phone") {
            phone = value();
        } else if (command.empty() && a == "--password-file") {
            passwordFile = value();
        } else if (command.empty() && a == "--timeout") {
            timeout = std::atoi(value().c_str());
        } else if (command.empty() && (a == "--password" || a == "-password")) {
            std::fprintf(stderr, "kivnet-cli: the password is not taken from the command line; "
                                 "use --password-file or the prompt\n");
            return ExitUsage;
        } else if (command.empty()) {
            command = a;
        } else {
            rest.push_back(a);
        }
    }
    // An explicit -tcpip, -bftcp or -bfudp wins over --online and --com. --online dials from COM1
    // unless --com is given and asks for the number when --phone is missing; an empty number is a
    // usage error.
    if (!link && online) {
        if (phone.empty()) {
            std::fprintf(stderr, "Phone number: ");
            std::getline(std::cin, phone);
        }
        if (phone.empty()) {
            std::fprintf(stderr, "kivnet-cli: no number to dial\n");
            return ExitUsage;
        }
        link = ModemLinkParams(comPort ? comPort : 1, phone);
        timeout = std::max(timeout, 180);  // the modem may take 119 s to connect
    } else if (!link && comPort) {
        link = SerialLinkParams(comPort);
    }
    // config is handled before the link check, so it needs no LINK option and connects to nothing.
    if (command == "config")
        return RunConfigCommand(rest);
    const std::vector<std::string> commands = {"status", "watch",   "save-config", "write-config",
                                               "clock",  "acquire", "history",     "firmware"};
    // Without a link, or with an unknown command, the message is followed by the usage text, and
    // the exit code is 1.
    if (!link || std::find(commands.begin(), commands.end(), command) == commands.end()) {
        std::fprintf(stderr, "kivnet-cli: %s\n\n%s", !link ? "a LINK option is needed" : "unknown command", usage.c_str());
        return ExitUsage;
    }
    bool json = false, yes = false, setNow = false, clear = false;
    std::string note;
    int seconds = 0, count = 0;
    std::string file;
    // The first word not starting with "-" is FILE, and a second such word is an error; --note and
    // --clear count only for history, and --set only when followed by now.
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == "--json")
            json = true;
        else if (rest[i] == "--yes")
            yes = true;
        else if (rest[i] == "--set" && i + 1 < rest.size() && rest[i + 1] == "now")
            setNow = true, ++i;
        else if (rest[i] == "--seconds" && i + 1 < rest.size())
            seconds = std::atoi(rest[++i].c_str());
        else if (rest[i] == "--count" && i + 1 < rest.size())
            count = std::atoi(rest[++i].c_str());
        else if (rest[i] == "--note" && i + 1 < rest.size() && command == "history")
            note = rest[++i];
        else if (rest[i] == "--clear" && command == "history")
            clear = true;
        else if (file.empty() && rest[i][0] != '-')
            file = rest[i];
        else {
            std::fprintf(stderr, "kivnet-cli: unexpected argument %s\n", rest[i].c_str());
            return ExitUsage;
        }
    }
    if ((command == "save-config" || command == "write-config" || command == "history" || command == "firmware") &&
        file.empty()) {
        std::fprintf(stderr, "kivnet-cli: %s needs a FILE\n", command.c_str());
        return ExitUsage;
    }
    // A file to send that cannot be read is reported before connecting.
    if ((command == "write-config" || command == "firmware") && !std::ifstream(file, std::ios::binary)) {
        std::fprintf(stderr, "kivnet-cli: cannot read %s\n", file.c_str());
        return ExitFile;
    }

    // The password is read and the catalogue loaded before the signal handlers are installed, so
    // until then a stop signal has its default effect.
    const std::string password = ReadPassword(passwordFile);
    Boards.LoadFromFile(ProductDataFile(BoardFileName));
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    std::unique_ptr<TKivNetController> engine;
    try {
        // Only watch shows events: the other commands leave them in the controller.
        TEngineSettings settings;
        settings.Handshakes = command == "watch";
        // Opening the link can throw; that is reported as controller not reached (exit 2), with
        // the group hint for serial devices.
        engine = std::make_unique<TKivNetController>(*link, settings);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivnet-cli: %s\n", e.what());
        ExplainSerialAccess(*link);
        return ExitNoLink;
    }
    engine->SetBoardCatalogue(&Boards);
    engine->SetPassword(password);
    // Destroyed before the engine: ends the engine's work in time after a stop signal.
    TStopGuard stopGuard(*engine);
    // The wait ends when the engine watches the network, fails, is interrupted or reaches the
    // timeout: 60000 ms by default, and at least 180 s for an --online link.
    TTickTimer wait;
    while (!engine->IsWatching() && !engine->IsFailed() && !Interrupted &&
           !wait.Expired(static_cast<uint32_t>(timeout) * 1000u)) {
        PrintNotices(*engine);
        SleepMs(20);
    }
    PrintNotices(*engine);
    if (!engine->IsWatching()) {
        // The engine's exchange under way holds the link: end it first.
        engine->Stop();
        // A nonzero kciIsValid counts as reached, and the failure is then the log-on or the
        // learning (exit 3); otherwise the controller was not reached (exit 2). Interrupted is
        // checked first, but only to choose the message.
        const bool reached = kciIsValid() != 0;
        std::fprintf(stderr, "kivnet-cli: %s\n",
                     Interrupted           ? "interrupted before the controller was watched"
                     : !reached            ? "the controller cannot be reached"
                     : engine->IsFailed()  ? "the controller refused the log-on"
                                           : "the network was not learned in time");
        if (!reached)
            ExplainSerialAccess(*link);
        return reached ? ExitLogon : ExitNoLink;
    }

    int rc = ExitOk;
    if (command == "status")
        rc = Status(*engine);
    else if (command == "watch")
        rc = Watch(*engine, json, seconds, count);
    else if (command == "save-config") {
        // The device count of the copy is checked before anything is saved.
        const auto cfg = std::make_unique<TNetConfig>(engine->GetConfig());
        if (cfg->NumOfDevices > MaxDevices) {
            // Never written: loading such a file is refused.
            std::fprintf(stderr, "kivnet-cli: the configuration holds %d devices, more than %d; not saved\n",
                         cfg->NumOfDevices, MaxDevices);
            rc = ExitFailed;
        } else if (!SaveConfigFile(*cfg, file)) {
            std::fprintf(stderr, "kivnet-cli: cannot write %s\n", file.c_str());
            rc = ExitFile;
        } else {
            std::printf("configuration saved to %s\n", file.c_str());
        }
    } else if (command == "write-config")
        rc = WriteConfigFile(*engine, file, yes);
    else if (command == "clock")
        rc = Clock(*engine, setNow);
    else if (command == "history")
        rc = DownloadHistory(*engine, file, note, clear, yes);
    else if (command == "firmware")
        rc = UploadFirmware(*engine, file, yes, std::max(timeout, 60));
    else if (command == "acquire") {
        // The acquisition is audited whatever its result, and exit 4 means it failed.
        const bool acquired = engine->Acquire();
        AuditWrite(engine->GetControllerSerial(), AuditAcquire, acquired);
        rc = acquired ? ExitOk : ExitFailed;
        std::printf(rc == ExitOk ? "acquisition done, the controller watches again\n" : "acquisition failed\n");
    }
    // watch has closed the link itself; every other command says goodbye here, with the short
    // budget after a stop signal.
    if (command != "watch")
        engine->CloseLink(Interrupted ? CloseBudgetMs : TKivNetController::CloseBudgetMs);
    // Notices that arose during the command and the close are printed last.
    PrintNotices(*engine);
    return rc;
}
