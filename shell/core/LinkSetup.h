// How the start window fills the connection record before each connection.
#ifndef KIV_LINKSETUP_H
#define KIV_LINKSETUP_H

#include <cstdint>
#include <string>

#include "CmdLineOptions.h"
#include "kci.h"

namespace kiv {

// The port of "-tcpipHOST".
constexpr int32_t PlainTcpPort = 3000;
inline constexpr const char* ModemInitString = "AT&D0&K0X3S7=120";
constexpr uint8_t ModemConnectWait = 119;  // seconds

// Which way the connection goes; the first that applies, in this order.
enum class TLinkPath {
    Network,   // -bfudp / -bftcp: enciphered, HOST:PORT (serial when malformed)
    PlainTcp,  // -tcpip: plain TCP to the whole address, port 3000
    Modem,     // -online: the telephone number is asked for
    Dialog,    // none: the connection dialog decides
};
TLinkPath ChooseLinkPath(const TCmdLineOptions& options);

// Always first: the PC's serial port at 38400 bit/s, 8 data bits, no parity.
void PrepareSerialFields(SLinkParams& p, int32_t commPort);

// Host (8-bit code page, cut to the 100 bytes of HostName; HostNameEnd ends
// it), port, and the field after the port emptied.
void SetHost(SLinkParams& p, const std::string& host, int32_t port);

// -bfudp / -bftcp: HOST:PORT (split at the first ":") gives the enciphered
// kind; without ":", or with a port that is not 1 to 65535, the serial line.
void ApplyNetworkAddress(SLinkParams& p, const TCmdLineOptions& options);
// -tcpip: the whole address is the host, on port 3000.
void ApplyPlainTcp(SLinkParams& p, const std::string& address);
// -online: a call through the modem to number; false (and no call set up)
// when the number is empty.
bool ApplyModemCall(SLinkParams& p, const std::string& number);

// One line for a person: "TCP 127.0.0.1:3000", "COM1", ...
std::string DescribeLink(const SLinkParams& p);

}  // namespace kiv

#endif
