// The pure parts of the main window's device actions: the service program's
// command line, the board report and the list of I/O codes. The windows show
// the results and save them; nothing here touches a controller.
#ifndef KIV_DEVICEACTIONS_H
#define KIV_DEVICEACTIONS_H

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ActionText.h"
#include "NetData.h"
#include "TPcConfig.h"
#include "kci.h"

namespace kiv {

class TBoardsInfoFile;

// Arguments the main window hands to a service program.
inline constexpr const char* ServiceArgConnect = "-connect";
inline constexpr const char* ServiceArgTest = "---TEST---";
// The file that shows the maintenance user the command line (password hidden).
inline constexpr const char* ServiceLogFileName = "log.txt";
inline constexpr const char* HiddenPassword = "****";

enum class TServiceStatus {
    Ready,        // Argv starts the program
    NoDevice,     // "Impossibile eseguire l'operazione richiesta"
    NotDefined,   // "Azione NON definita per questa scheda": no program for the type
    NotFound,     // "Il programma di service non e' stato trovato."
};

struct TServiceCommand {
    TServiceStatus Status = TServiceStatus::NoDevice;
    // The program and its arguments, one element each: started without a
    // shell, so blanks or quotes in a user name or password stay theirs.
    std::vector<std::string> Argv;
    // The same as one text, as the program has always written it
    // ("path -usrNAME -pwrPASS -bftcpHOST:PORT  -connect").
    std::string Line;
    // Line with the password replaced by "****", for "log.txt".
    std::string LoggedLine;
};

// The message of a status other than Ready (N_-marked Italian text).
const char* ServiceStatusMessage(TServiceStatus status);

using TFileExists = std::function<bool(const std::string&)>;
// A regular file exists at path.
bool RegularFileExists(const std::string& path);

// Builds the command line of the service program for device (none when the
// controller itself is selected) on link, with argument ("-connect",
// "---TEST---" or empty). Board types from 40 up have no entry in the table
// and are NotDefined: no relay is worth asking for a program that is not there.
TServiceCommand BuildServiceCommand(const std::array<SServiceEntry, ServiceCount>& services, const TDeviceEntry* device,
                                    const SLinkParams& link, const std::string& argument,
                                    const TFileExists& exists = RegularFileExists);

// Writes line as the only line of path (CR LF), replacing the file; the file
// is made owner-only, also when it was there before. False on failure.
bool WriteServiceLog(const std::string& path, const std::string& line);

// The board report ("Report Schede x KNM"), one text per line.
struct TBoardReportInput {
    const TNetConfig* Config = nullptr;
    TSerialNumber ControllerSerial{};
    FirmwareVersion Firmware = 0;
    std::string ProgramVersion;  // FileVersionText
    std::string DateTimeText;    // the current date and time as the program writes them
};
std::vector<std::string> BoardReportLines(const TBoardReportInput& input, const TBoardsInfoFile& boards,
                                          const TTranslate& tr = NoTranslation);

// The list of I/O codes: 16 lines per device in use.
std::vector<std::string> IoCodeLines(const TNetConfig& cfg, const TBoardsInfoFile& boards);

// Saves lines as a text file (UTF-8, CR LF), replacing it only once complete.
bool SaveTextLines(const std::string& path, const std::vector<std::string>& lines);

}  // namespace kiv

#endif
