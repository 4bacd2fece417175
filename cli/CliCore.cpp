#include "CliCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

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

namespace {

// A name as a line shows it: control bytes (a line break, an escape
// sequence) would let a file rewrite the listing the user confirms, so they
// are shown as \xNN.
std::string Quoted(const char* text, size_t size)
{
    std::string out = "\"";
    for (unsigned char c : FixedText(text, size)) {
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string DeviceText(const TDeviceEntry& d)
{
    return FormatSerialNumber(d.SerialNumber) + " " + Quoted(d.Name, sizeof d.Name) + " type " +
           std::to_string(d.BoardType);
}

// A serial number should appear once, but a configuration learned from
// crossed answers may hold it twice: the n-th entry with a serial number in
// one configuration pairs with the n-th in the other.
struct TSlot {
    uint64_t Serial;
    int Occurrence;  // entries before this one with the same serial number
    int Index;
    auto Key() const { return std::pair(Serial, Occurrence); }
};

// The used entries sorted by serial number and occurrence.
std::vector<TSlot> Slots(const TNetConfig& cfg, int count)
{
    std::vector<TSlot> slots;
    slots.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const TSerialNumber& sn = cfg.Devices[i].SerialNumber;
        slots.push_back({sn.Low | uint64_t(sn.Mid) << 32 | uint64_t(sn.High) << 48, 0, i});
    }
    std::sort(slots.begin(), slots.end(),
              [](const TSlot& a, const TSlot& b) { return std::pair(a.Serial, a.Index) < std::pair(b.Serial, b.Index); });
    for (size_t i = 1; i < slots.size(); ++i)
        if (slots[i].Serial == slots[i - 1].Serial)
            slots[i].Occurrence = slots[i - 1].Occurrence + 1;
    return slots;
}

// Index of the entry in slots paired with slot, or -1.
int Paired(const std::vector<TSlot>& slots, const TSlot& slot)
{
    const auto it = std::lower_bound(slots.begin(), slots.end(), slot,
                                     [](const TSlot& a, const TSlot& b) { return a.Key() < b.Key(); });
    return it != slots.end() && it->Key() == slot.Key() ? it->Index : -1;
}

bool SameEntry(const TDeviceEntry& a, const TDeviceEntry& b, int size)
{
    return std::memcmp(&a, &b, static_cast<size_t>(size)) == 0;
}

std::string Hex(uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

// One line per header field that differs; the password's value is not shown.
void HeaderChanges(const TNetConfig& a, const TNetConfig& b, std::vector<TConfigChange>& changes)
{
    auto add = [&](const std::string& text) { changes.push_back({TConfigChange::HeaderChanged, -1, "header: " + text}); };
    const size_t before = changes.size();
    if (FixedText(a.Name, sizeof a.Name) != FixedText(b.Name, sizeof b.Name))
        add("name " + Quoted(a.Name, sizeof a.Name) + " -> " + Quoted(b.Name, sizeof b.Name));
    if (FixedText(a.Phone, sizeof a.Phone) != FixedText(b.Phone, sizeof b.Phone))
        add("phone number " + Quoted(a.Phone, sizeof a.Phone) + " -> " + Quoted(b.Phone, sizeof b.Phone));
    if (a.Rings != b.Rings)
        add("rings " + std::to_string(a.Rings) + " -> " + std::to_string(b.Rings));
    if (a.Flags != b.Flags)
        add("flags " + Hex(a.Flags) + " -> " + Hex(b.Flags) + " (modem may call " +
            ((b.Flags & TNetConfig::ModemCanCall) ? "yes" : "no") + ", may answer " +
            ((b.Flags & TNetConfig::ModemCanAnswer) ? "yes" : "no") + ")");
    if (a.NumOfDevices != b.NumOfDevices)
        add("device count " + std::to_string(a.NumOfDevices) + " -> " + std::to_string(b.NumOfDevices));
    if (FixedText(a.Password, sizeof a.Password) != FixedText(b.Password, sizeof b.Password))
        add("password changed");
    if (a.Pulse != b.Pulse)
        add("dialling byte " + std::to_string(a.Pulse) + " -> " + std::to_string(b.Pulse));
    // Whatever else differs: reserved bytes, or bytes behind a text's end.
    if (changes.size() == before && std::memcmp(&a, &b, NetConfigHeaderSize) != 0)
        add("other header bytes");
}

}  // namespace

std::vector<TConfigChange> DiffConfigs(const TNetConfig& current, const TNetConfig& next, FirmwareVersion version)
{
    std::vector<TConfigChange> changes;
    HeaderChanges(current, next, changes);
    const int nCur = UsedDeviceCount(current), nNext = UsedDeviceCount(next);
    const int entrySize = version ? DeviceEntrySize(version) : static_cast<int>(sizeof(TDeviceEntry));
    const auto curSlots = Slots(current, nCur), nextSlots = Slots(next, nNext);
    std::vector<int> pairedWith(static_cast<size_t>(nNext));
    for (const TSlot& slot : nextSlots)
        pairedWith[static_cast<size_t>(slot.Index)] = Paired(curSlots, slot);
    for (int i = 0; i < nNext; ++i) {
        const TDeviceEntry& d = next.Devices[i];
        const int was = pairedWith[static_cast<size_t>(i)];
        if (was < 0)
            changes.push_back({TConfigChange::DeviceAdded, i, "device added: " + DeviceText(d)});
        else if (!SameEntry(current.Devices[was], d, entrySize))
            changes.push_back({TConfigChange::DeviceChanged, i,
                               "device changed: " + DeviceText(current.Devices[was]) + " -> " + DeviceText(d)});
    }
    std::vector<bool> kept(static_cast<size_t>(nCur));
    for (const TSlot& slot : curSlots)
        kept[static_cast<size_t>(slot.Index)] = Paired(nextSlots, slot) >= 0;
    for (int i = 0; i < nCur; ++i) {
        const TDeviceEntry& d = current.Devices[i];
        if (!kept[static_cast<size_t>(i)])
            changes.push_back({TConfigChange::DeviceRemoved, i, "device removed: " + DeviceText(d)});
    }
    const int relays = version ? RelayCount(version) : MaxRelays;
    for (int i = 0; i < relays; ++i) {
        if (std::memcmp(&current.Relays[i], &next.Relays[i], sizeof(TRelayEntry)) == 0)
            continue;
        const TRelayEntry& r = next.Relays[i];
        std::string text = "output " + std::to_string(i) + " changed";
        if (r.IsFree())
            text += ": now free";
        else if (current.Relays[i].IsFree())
            text += ": now used, " + Quoted(r.Name, sizeof r.Name);
        changes.push_back({TConfigChange::OutputChanged, i, text});
    }
    return changes;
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
