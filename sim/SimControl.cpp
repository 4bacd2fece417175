// The control channel's commands: one line in, a few lines out, the last one
// "OK" or "ERR reason".
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <sstream>
#include <vector>

#include "CtrlProtocol.h"
#include "LittleEndian.h"
#include "SimController.h"

namespace kivsim {

using namespace kiv;

namespace {

// Runs one control-channel command line against the simulator and returns its reply text. The line
// is split at blanks into words, and the first word picks a branch of one long chain. Each branch
// checks its words, changes the simulator's state or formats part of it, and ends the reply with
// "OK" or "ERR why". Control takes the simulator's lock first; the script runner calls
// ControlLocked directly because it already holds that lock. Commands that change the controller
// record call SaveController, and commands that change the stored configuration call
// Store.SaveConfig, most of them also copying Stored into Working.
const char* const HelpText =
    "help                              this list\n"
    "status                            phase, version, queues, clock\n"
    "counters                          requests, answers, faults, events\n"
    "requests [N|clear]                the last N requests received (default 20), decoded\n"
    "event KIND UNIT [line=N] [level=N]  KIND: alarm tamper fault alarm-restore tamper-restore fault-restore\n"
    "io UNIT [mask=N] [state=N]        an I/O event: inputs in mask change (or take state)\n"
    "weather UNIT rain|wind|rain+wind|restore\n"
    "level N                           a security level change message\n"
    "refresh                           report every active signal again\n"
    "phase init|learn|relaying|watching|service|0..4\n"
    "acquire                           a forced acquisition, as the request does\n"
    "rate N                            random events per second (0 stops them)\n"
    "unit UNIT present|absent          a board stops or starts answering on the bus\n"
    "noise UNIT RATIO                  the part of the unit's frames received with errors (0..1)\n"
    "fault MODE [key=value...]         put a fault into the answers (see faults)\n"
    "faults [clear]                    the faults set, or remove them all\n"
    "silence SECONDS                   answer nothing for a while\n"
    "restart [SECONDS]                 restart now; silent for SECONDS\n"
    "clock [SECONDS]                   read or set the clock (seconds since 1990-01-01)\n"
    "version [A.B.C.D]                 read or set the firmware version\n"
    "password [TEXT]                   read or set the password\n"
    "logout                            every link must log on again\n"
    "config                            the stored configuration's header and devices\n"
    "history                           history records and bytes\n"
    "history add SECONDS MS TYPE [HEX] a record with that time, type byte and further body bytes\n"
    "history raw HEX                   these bytes answered as one record, as they are (not kept)\n"
    "history fill N                    N event records, one a second from the clock N seconds ago\n"
    "history clear                     empty the history\n"
    "history end N                     the end of the history answered with N bytes (0..7; 7: a header)\n"
    "header-devices N|off              the header answer reports N devices instead of the real count\n"
    "name UNIT HEX                     the name of a unit as bytes of the controller's code page (up to 10)\n"
    "device-serial K SERIAL            device K (1..) reports this serial number (another's too, as a fault)\n"
    "restart-seconds [S]               read or set how long a restart keeps the controller silent\n"
    "firmware-check-error              the next firmware check reports a checksum off by one\n"
    "quit                              save and stop the simulator\n"
    "UNIT is 0 for the controller, k for device entry k-1, or a serial number.\n";

// Pairs an event-kind word of the event command with the kind code passed to RaiseSignalLocked.
struct TKindName {
    const char* Name;
    uint8_t Kind;
};
// The names are compared whole in the lookup, so "alarm" never matches "alarm-restore", whatever
// the order.
constexpr TKindName SignalKinds[] = {
    {"alarm-restore", KindAlarmRestore}, {"tamper-restore", KindTamperRestore}, {"fault-restore", KindFaultRestore},
    {"alarm", KindAlarm},                {"tamper", KindTamper},                {"fault", KindFault},
};

// Parses a whole word as an integer with base 0: "31" is decimal, "0x1F" hexadecimal and "010"
// octal (8). Trailing text such as "12abc" makes it fail, and so do an empty word and out-of-range
// values, whose exceptions are caught.
bool Number(const std::string& text, long long& value)
{
    try {
        size_t used = 0;
        value = std::stoll(text, &used, 0);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// Parses a whole word as a double, such as "0.5" or "1e3", and fails on trailing text or on
// anything std::stod throws for.
bool NumberD(const std::string& text, double& value)
{
    try {
        size_t used = 0;
        value = std::stod(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// key=value words after the first few.
bool Settings(const std::vector<std::string>& w, size_t from, std::vector<std::pair<std::string, long long>>& out,
              std::string& error)
{
    // Keys are not checked here, and a repeated key gives several pairs. Callers loop over them in
    // order, so the last one wins. A word like "=5" passes with an empty key.
    for (size_t i = from; i < w.size(); ++i) {
        const auto eq = w[i].find('=');
        long long v = 0;
        if (eq == std::string::npos || !Number(w[i].substr(eq + 1), v)) {
            error = "expected key=number, got \"" + w[i] + "\"";
            return false;
        }
        out.emplace_back(w[i].substr(0, eq), v);
    }
    return true;
}

// Names the phase numbers 0..4 that the phase command accepts; any other value prints "?".
const char* PhaseText(uint16_t p)
{
    switch (p) {
    case 0: return "init";
    case 1: return "learn";
    case 2: return "relaying";
    case 3: return "watching";
    case 4: return "service";
    default: return "?";
    }
}

// Formats a value in upper-case hex padded to at least the given digits: Hex(0x1F, 2) gives "0x1F"
// and Hex(5, 8) gives "0x00000005". Wider values are printed in full.
std::string Hex(unsigned v, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, v);
    return text;
}

}  // namespace

std::string TSimController::Control(const std::string& line)
{
    // Serialises control commands with request handling and ticks, which take the same lock.
    std::lock_guard guard(Lock);
    return ControlLocked(line);
}

std::string TSimController::ControlLocked(const std::string& line)
{
    // Splitting at blanks means a word can never hold a space; there is no quoting.
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;)
        w.push_back(word);
    if (w.empty())
        return "ERR empty command (try help)\n";
    const std::string& c = w[0];
    std::ostringstream out;
    std::string error;
    // unitArg stores its reason in error, which several branches then pass to err. Where a
    // word-count check fails before unitArg runs, error is still empty and the usage text is used
    // instead.
    auto err = [&](const std::string& why) { return "ERR " + why + "\n"; };
    auto unitArg = [&](size_t i, int& unit) {
        if (i >= w.size()) {
            error = "missing UNIT";
            return false;
        }
        auto u = ParseUnit(w[i]);
        if (!u) {
            // The message names the valid numeric range using the current count of used devices.
            error = "no unit \"" + w[i] + "\" (0 the controller, 1.." + std::to_string(UsedDevices()) +
                    " the devices, or a serial number)";
            return false;
        }
        unit = *u;
        return true;
    };

    if (c == "help") {
        return std::string(HelpText) + "OK\n";
    }
    if (c == "status") {
        const TCtrlStatus s = StatusLocked();
        // The relay serial is shown only in the relaying phase. The state directory prints "-"
        // when the store keeps nothing on disk.
        out << "phase=" << PhaseValue << " " << PhaseText(PhaseValue) << (Restarting ? " (restarting)" : "") << "\n"
            << "version=" << FormatFirmwareVersion(Ctrl.Version) << "\n"
            << "serial=" << FormatSerialNumber(Ctrl.Serial) << "\n"
            << "devices=" << UsedDevices() << " on-bus=" << Ctrl.Boards.size() << "\n"
            << "event-flag=" << int(s.EventFlag) << " events-pending=" << Events.size() << "\n"
            << "change-flag=" << int(s.ChangeFlag) << " changes-pending=" << Changes.size() << "\n"
            << "history-records=" << HistoryRecords.size() << " history-bytes=" << HistoryBytes << "\n"
            << "clock=" << ClockNow() << "\n"
            << "io-state=" << Hex(s.IoState, 8) << "\n"
            << "security-level=" << Ctrl.SecurityLevel << "\n"
            << "rate=" << Rate << "\n"
            << "relay=" << (PhaseValue == ccPhaseRelaying ? FormatSerialNumber(RelaySerial) : "-") << "\n"
            << "boards=" << Kinds.Source() << "\n"
            << "state-dir=" << (Store.Persistent() ? Store.Directory() : "-") << "\n";
        return out.str() + "OK\n";
    }
    if (c == "counters") {
        const auto& k = Count;
        out << "requests=" << k.Requests << "\nanswers=" << k.Answers << "\nunanswered=" << k.Unanswered
            << "\nrefused=" << k.Refused << "\nrepeated=" << k.Repeated << "\nrelayed=" << k.Relayed
            << "\nunknown=" << k.Unknown << "\nnot-logged-on=" << k.NotLoggedOn
            << "\nlogin-failures=" << k.LoginFailures << "\nbad-frames=" << k.BadFrames
            << "\nconnections=" << k.Connections << "\nevents-raised=" << k.EventsRaised
            << "\nevents-delivered=" << k.EventsDelivered << "\nevents-lost=" << k.EventsLost
            << "\nchanges-raised=" << k.ChangesRaised << "\nchanges-delivered=" << k.ChangesDelivered
            << "\nrestarts=" << k.Restarts << "\nstores=" << k.Stores << "\nscript-errors=" << k.ScriptErrors << "\n";
        // After the fixed counters come one line per fault mode that has fired and one per command
        // code received.
        for (const auto& [mode, n] : k.Faults)
            out << "fault-" << FaultModeName(mode) << "=" << n << "\n";
        for (const auto& [cmd, n] : k.PerCommand)
            out << "cmd-" << CommandText(cmd) << "=" << n << "\n";
        return out.str() + "OK\n";
    }
    if (c == "requests") {
        long long n = 20;
        // "requests clear" empties the request log but leaves the request counters alone.
        if (w.size() > 1 && w[1] == "clear") {
            Log.clear();
            return "OK\n";
        }
        // A negative or non-numeric N is refused. A large N is cut down to the log's length, so
        // "requests 1000000" lists everything held.
        if (w.size() > 1 && (!Number(w[1], n) || n < 0))
            return err("requests [N|clear]");
        const size_t count = std::min<size_t>(static_cast<size_t>(n), Log.size());
        // Lists the last count entries, oldest first. The seq field is the low three bits of the
        // protocol byte, the same bits SameRequest compares.
        for (auto it = Log.end() - static_cast<long>(count); it != Log.end(); ++it) {
            char head[96];
            std::snprintf(head, sizeof head, "#%llu t=%.3f ", static_cast<unsigned long long>(it->Number), it->Time);
            out << head << it->Link << " mode=" << int(it->Mode) << " seq=" << (it->Prot & 7) << " cmd=" << Hex(it->Cmd, 2)
                << " " << CommandText(it->Cmd) << " len=" << int(it->Len);
            if (!it->Fields.empty())
                out << " " << it->Fields;
            out << " -> " << it->Outcome << "\n";
        }
        return out.str() + "OK\n";
    }
    if (c == "event") {
        if (w.size() < 3)
            return err("event KIND UNIT [line=N] [level=N]");
        const TKindName* kind = nullptr;
        // Exact name lookup: an unknown word leaves kind null and gets its own error before UNIT
        // is even looked at.
        for (const auto& k : SignalKinds)
            if (w[1] == k.Name)
                kind = &k;
        int unit = 0;
        if (!kind)
            return err("unknown event kind \"" + w[1] + "\"");
        if (!unitArg(2, unit))
            return err(error);
        std::vector<std::pair<std::string, long long>> s;
        if (!Settings(w, 3, s, error))
            return err(error);
        long long lineNo = kind->Kind == KindAlarm || kind->Kind == KindAlarmRestore ? 1 : 0, level = kind->Kind >= KindAlarm ? 1 : 0;
        for (const auto& [key, v] : s) {
            if (key == "line")
                lineNo = v;
            else if (key == "level")
                level = v;
            else
                return err("unknown setting \"" + key + "\" (line, level)");
        }
        if (!RaiseSignalLocked(unit, kind->Kind, static_cast<int>(lineNo), static_cast<int>(level), error))
            return err(error);
        return "OK\n";
    }
    if (c == "io") {
        int unit = 0;
        if (!unitArg(1, unit))
            return err(error);
        std::vector<std::pair<std::string, long long>> s;
        if (!Settings(w, 2, s, error))
            return err(error);
        // Without mask= only the lowest input changes. With state= the masked inputs take the
        // state's bits instead of toggling, as RaiseIoLocked does.
        long long mask = 1;
        std::optional<uint16_t> state;
        for (const auto& [key, v] : s) {
            // A key outside mask and state, or a value outside 16 bits, is refused with the same
            // message.
            if (key == "mask" && v >= 0 && v <= 0xFFFF)
                mask = v;
            else if (key == "state" && v >= 0 && v <= 0xFFFF)
                state = static_cast<uint16_t>(v);
            else
                return err("io settings: mask=0..0xFFFF state=0..0xFFFF");
        }
        if (!RaiseIoLocked(unit, static_cast<uint16_t>(mask), state, error))
            return err(error);
        return "OK\n";
    }
    if (c == "weather") {
        int unit = 0;
        if (w.size() != 3 || !unitArg(1, unit))
            return err(error.empty() ? "weather UNIT rain|wind|rain+wind|restore" : error);
        uint8_t flags;
        // "both" is accepted as another spelling of rain+wind.
        if (w[2] == "rain")
            flags = TChangesMsg::AtmRain;
        else if (w[2] == "wind")
            flags = TChangesMsg::AtmWind;
        else if (w[2] == "rain+wind" || w[2] == "both")
            flags = TChangesMsg::AtmRain | TChangesMsg::AtmWind;
        else if (w[2] == "restore")
            flags = 0;
        else
            return err("weather UNIT rain|wind|rain+wind|restore");
        if (!RaiseWeatherLocked(unit, flags, error))
            return err(error);
        // On firmware without change messages RaiseWeatherLocked still writes the history record,
        // but QueueChange drops the message; the reply says so.
        return HasChangeMessages(Ctrl.Version) ? "OK\n" : "OK (no change messages before 3.0.3.1: history only)\n";
    }
    if (c == "level") {
        long long level = 0;
        if (w.size() != 2 || !Number(w[1], level) || level < 0 || level > 255)
            return err("level 0..255");
        // The level is stored in the controller record and saved before the change message is
        // queued. QueueChange drops the message on firmware without change messages.
        Ctrl.SecurityLevel = static_cast<int>(level);
        SaveController();
        TChangesMsg m{};
        m.MsgKind = TChangesMsg::KindSecurityLevel;
        m.LevelValue = static_cast<uint8_t>(level);
        m.CodeValue = 0;
        QueueChange(m);
        return "OK\n";
    }
    if (c == "refresh") {
        RefreshSignals();
        return "OK\n";
    }
    if (c == "phase") {
        static const char* const names[] = {"init", "learn", "relaying", "watching", "service"};
        if (w.size() != 2)
            return err("phase init|learn|relaying|watching|service|0..4");
        int p = -1;
        // Accepts the phase's name or its number as a word, so "3" and "watching" both select
        // phase 3.
        for (int i = 0; i < 5; ++i)
            if (w[1] == names[i] || w[1] == std::to_string(i))
                p = i;
        if (p < 0)
            return err("phase init|learn|relaying|watching|service|0..4");
        // Clearing Restarting ends a restart under way, so TickLocked will never run PowerOn for
        // it; the phase is then set at once.
        Restarting = false;
        SetPhaseLocked(static_cast<uint16_t>(p));
        return "OK\n";
    }
    if (c == "acquire") {
        // Enters the learn phase and arms the Acquire timer. When LearnSeconds have passed,
        // TickLocked rebuilds the stored configuration from the boards on the bus and moves to
        // watching.
        SetPhaseLocked(ccPhaseLearn);
        Timer = TTimer::Acquire;
        TimerEnd = TSimClock::now() + std::chrono::duration_cast<TSimClock::duration>(std::chrono::duration<double>(Opt.LearnSeconds));
        return "OK\n";
    }
    if (c == "rate") {
        double r = 0;
        if (w.size() != 2 || !NumberD(w[1], r) || r < 0 || r > 100000)
            return err("rate EVENTS_PER_SECOND (0..100000)");
        Rate = r;
        // Resetting the debt drops any fraction of an event owed at the old rate.
        EventDebt = 0;
        return "OK\n";
    }
    if (c == "unit") {
        int unit = 0;
        if (w.size() != 3 || !unitArg(1, unit))
            return err(error.empty() ? "unit UNIT present|absent" : error);
        if (w[2] != "present" && w[2] != "absent")
            return err("unit UNIT present|absent");
        // Unit 0 resolves to the controller's own board, which this command never takes off the
        // bus.
        if (unit == 0)
            return err("the controller is always present");
        TBusBoard* b = UnitBoard(unit);
        if (!b)
            return err("that device is configured but not on the bus");
        // Presence is kept in the controller record, so it is saved. GenerateRandomEvent and
        // UnitStatusLocked skip absent boards.
        b->Present = w[2] == "present";
        SaveController();
        return "OK\n";
    }
    if (c == "noise") {
        int unit = 0;
        double ratio = 0;
        // Unlike unit, noise also accepts unit 0, the controller's own board. The ratio lives only
        // in memory; LoadOrCreate sets the ratios again from the seed.
        if (w.size() != 3 || !unitArg(1, unit) || !NumberD(w[2], ratio) || ratio < 0 || ratio > 1)
            return err(error.empty() ? "noise UNIT RATIO (0..1)" : error);
        TBusBoard* b = UnitBoard(unit);
        if (!b)
            return err("that device is configured but not on the bus");
        b->ErrorRatio = ratio;
        return "OK\n";
    }
    if (c == "fault") {
        TFaultSpec f;
        // Hands ParseFault the raw text after the first "fault" in the line, so its key=value
        // words keep their own layout.
        if (!ParseFault(line.substr(line.find("fault") + 5), f, error))
            return err(error);
        Faults.push_back(f);
        return "OK\n";
    }
    if (c == "faults") {
        if (w.size() > 1 && w[1] == "clear") {
            Faults.clear();
            // Clearing the faults also ends any silence, whether a silence fault or the silence
            // command set it.
            SilentUntil = {};
            return "OK\n";
        }
        for (const auto& f : Faults)
            out << FormatFault(f) << (f.UsedUp() ? " (used up)" : "") << "\n";
        return out.str() + "OK\n";
    }
    if (c == "silence") {
        double s = 0;
        if (w.size() != 2 || !NumberD(w[1], s) || s < 0 || s > 86400)
            return err("silence SECONDS");
        // Handle and Answering compare the clock with SilentUntil, so requests get no answer until
        // then.
        SilentUntil = TSimClock::now() + std::chrono::duration_cast<TSimClock::duration>(std::chrono::duration<double>(s));
        return "OK\n";
    }
    if (c == "restart") {
        double s = -1;
        // Without SECONDS, s stays -1 and StartRestart uses the configured restart-seconds.
        if (w.size() > 2 || (w.size() == 2 && (!NumberD(w[1], s) || s < 0 || s > 3600)))
            return err("restart [SECONDS]");
        StartRestart(TSimClock::now(), s, false);
        return "OK\n";
    }
    if (c == "clock") {
        if (w.size() == 1)
            return std::to_string(ClockNow()) + "\nOK\n";
        long long s = 0;
        if (w.size() != 2 || !Number(w[1], s) || s < 0 || s > 0xFFFFFFFFll)
            return err("clock [SECONDS since 1990-01-01 00:00:00]");
        // Keeps only the offset from local wall time, so the set clock goes on running. Asking for
        // 1000000000 when local time reads 999999900 stores 100.
        Ctrl.ClockOffset = s - LocalSecondsSince1990(std::chrono::system_clock::now());
        SaveController();
        return "OK\n";
    }
    if (c == "version") {
        if (w.size() == 1)
            return FormatFirmwareVersion(Ctrl.Version) + "\nOK\n";
        FirmwareVersion v = 0;
        if (w.size() != 2 || !ParseFirmwareVersion(w[1], v))
            return err("version A.B.C.D");
        Ctrl.Version = v;
        // Outputs past the new version's relay count are cleared, and both the controller record
        // and the configuration are saved.
        for (int k = RelayCount(v); k < MaxRelays; ++k)
            ClearRelay(Stored, k);
        SaveController();
        Store.SaveConfig(Stored);
        return "OK\n";
    }
    if (c == "password") {
        if (w.size() == 1)
            return PasswordText(Stored) + "\nOK\n";
        // Eleven characters at most; blanks cannot occur, since the word split already removed
        // them.
        if (w.size() != 2 || w[1].size() > 11)
            return err("password TEXT (at most 11 characters, no blanks)");
        SetPassword(Stored, w[1]);
        Working = Stored;
        Store.SaveConfig(Stored);
        return "OK\n";
    }
    if (c == "header-devices") {
        long long n = 0;
        if (w.size() == 2 && w[1] == "off") {
            // Without an override the header answer reports the real device count.
            HeaderDevices.reset();
            return "OK\n";
        }
        if (w.size() != 2 || !Number(w[1], n) || n < 0 || n > 0xFFFF)
            return err("header-devices N|off (N 0..65535)");
        HeaderDevices = static_cast<uint16_t>(n);
        return "OK\n";
    }
    if (c == "device-serial") {
        long long k = 0;
        TSerialNumber sn{};
        // K counts from 1 and must not exceed the devices in use. A serial already used by another
        // device is accepted on purpose.
        if (w.size() != 3 || !Number(w[1], k) || k < 1 || k > UsedDevices() || !ParseSerialNumber(w[2], sn))
            return err("device-serial K SERIAL (K 1.." + std::to_string(UsedDevices()) + ")");
        Stored.Devices[k - 1].SerialNumber = sn;
        Working = Stored;
        Store.SaveConfig(Stored);
        return "OK\n";
    }
    if (c == "name") {
        int unit = 0;
        if (w.size() != 3 || !unitArg(1, unit))
            return err(w.size() != 3 ? std::string("name UNIT HEX") : error);
        std::vector<uint8_t> bytes;
        // Reads two hex digits at a time: an odd count or a zero byte is refused, so "4B4956"
        // gives three bytes.
        for (size_t i = 0; i < w[2].size(); i += 2) {
            long long v = 0;
            if (i + 1 >= w[2].size() || !Number("0x" + w[2].substr(i, 2), v) || v == 0)
                return err("name UNIT HEX (1 to 10 bytes, none zero)");
            bytes.push_back(static_cast<uint8_t>(v));
        }
        if (bytes.empty() || bytes.size() > 10)
            return err("name UNIT HEX (1 to 10 bytes, none zero)");
        // Unit 0 names the controller itself, and any other unit names device entry unit-1. The
        // 11-byte field is cleared first, so a shorter name leaves zeros after it.
        char* field = unit == 0 ? Stored.Name : Stored.Devices[unit - 1].Name;
        std::memset(field, 0, 11);
        std::memcpy(field, bytes.data(), bytes.size());
        Working = Stored;
        Store.SaveConfig(Stored);
        return "OK\n";
    }
    if (c == "logout") {
        // Bumping the epoch makes Handle reset every session's log-on the next time it sees that
        // session.
        ++Epoch;
        return "OK\n";
    }
    if (c == "config") {
        out << "name=\"" << FixedText(Stored.Name, sizeof Stored.Name) << "\" devices=" << Stored.NumOfDevices
            << " password=\"" << PasswordText(Stored) << "\"\n";
        for (int i = 0; i < UsedDevices(); ++i) {
            const TDeviceEntry& d = Stored.Devices[i];
            const TBusBoard* b = BusBoard(d.SerialNumber);
            // Each device shows whether its serial matches a board on the bus and, if so, whether
            // that board is absent.
            out << "device " << i << " unit=" << i + 1 << " type=" << int(d.BoardType) << " serial="
                << FormatSerialNumber(d.SerialNumber) << " name=\"" << FixedText(d.Name, sizeof d.Name)
                << "\" extra=" << int(d.Extra) << " options=" << int(d.Options)
                << (b ? (b->Present ? "" : " absent") : " not-on-bus") << "\n";
        }
        int relays = 0;
        // Counts the relays in use only among those the current firmware version holds.
        for (int k = 0; k < RelayCount(Ctrl.Version); ++k)
            relays += !Stored.Relays[k].IsFree();
        out << "relays-used=" << relays << " of " << RelayCount(Ctrl.Version) << "\n";
        return out.str() + "OK\n";
    }
    if (c == "history" && w.size() > 1) {
        // Unlike the name parser, this one checks that every character is a hex digit, so signs
        // and "0x" prefixes are refused; an odd length fails too.
        auto hex = [](const std::string& text, std::vector<uint8_t>& bytes) {
            if (text.size() % 2)
                return false;
            for (size_t i = 0; i < text.size(); i += 2) {
                long long v = 0;
                if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
                    !std::isxdigit(static_cast<unsigned char>(text[i + 1])) || !Number("0x" + text.substr(i, 2), v))
                    return false;
                bytes.push_back(static_cast<uint8_t>(v));
            }
            return true;
        };
        long long seconds = 0, ms = 0, type = 0, n = 0;
        std::vector<uint8_t> bytes;
        if (w[1] == "add") {
            if (w.size() < 5 || w.size() > 6 || !Number(w[2], seconds) || seconds < 0 || seconds > 0xFFFFFFFFll ||
                !Number(w[3], ms) || ms < 0 || ms > 0xFFFF || !Number(w[4], type) || type < 0 || type > 255 ||
                (w.size() == 6 && !hex(w[5], bytes)) || bytes.size() > 254)
                return err("history add SECONDS MS TYPE [HEX] (at most 254 further bytes)");
            // Record layout: seconds since 1990 in 4 little-endian bytes, milliseconds in 2, a
            // length byte counting the type and body, the type, then the body. "history add 100 5
            // 3 AABB" gives 64 00 00 00 05 00 03 03 AA BB.
            THistoryRecord r(8 + bytes.size());
            PutLe32(r.data(), static_cast<uint32_t>(seconds));
            PutLe16(r.data() + 4, static_cast<uint16_t>(ms));
            r[6] = static_cast<uint8_t>(1 + bytes.size());
            r[7] = static_cast<uint8_t>(type);
            std::copy(bytes.begin(), bytes.end(), r.begin() + 8);
            AppendHistory(std::move(r));
            return "OK\n";
        }
        if (w[1] == "end") {
            // HistoryEndLength is what the end of the history is answered with, from 0 bytes up to
            // HistoryHeaderSize.
            if (w.size() != 3 || !Number(w[2], n) || n < 0 || n > HistoryHeaderSize)
                return err("history end N (0 to 7 bytes)");
            HistoryEndLength = static_cast<int>(n);
            return "OK\n";
        }
        if (w[1] == "raw") {
            if (w.size() != 3 || !hex(w[2], bytes) || bytes.empty() || bytes.size() > 231)
                return err("history raw HEX (1 to 231 bytes)");
            // keep=false holds the bytes in memory only, so the store's history file never sees
            // them.
            AppendHistory(std::move(bytes), false);
            return "OK\n";
        }
        if (w[1] == "fill") {
            if (w.size() != 3 || !Number(w[2], n) || n < 1 || n > 1000000)
                return err("history fill N (1 to 1000000)");
            // The records are spaced one second apart and end at the current clock. Lines cycle
            // 1..8 and the milliseconds field cycles 0..999.
            const uint32_t first = ClockNow() - static_cast<uint32_t>(n);
            for (long long i = 0; i < n; ++i) {
                TSignalEvent ev{};
                ev.SerialNumber = Ctrl.Serial;
                ev.Line = static_cast<uint8_t>(1 + i % 8);
                // Even records are alarms with 0x10 added, odd ones alarm restores; the | binds
                // before the ?:, so only the alarm gets it.
                ev.EvFlags = static_cast<uint8_t>(i % 2 ? KindAlarmRestore : KindAlarm | 0x10);
                THistoryRecord r(8 + sizeof ev);
                PutLe32(r.data(), first + static_cast<uint32_t>(i));
                PutLe16(r.data() + 4, static_cast<uint16_t>(i % 1000));
                r[6] = static_cast<uint8_t>(1 + sizeof ev);
                r[7] = HistEventType;
                std::memcpy(r.data() + 8, &ev, sizeof ev);
                // Each record goes through AppendHistory, so a large N trims the oldest records
                // once the capacity is passed.
                AppendHistory(std::move(r));
            }
            return "OK\n";
        }
        if (w[1] == "clear" && w.size() == 2) {
            ClearHistory();
            return "OK\n";
        }
        // An unknown history subcommand, or "clear" followed by more words, ends here. A bare
        // "history" falls through to the summary further down.
        return err("history [add SECONDS MS TYPE [HEX] | raw HEX | fill N | clear]");
    }
    if (c == "firmware-check-error") {
        if (w.size() != 1)
            return err("firmware-check-error takes no arguments");
        // The flag is read by the firmware-check handling; the next check reports a checksum off
        // by one.
        FwCheckError = true;
        return "OK\n";
    }
    if (c == "restart-seconds") {
        double s = 0;
        if (w.size() == 1) {
            out << Opt.RestartSeconds << "\n";
            return out.str() + "OK\n";
        }
        if (w.size() != 2 || !NumberD(w[1], s) || s < 0 || s > 3600)
            return err("restart-seconds [S] (0 to 3600)");
        // Applies to later restarts that give no SECONDS of their own, including restart faults
        // without seconds.
        Opt.RestartSeconds = s;
        return "OK\n";
    }
    if (c == "history") {
        // read-position is the index of the next record to be read, which AppendHistory moves back
        // as old records are dropped.
        out << "records=" << HistoryRecords.size() << " bytes=" << HistoryBytes << " read-position=" << HistoryRead
            << "\n";
        return out.str() + "OK\n";
    }
    if (c == "quit") {
        // Both records are saved before the caller, which polls QuitRequested, stops the
        // simulator.
        Quit = true;
        SaveController();
        Store.SaveConfig(Stored);
        return "OK\n";
    }
    return err("unknown command \"" + c + "\" (try help)");
}

}  // namespace kivsim
