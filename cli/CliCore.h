// The pieces of kivnet-cli that need no controller: link options and texts.
#ifndef KIV_CLICORE_H
#define KIV_CLICORE_H

#include <optional>
#include <string>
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
std::string EventKindText(const TSignalEvent& event);

// A unit's display name for a line that shows its serial number already:
// the name without the serial number it ends with.
std::string NameBesideSerial(const std::string& displayName, const std::string& serialText);

// One JSON string literal.
std::string JsonString(const std::string& text);

}  // namespace kiv

#endif
