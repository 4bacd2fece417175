// Conversions between the records and the bytes that carry them, where the
// wire layout depends on the firmware version or on the answer's length.
#ifndef KIV_NETCODEC_H
#define KIV_NETCODEC_H

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "NetData.h"

namespace kiv {

// A whole record from exactly sizeof(T) bytes; false (record untouched) for any other length.
template <class T>
bool DecodeRecord(std::span<const uint8_t> wire, T& record)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (wire.size() != sizeof(T))
        return false;
    std::memcpy(&record, wire.data(), sizeof(T));
    return true;
}

template <class T>
std::array<uint8_t, sizeof(T)> EncodeRecord(const T& record)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::array<uint8_t, sizeof(T)> bytes;
    std::memcpy(bytes.data(), &record, sizeof(T));
    return bytes;
}

// The first DeviceEntrySize(version) bytes of the entry.
std::vector<uint8_t> EncodeDeviceEntry(const TDeviceEntry& entry, FirmwareVersion version);
// 21 bytes fill the entry; 20 bytes set Options 0; 19 bytes also set Extra 200.
// Any other length: false, entry untouched.
bool DecodeDeviceEntry(std::span<const uint8_t> wire, TDeviceEntry& entry);

// The 64 header bytes of a configuration.
std::array<uint8_t, NetConfigHeaderSize> EncodeHeader(const TNetConfig& cfg);
// 64 or 94 bytes: the 64-byte header (the rest ignored); 22 bytes: header
// bytes 0..21 only. Any other length: false, cfg untouched.
bool DecodeHeader(std::span<const uint8_t> wire, TNetConfig& cfg);

// The controller status; refused unless 55 bytes with the format tag 3.
bool DecodeCtrlStatus(std::span<const uint8_t> wire, TCtrlStatus& status);

}  // namespace kiv

#endif
