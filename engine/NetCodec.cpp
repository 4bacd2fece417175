/*
 * Copies records to and from wire bytes where the length varies: device entries are cut to the
 * firmware's 19, 20 or 21 bytes, and headers and entries are accepted by answer length, with
 * absent fields defaulted.
 */
#include "NetCodec.h"

namespace kiv {

std::vector<uint8_t> EncodeDeviceEntry(const TDeviceEntry& entry, FirmwareVersion version)
{
    auto bytes = EncodeRecord(entry);
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + DeviceEntrySize(version));
}

bool DecodeDeviceEntry(std::span<const uint8_t> wire, TDeviceEntry& entry)
{
    // A 19-byte entry lacks Extra and Options, so both are set after the copy; 20 bytes lack only
    // Options.
    if (wire.size() < 19 || wire.size() > sizeof(TDeviceEntry))
        return false;
    TDeviceEntry decoded;
    std::memcpy(&decoded, wire.data(), wire.size());
    if (wire.size() < 21)
        decoded.Options = 0;
    if (wire.size() < 20)
        decoded.Extra = AtmNone;
    entry = decoded;
    return true;
}

std::array<uint8_t, NetConfigHeaderSize> EncodeHeader(const TNetConfig& cfg)
{
    std::array<uint8_t, NetConfigHeaderSize> bytes;
    std::memcpy(bytes.data(), &cfg, bytes.size());
    return bytes;
}

bool DecodeHeader(std::span<const uint8_t> wire, TNetConfig& cfg)
{
    size_t n;
    switch (wire.size()) {
    case 22: n = 22; break;
    case 64:
    // 22 bytes end where Password begins, so only Phone through NumOfDevices are replaced.
    case 94: n = NetConfigHeaderSize; break;
    default: return false;
    }
    std::memcpy(&cfg, wire.data(), n);
    return true;
}

bool DecodeCtrlStatus(std::span<const uint8_t> wire, TCtrlStatus& status)
{
    // The tag is tested here; DecodeRecord checks the length again.
    if (wire.size() != sizeof(TCtrlStatus) || wire[0] != TCtrlStatus::FormatTag)
        return false;
    return DecodeRecord(wire, status);
}

}  // namespace kiv
