// The pieces of kivnet-cli that need no controller: link options and texts.
#ifndef KIV_CLICORE_H
#define KIV_CLICORE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NetData.h"
#include "kci.h"

namespace kiv {

// The program's own TCP port for "-tcpip HOST".
constexpr int DefaultTcpPort = 3000;

// "-tcpip HOST[:PORT]", "-bftcp HOST:PORT", "-bfudp HOST:PORT" into a
// connection record; error gets the reason when it fails.
std::optional<SLinkParams> ParseLinkOption(const std::string& option, const std::string& value, std::string& error);

// The program's serial settings: COM port, 38400 bit/s, 8 data bits, no parity.
SLinkParams SerialLinkParams(int comPort);
// A call through the AT modem on that port, as the program's "-online" makes it.
SLinkParams ModemLinkParams(int comPort, const std::string& phoneNumber);

// Kind of an event as a word: "alarm", "alarm restore", ... or "data".
std::string EventKindWord(const TSignalEvent& event);

// A unit's display name for a line that shows its serial number already:
// the name without the serial number it ends with.
std::string NameBesideSerial(const std::string& displayName, const std::string& serialText);

// What kivnet-cli writes is UTF-8, and nothing that a controller stores can
// steer the terminal: the texts that come from it are escaped visibly.
//   Terminal: a control character (U+0000 to U+001F, DEL) is written as \xNN
//             (ESC as \x1b), a C1 control (U+0080 to U+009F) as \u00NN, a
//             byte that is not UTF-8 as \xNN, and a backslash as \\.
//   Json:     " and \ escaped, every control character as \u00NN (ESC as
//             \u001b), a byte that is not UTF-8 as \ufffd.
// Every other character passes as it is.
enum class TEscape { Terminal, Json };
std::string EscapeText(std::string_view utf8, TEscape style);
inline std::string TerminalText(std::string_view utf8) { return EscapeText(utf8, TEscape::Terminal); }
// One JSON string literal.
std::string JsonString(std::string_view utf8);
// text followed by blanks up to width characters (not bytes).
std::string PadRight(std::string text, size_t width);

// The lines of "status": the controller's name line and one line per unit
// (unit 0 the controller). Names come from the controller's fixed fields.
std::string StatusNameLine(const TNetConfig& cfg, const TCtrlStatus& status);
std::string StatusUnitHeading();
std::string StatusUnitLine(int unit, const TSerialNumber& serial, const std::string& nameUtf8,
                           const std::string& typeName, const char* state, const TUnitStatus& counts);
std::string StatusDeviceLine(int unit, const TDeviceEntry& entry, const std::string& typeName, const char* state,
                             const TUnitStatus& counts);

// One line of "watch" for an event; unitName is the unit's display name
// (UTF-8, empty for a unit the network does not know).
std::string EventLine(const std::string& time, const TSignalEvent& event, const std::string& unitName, bool json);

}  // namespace kiv

#endif
