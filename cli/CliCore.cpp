/*
 * Turns command-line link options into link parameter blocks and formats controller status and
 * events as terminal columns or JSON. The link builders start from a zeroed SLinkParams.
 * ParseLinkOption reports a failure through the error string and returns no value. Names pass
 * through TerminalText, and PadRight counts UTF-8 code points, so the rows built by UnitLine and
 * EventLine stay aligned when names hold multibyte characters.
 */
#include "CliCore.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "FieldText.h"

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
    // Only -tcpip has a default port. The other kinds keep -1 until ":PORT" is given, so a bare
    // "host" fails for -bfudp with "needs HOST:PORT".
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
    // 100 bytes fill HostName; HostNameEnd (zero) ends them.
    if (host.empty() || host.size() > sizeof p.HostName) {
        error = "bad host in " + value;
        return std::nullopt;
    }
    // No terminator is copied; after a shorter name, the bytes are the zeros of the
    // value-initialised p.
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
    // The number is cut one byte short of the field, so the last byte stays zero from the zeroed
    // block. The init copy includes its own terminator, since sizeof counts it.
    std::memcpy(p.PhoneNumber, phoneNumber.data(), std::min(phoneNumber.size(), sizeof p.PhoneNumber - 1));
    return p;
}

std::string EventKindWord(const TSignalEvent& event)
{
    // Data events are called "data" whatever their kind; an unlisted kind prints its number, such
    // as "kind 9".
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
    // A name that is only the serial yields nothing, leaving the name column blank.
    return displayName == serialText ? std::string() : displayName;
}

std::string EscapeText(std::string_view text, TEscape style)
{
    std::string out;
    out.reserve(text.size());
    char buf[16];
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        char32_t c = 0;
        if (!NextUtf8(text, i, c)) {
            // Each byte of a broken sequence on its own: the next may start a good one.
            i = start + 1;
            if (style == TEscape::Json) {
                out += "\\ufffd";
            } else {
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[start]));
                out += buf;
            }
            continue;
        }
        const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
        if (control) {
            if (style == TEscape::Json || c >= 0x80)
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            else
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            out += buf;
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"' && style == TEscape::Json) {
            out += "\\\"";
        } else {
            // Any other code point is copied as its original bytes, so valid multibyte text passes
            // unchanged.
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

std::string JsonString(std::string_view text)
{
    return "\"" + EscapeText(text, TEscape::Json) + "\"";
}

std::string PadRight(std::string text, size_t width)
{
    size_t chars = 0;
    // Bytes of the form 10xxxxxx continue a code point and are not counted. "città" is 6 bytes but
    // 5 characters, so padding to 8 adds 3 spaces; text at or over the width is never cut.
    for (char c : text)
        chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars < width)
        text.append(width - chars, ' ');
    return text;
}

namespace {

std::string UnitLine(const std::string& unit, const std::string& serial, const std::string& name,
                     const std::string& type, const std::string& state, const std::string& good,
                     const std::string& errors)
{
    const auto right = [](const std::string& text, size_t width) {
        // This alignment counts bytes, which suits the ASCII numbers and headings it receives.
        // Longer text is kept whole and pushes the later columns along.
        return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
    };
    return right(unit, 4) + "  " + PadRight(serial, 18) + "  " + PadRight(name, 12) + "  " + PadRight(type, 32) +
           "  " + PadRight(state, 8) + "  " + right(good, 10) + " " + right(errors, 10);
}

}  // namespace

std::string StatusNameLine(const TNetConfig& cfg, const TCtrlStatus& status)
{
    return "name \"" + TerminalText(FieldToUtf8(cfg.Name, sizeof cfg.Name)) + "\"  memory " +
           std::to_string(status.MemoryPercent) + "% (" + std::to_string(status.MemoryBytes) + " bytes)  devices " +
           std::to_string(UsedDeviceCount(cfg));
}

std::string StatusUnitHeading()
{
    return UnitLine("unit", "serial", "name", "type", "state", "good", "errors");
}

std::string StatusUnitLine(int unit, const TSerialNumber& serial, const std::string& nameUtf8,
                           const std::string& typeName, const char* state, const TUnitStatus& counts)
{
    return UnitLine(std::to_string(unit), FormatSerialNumber(serial), TerminalText(nameUtf8), TerminalText(typeName),
                    state, std::to_string(counts.GoodCount), std::to_string(counts.ErrorCount));
}

std::string StatusDeviceLine(int unit, const TDeviceEntry& entry, const std::string& typeName, const char* state,
                             const TUnitStatus& counts)
{
    return StatusUnitLine(unit, entry.SerialNumber, FieldToUtf8(entry.Name, sizeof entry.Name), typeName, state,
                          counts);
}

std::string EventLine(const std::string& time, const TSignalEvent& e, const std::string& unitName, bool json)
{
    const std::string serial = FormatSerialNumber(e.SerialNumber);
    // Without a name the serial stands in as the unit; the text form then shows an empty name
    // column through NameBesideSerial.
    const std::string unit = unitName.empty() ? serial : unitName;
    const std::string kind = EventKindWord(e);
    char data[40];
    std::snprintf(data, sizeof data, "%02X %02X %02X %02X %02X %02X", e.Data[0], e.Data[1], e.Data[2], e.Data[3],
                  e.Data[4], e.Data[5]);
    // JSON always carries the data bytes, whereas the text line shows them only for data events.
    if (json)
        return "{\"type\":\"event\",\"time\":" + JsonString(time) + ",\"serial\":" + JsonString(serial) +
               ",\"unit\":" + JsonString(unit) + ",\"kind\":" + JsonString(kind) + ",\"line\":" +
               std::to_string(e.Line) + ",\"level\":" + std::to_string(e.Level()) + ",\"data\":" + JsonString(data) +
               "}";
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "line %3d  level %d", e.Line, e.Level());
    return time + "  event  " + PadRight(serial, 18) + " " + PadRight(TerminalText(NameBesideSerial(unit, serial)), 26) +
           " " + PadRight(kind, 14) + " " + numbers + "  " + (e.DataEvent() ? data : "");
}

}  // namespace kiv
