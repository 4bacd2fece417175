/*
 * Implements helpers over the packed records: text forms of serial numbers, firmware versions and
 * fixed-width fields, table sizes that depend on the version, defaults for a new configuration,
 * device lookup and display names, and the state and error ratio shown for a unit. Names come from
 * the records' 8-bit fields through FieldToUtf8, and the board catalogue supplies a type name for
 * an unnamed device.
 */
#include "NetData.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "FieldText.h"
#include "TBoardsInfoFile.h"

namespace kiv {

std::string TSignalEvent::FragmentText() const
{
    if (!IsTextFragment())
        return {};
    // The high nibble of EvFlags is the character count, capped at the 6 data bytes.
    size_t count = std::min<size_t>(EvFlags >> 4, sizeof Data);
    return std::string(reinterpret_cast<const char*>(Data), count);
}

std::string FormatFirmwareVersion(FirmwareVersion version)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(version >> 24), unsigned((version >> 16) & 0xFF),
                  unsigned((version >> 8) & 0xFF), unsigned(version & 0xFF));
    return text;
}

int RelayCount(FirmwareVersion version) { return version >= FwRelays256 ? MaxRelays : OldRelayCount; }

int DeviceEntrySize(FirmwareVersion version)
{
    if (version < FwDevice20)
        return 19;
    if (version < FwDevice21)
        return 20;
    return 21;
}

std::string FormatSerialNumber(const TSerialNumber& sn)
{
    char digits[15];
    // %02X%04X%08X yields 14 digits, and dots go before digits 2, 5, 8 and 11, so High 0x1A, Mid
    // 0x2B3C, Low 0x4D5E6F70 gives 1A.2B3.C4D.5E6.F70.
    std::snprintf(digits, sizeof digits, "%02X%04X%08X", unsigned(sn.High), unsigned(sn.Mid), unsigned(sn.Low));
    std::string text;
    text.reserve(18);
    for (int i = 0; i < 14; ++i) {
        if (i == 2 || i == 5 || i == 8 || i == 11)
            text += '.';
        text += digits[i];
    }
    return text;
}

bool ParseSerialNumber(std::string_view text, TSerialNumber& sn)
{
    uint64_t value = 0;
    int count = 0;
    for (char c : text) {
        // Dots and any other non-hex characters are skipped, so dotted text and plain digits parse
        // alike.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            continue;
        if (++count > 14)
            return false;
        int upper = std::toupper(static_cast<unsigned char>(c));
        value = value << 4 | uint64_t(upper <= '9' ? upper - '0' : upper - 'A' + 10);
    }
    if (count != 14)
        return false;
    // The 14 digits form 56 bits: the top 8 go to High, the next 16 to Mid and the low 32 to Low.
    sn.High = uint8_t(value >> 48);
    sn.Mid = uint16_t(value >> 32);
    sn.Low = uint32_t(value);
    return true;
}

std::string FixedText(const char* field, size_t width)
{
    const void* zero = std::memchr(field, 0, width);
    return std::string(field, zero ? static_cast<const char*>(zero) - field : width);
}

void SetFixedText(char* field, size_t width, std::string_view text, size_t maxChars)
{
    // The field is zeroed first, so text shorter than the field always ends in zero bytes.
    size_t n = std::min({text.size(), maxChars, width});
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), n);
}

std::string PasswordText(const TNetConfig& cfg) { return FixedText(cfg.Password, sizeof cfg.Password); }

void SetPassword(TNetConfig& cfg, std::string_view password)
{
    SetFixedText(cfg.Password, sizeof cfg.Password, password, sizeof cfg.Password);
    // With 11 or more characters the field has no terminating zero, so reserved byte 33 is zeroed
    // to end the text.
    if (password.size() >= sizeof cfg.Password)
        cfg.Reserved33 = 0;
}

