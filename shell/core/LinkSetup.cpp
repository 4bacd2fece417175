/*
 * Fills SLinkParams for the chosen link from the command-line options and describes the result as
 * text. ChooseLinkPath picks the path, and the Apply functions fill the fields for that path.
 */
#include "LinkSetup.h"

#include <cstring>

#include "FieldText.h"
#include "LinkParams.h"

namespace kiv {

TLinkPath ChooseLinkPath(const TCmdLineOptions& o)
{
    // The network options win over -tcpip and -online when several are given together.
    if (o.BfUdp || o.BfTcp)
        return TLinkPath::Network;
    if (o.TcpIp)
        return TLinkPath::PlainTcp;
    if (o.Online)
        return TLinkPath::Modem;
    return TLinkPath::Dialog;
}

void PrepareSerialFields(SLinkParams& p, int32_t commPort)
{
    p.ComPort = commPort;
    p.BaudRate = 38400;
    p.DataBits = 8;
    p.Parity = 0;
}

void SetHost(SLinkParams& p, const std::string& host, int32_t port)
{
    // All 100 bytes of HostName hold the host; the byte after them ends it.
    char field[sizeof p.HostName + 1];
    CopyToField(host, field);
    // Only the first sizeof HostName bytes are copied; the extra byte of field gives CopyToField
    // room for its ending.
    std::memcpy(p.HostName, field, sizeof p.HostName);
    p.HostNameEnd = 0;
    p.HostPort = port;
    std::memset(p.Reserved2, 0, sizeof p.Reserved2);
}

void ApplyNetworkAddress(SLinkParams& p, const TCmdLineOptions& o)
{
    // Set first, so an address with no colon or with a port that ParsePort rejects leaves the link
    // as lkCom.
    p.LinkKind = lkCom;
    // The split is at the first colon: "h:1:2" passes "1:2" to ParsePort.
    const auto colon = o.Address.find(':');
    if (colon == std::string::npos)
        return;
    const auto port = ParsePort(std::string_view(o.Address).substr(colon + 1));
    if (!port)
        return;
    SetHost(p, o.Address.substr(0, colon), *port);
    p.LinkKind = o.BfTcp ? lkBfTcp : lkBfUdp;
}

void ApplyPlainTcp(SLinkParams& p, const std::string& address)
{
    SetHost(p, address, PlainTcpPort);
    p.LinkKind = lkTcp;
}

bool ApplyModemCall(SLinkParams& p, const std::string& number)
{
    p.LinkKind = lkModem;
    // An empty number still sets lkModem but fills nothing else and reports false.
    if (number.empty())
        return false;
    CopyToField(ModemInitString, p.InitString);
    CopyToField(number, p.PhoneNumber);
    p.ConnectWait = ModemConnectWait;
    p.ModemUse = 1;
    return true;
}

std::string DescribeLink(const SLinkParams& p)
{
    // Both texts are built whatever the kind; the host text is used only by the TCP and KIV kinds.
    const std::string host = FieldToUtf8(p.HostName, sizeof p.HostName) + ":" + std::to_string(p.HostPort);
    const std::string com = "COM" + std::to_string(p.ComPort);
    switch (p.LinkKind) {
    case lkCom: return com;
    case lkModem: return com + " modem " + FieldToUtf8(p.PhoneNumber, sizeof p.PhoneNumber);
    case lkTcp: return "TCP " + host;
    case lkBfTcp: return "KIV TCP " + host;
    case lkBfUdp: return "KIV UDP " + host;
    default: return "?";
    }
}

}  // namespace kiv
