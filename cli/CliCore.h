// The pieces of kivnet-cli that need no controller: link options and the
// difference between two configurations.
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

struct TConfigChange {
    enum TKind { DeviceAdded, DeviceRemoved, DeviceChanged, OutputChanged, HeaderChanged } Kind;
    int Index;          // device or relay index; -1 for the header
    std::string Text;   // one line for a person
};

// What writing `next` over `current` changes; devices are matched by serial
// number (a serial number found twice: first with first, second with second).
std::vector<TConfigChange> DiffConfigs(const TNetConfig& current, const TNetConfig& next, FirmwareVersion version);

// Kind of an event as a word: "alarm", "alarm restore", ... or "data".
std::string EventKindText(const TSignalEvent& event);

// A unit's display name for a line that shows its serial number already:
// the name without the serial number it ends with.
std::string NameBesideSerial(const std::string& displayName, const std::string& serialText);

// One JSON string literal.
std::string JsonString(const std::string& text);

}  // namespace kiv

#endif