void SetDefaults(TNetConfig& cfg)
{
    // Zeroing the whole record leaves no devices in use; every device then gets AtmNone and every
    // relay entry is freed.
    std::memset(&cfg, 0, sizeof cfg);
    // No service centre is preset: a modem must not call a number nobody chose.
    SetFixedText(cfg.Phone, sizeof cfg.Phone, "", 14);
    SetFixedText(cfg.Password, sizeof cfg.Password, "708219", 11);
    cfg.Reserved45 = 9;
    cfg.Rings = 8;
    cfg.Flags |= TNetConfig::ModemCanAnswer;
    for (auto& device : cfg.Devices)
        device.Extra = AtmNone;
    for (int k = 0; k < MaxRelays; ++k)
        ClearRelay(cfg, k);
}

bool ClearRelay(TNetConfig& cfg, int index)
{
    if (index < 0 || index >= MaxRelays)
        return false;
    TRelayEntry& relay = cfg.Relays[index];
    relay.Board = UnitFree;
    for (auto& slot : relay.Signals)
        slot.Source = UnitFree;
    return true;
}

int UsedDeviceCount(const TNetConfig& cfg) { return std::min<int>(cfg.NumOfDevices, MaxDevices); }

int FindDevice(const TNetConfig& cfg, const TSerialNumber& sn, int limit)
{
    // The limit is clamped to 0..200, so a caller may pass NumOfDevices unchecked.
    limit = std::clamp(limit, 0, MaxDevices);
    for (int i = 0; i < limit; ++i)
        if (cfg.Devices[i].SerialNumber == sn)
            return i;
    return -1;
}

std::string DeviceDisplayName(const TDeviceEntry& entry, bool withSerial, const TBoardsInfoFile& boards)
{
    // The controller keeps names in its 8-bit code page.
    std::string name = FieldToUtf8(entry.Name, sizeof entry.Name);
    if (name.empty())
        return boards.TypeName(entry.BoardType) + " " + FormatSerialNumber(entry.SerialNumber);
    if (withSerial)
        return name + " - " + FormatSerialNumber(entry.SerialNumber);
    return name;
}

std::string UnitDisplayName(const TNetConfig& cfg, const TSerialNumber& controllerSerial,
                            const TSerialNumber& serial, const TBoardsInfoFile& boards)
{
    // The controller is matched by the serial number passed in, before any device entry is
    // searched.
    if (serial == controllerSerial) {
        const std::string name = FieldToUtf8(cfg.Name, sizeof cfg.Name);
        return name.empty() ? "Controller " + FormatSerialNumber(serial) : name;
    }
    const int i = FindDevice(cfg, serial, UsedDeviceCount(cfg));
    return i < 0 ? std::string() : DeviceDisplayName(cfg.Devices[i], true, boards);
}

std::string PhaseName(int phase)
{
    switch (phase) {
    case 0: return "Init phase";
    case 1: return "Learn phase";
    case 2: return "Relaying";
    case 3: return "Watching";
    case 4: return "In Service";
    default: return {};
    }
}

double UnitBer(const TUnitStatus& status)
{
    uint32_t good = status.GoodCount;
    uint32_t errors = status.ErrorCount;
    // With no good count the ratio is 1 if any errors were counted, else 0; otherwise, e.g., 90
    // good and 10 errors give 10 / 100 = 0.1.
    if (good == 0)
        return errors != 0 ? 1.0 : 0.0;
    // In double: the 32-bit sum could wrap.
    return double(errors) / (double(good) + double(errors));
}

TUnitState UnitDisplayState(bool disabled, const TUnitStatus& status)
{
    // The first test that matches decides, so a unit with both fault and alarm bits shows Fault.
    if (disabled)
        return TUnitState::Disabled;
    if (status.Present == 0)
        return TUnitState::Absent;
    if (status.FaultBits != 0)
        return TUnitState::Fault;
    if (status.TamperBits != 0)
        return TUnitState::Tamper;
    if (status.AlarmBits != 0)
        return TUnitState::Alarm;
    return TUnitState::Normal;
}

}  // namespace kiv
