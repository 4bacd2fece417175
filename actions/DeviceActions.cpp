/*
 * Turns a configuration and the board catalogue into the texts behind the device actions: the
 * service program's argument list and its printable line, the board report and the I/O code list.
 * BuildServiceCommand looks up the device's board type in the services table and checks the
 * program file through the exists callback. It then appends the link option from LinkOption and
 * the argument, building Argv, Line and LoggedLine side by side. WriteServiceLog stores one such
 * line, and the report and code lists walk only the devices UsedDeviceCount counts, asking the
 * catalogue for each type's line and relay counts.
 */
#include "DeviceActions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FieldText.h"
#include "ProgramFiles.h"
#include "TBoardsInfoFile.h"
#include "TextMark.h"

namespace kiv {

const char* ServiceStatusMessage(TServiceStatus status)
{
    switch (status) {
    case TServiceStatus::Ready: return "";
    case TServiceStatus::NoDevice: return N_("Impossibile eseguire l'operazione richiesta");
    case TServiceStatus::NotDefined: return N_("Azione NON definita per questa scheda");
    case TServiceStatus::NotFound: return N_("Il programma di service non e' stato trovato.");
    }
    // Reached only with a value outside the four enumerators.
    return "";
}

bool RegularFileExists(const std::string& path)
{
    struct stat st {};
    // An empty path is refused before stat is called. stat follows symbolic links, so a link
    // ending at a regular file counts as existing, while a directory does not.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The link option of the connection, glued to its value as the program's
// command line has it; empty for serial lines and the modem.
std::string LinkOption(const SLinkParams& link)
{
    // HostName is a fixed-size field, read with its size as the bound.
    const std::string host = FieldToUtf8(link.HostName, sizeof link.HostName);
    switch (link.LinkKind) {
    case lkTcp: return "-tcpip" + host;
    // Example: host "h" and port 10 give "-bfudph:10"; plain TCP carries no port.
    case lkBfUdp: return "-bfudp" + host + ":" + std::to_string(link.HostPort);
    case lkBfTcp: return "-bftcp" + host + ":" + std::to_string(link.HostPort);
    default: return {};
    }
}

}  // namespace

TServiceCommand BuildServiceCommand(const std::array<SServiceEntry, ServiceCount>& services, const TDeviceEntry* device,
                                    const SLinkParams& link, const std::string& argument, const TFileExists& exists)
{
    TServiceCommand cmd;
    // Without a device the command keeps its default NoDevice status and empty texts.
    if (!device)
        return cmd;
    std::string line, logged;
    // Types at or past ServiceCount have no table entry; they still get a Line below but end as
    // NotDefined.
    const bool hasEntry = device->BoardType < ServiceCount;
    if (hasEntry) {
        const SServiceEntry& e = services[device->BoardType];
        // An entry without a program is NotDefined and is checked before the file test, so exists
        // is never asked about an empty path.
        if (e.ProgramPath.empty()) {
            cmd.Status = TServiceStatus::NotDefined;
            return cmd;
        }
        if (!exists(e.ProgramPath)) {
            cmd.Status = TServiceStatus::NotFound;
            return cmd;
        }
        // Each option is glued to its value as one argument. Example: path "/p", user "u",
        // password "x" give Argv {"/p","-usru","-pwrx"}, Line "/p -usru -pwrx" and LoggedLine "/p
        // -usru -pwr****".
        cmd.Argv = {e.ProgramPath, "-usr" + e.UserName, "-pwr" + e.Password};
        line = e.ProgramPath + " -usr" + e.UserName;
        logged = line + " -pwr" + HiddenPassword;
        line += " -pwr" + e.Password;
    }
    // The text keeps the blank after the link option, so the argument follows two blanks.
    if (const std::string option = LinkOption(link); !option.empty()) {
        cmd.Argv.push_back(option);
        // Continuing the example with a bftcp link to host h, port 10 and argument -connect, Line
        // ends "-pwrx -bftcph:10  -connect": this trailing blank plus the argument's own leading
        // one.
        line += " " + option + " ";
        logged += " " + option + " ";
    }
    if (!argument.empty()) {
        cmd.Argv.push_back(argument);
        line += " " + argument;
        logged += " " + argument;
    }
    cmd.Line = std::move(line);
    cmd.LoggedLine = std::move(logged);
    // Line and LoggedLine are filled even here, starting with a blank since no program path came
    // first.
    if (!hasEntry) {
        // The line names no program: nothing to start.
        cmd.Argv.clear();
        cmd.Status = TServiceStatus::NotDefined;
        return cmd;
    }
    cmd.Status = TServiceStatus::Ready;
    return cmd;
}

bool WriteServiceLog(const std::string& path, const std::string& line)
{
    // O_NOFOLLOW refuses a symbolic link as the last path element, and O_NONBLOCK keeps open from
    // waiting on a FIFO.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    // The checks run on the opened descriptor. Anything but a regular file fails. fchmod makes an
    // existing file owner-only too, since the mode given to open applies only on creation.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchmod(fd, 0600) == 0;
    const std::string bytes = line + "\r\n";
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal is retried, and a short write loops for the rest. A zero
        // or failed write ends the loop with ok false.
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // close is always called, and its failure makes the result false even when every byte was
    // written.
    return close(fd) == 0 && ok;
}

std::vector<std::string> BoardReportLines(const TBoardReportInput& in, const TBoardsInfoFile& boards,
                                          const TTranslate& tr)
{
    // Config must be set: it is dereferenced without a check.
    const TNetConfig& cfg = *in.Config;
    const std::string sep = " - ";
    const std::string board = tr(N_("Scheda"));
    const std::string ctrlSerial = FormatSerialNumber(in.ControllerSerial);
    std::vector<std::string> lines = {
        "KIV Security",
        tr(N_("Lista delle schede collegate al Kiv-Net Controller")) + " " + ctrlSerial,
        in.DateTimeText,
        "",
        "Firmware KNC: " + FormatFirmwareVersion(in.Firmware),
        " Service KNC: " + in.ProgramVersion,
        "",
        "",
        RightAligned(tr(N_("Indice")), 7) + sep + RightAligned("Linea", 7) + sep + RightAligned("Serial Number", 18) +
            sep + RightAligned("Tipo Dispositivo", 19) + sep + "Nome",
        RightAligned("0", 7) + sep + RightAligned(board, 7) + sep + RightAligned(ctrlSerial, 18) + sep +
            RightAligned("KIV-NET Controller", 19) + sep + FieldToUtf8(cfg.Name, sizeof cfg.Name),
    };
    // k numbers every device row after the controller's row 0.
    int k = 1;
    for (int i = 0; i < UsedDeviceCount(cfg); ++i) {
        const TDeviceEntry& d = cfg.Devices[i];
        const std::string tail = sep + RightAligned(FormatSerialNumber(d.SerialNumber), 18) + sep +
                                 RightAligned(TypeNameText(d.BoardType, boards), 19) + sep +
                                 FieldToUtf8(d.Name, sizeof d.Name);
        // A device takes one row for the board plus one per line, and a negative count from the
        // catalogue is taken as zero. Example: with k at 1, a device with 2 lines gives rows 1, 2,
        // 3 labelled board, 1, 2, and the next device starts at 4.
        const int lineCount = std::max(0, boards.LineCount(d.BoardType));
        for (int line = 0; line <= lineCount; ++line, ++k)
            lines.push_back(RightAligned(std::to_string(k), 7) + sep +
                            RightAligned(line == 0 ? board : std::to_string(line), 7) + tail);
    }
    return lines;
}

std::vector<std::string> IoCodeLines(const TNetConfig& cfg, const TBoardsInfoFile& boards)
{
    std::vector<std::string> lines;
    for (int i = 0; i < UsedDeviceCount(cfg); ++i) {
        const TDeviceEntry& d = cfg.Devices[i];
        const int relays = boards.BoardRelayCount(d.BoardType);
        const std::string name = DeviceLabel(d, boards);
        // Every device gets exactly 16 codes, whatever its relay count. The code is 16*i+j, so
        // device 2's fourth code is 35.
        for (int j = 0; j < 16; ++j) {
            std::string line = std::to_string(16 * i + j);
            // Codes at or past the relay count read INVALID; with 4 relays, j 0 to 3 name relays 1
            // to 4.
            line += j < relays ? " " + name + " Rele': " + std::to_string(j + 1) : " INVALID";
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

bool SaveTextLines(const std::string& path, const std::vector<std::string>& lines)
{
    // The whole text is built by JoinTextLines first and handed to ReplaceFile in one call.
    return ReplaceFile(path, JoinTextLines(lines), false);
}

}  // namespace kiv
