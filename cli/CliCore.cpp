#include "CliCore.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace kiv {

std::optional<SLinkParams> ParseLinkOption(const std::string& option, const std::string& value, std::string& error)
{
    SLinkParams p{};
    if (option == "-tcpip")
        p.LinkKind = lkTcp;
    else if (option == "-bftcp")
        p.LinkKind = lkBfTcp;
    else if (option == "-bfudp")
        p.LinkKind = lkBfUdp;
    else {
        error = "unknown link option " + option;
        return std::nullopt;
    }
    std::string host = value;
    int port = p.LinkKind == lkTcp ? DefaultTcpPort : -1;
    const auto colon = value.rfind(':');
    if (colon != std::string::npos) {
        host = value.substr(0, colon);
        const std::string digits = value.substr(colon + 1);
        char* end = nullptr;
        const long v = std::strtol(digits.c_str(), &end, 10);
        if (digits.empty() || *end != '\0' || v < 1 || v > 65535) {
            error = "bad port in " + value;
            return std::nullopt;
        }
        port = static_cast<int>(v);
    }
    if (port < 0) {
        error = option + " needs HOST:PORT";
        return std::nullopt;
    }
    if (host.empty() || host.size() >= sizeof p.HostName) {
        error = "bad host in " + value;
        return std::nullopt;
    }
    std::memcpy(p.HostName, host.data(), host.size());
    p.HostPort = port;
    return p;
}

SLinkParams SerialLinkParams(int comPort)
{
    SLinkParams p{};
    p.LinkKind = lkCom;
    p.ComPort = comPort;
    p.BaudRate = 38400;
    p.DataBits = 8;
    p.Parity = 0;
    return p;
}

SLinkParams ModemLinkParams(int comPort, const std::string& phoneNumber)
{
    SLinkParams p = SerialLinkParams(comPort);
    p.LinkKind = lkModem;
    p.ModemUse = 1;
    p.ConnectWait = 119;
    static const char init[] = "AT&D0&K0X3S7=120";
    std::memcpy(p.InitString, init, sizeof init);
    std::memcpy(p.PhoneNumber, phoneNumber.data(), std::min(phoneNumber.size(), sizeof p.PhoneNumber - 1));
    return p;
}

std::string EventKindText(const TSignalEvent& event)
{
    if (event.DataEvent())
        return "data";
    switch (event.Kind()) {
    case KindAlarm:
        return "alarm";
    case KindTamper:
        return "tamper";
    case KindFault:
        return "fault";
    case KindAlarmRestore:
        return "alarm restore";
    case KindTamperRestore:
        return "tamper restore";
    case KindFaultRestore:
        return "fault restore";
    default:
        return "kind " + std::to_string(event.Kind());
    }
}

std::string NameBesideSerial(const std::string& displayName, const std::string& serialText)
{
    // "Name - serial" for a named unit, "Type serial" for one without a name.
    for (const std::string& tail : {" - " + serialText, " " + serialText}) {
        if (displayName.size() > tail.size() &&
            displayName.compare(displayName.size() - tail.size(), tail.size(), tail) == 0)
            return displayName.substr(0, displayName.size() - tail.size());
    }
    return displayName == serialText ? std::string() : displayName;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace kiv
