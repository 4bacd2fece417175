/*
 * Stores a TNetConfig as a 4-byte magic followed by the whole current record with the password
 * zeroed, and loads any of three layouts, which the magic tells apart. Loading builds its result
 * in a heap scratch record, converting older layouts into a defaulted one. The device count is
 * then checked, and only after that is the result copied over cfg, keeping cfg's own password.
 * Saving first loads its own bytes back, then writes a temporary file and renames it over the
 * target.
 */
#include "ConfigFile.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "LittleEndian.h"
#include "NetCodec.h"

namespace kiv {

namespace {

constexpr size_t OldDeviceSize = 20;
// In the previous layout the relay table follows 200 device entries of 20 bytes, not 21, so it
// starts earlier than in the current record.
constexpr size_t OldRelayTableAt = NetConfigHeaderSize + MaxDevices * OldDeviceSize;  // 4064

// Each older body is its tables plus one trailing reserved byte: 4064 + 32512 + 1 = 36577 here,
// and 4264 + 170 × 127 + 1 = 25855 for the first layout.
static_assert(ConfigBodyPrevious == OldRelayTableAt + sizeof(TNetConfig::Relays) + 1);
static_assert(ConfigBodyFirst == offsetof(TNetConfig, Relays) + OldRelayCount * sizeof(TRelayEntry) + 1);

// The caller has checked that body holds ConfigBodyPrevious bytes; DecodeDeviceEntry widens each
// 20-byte entry and sets its Options to 0.
void ConvertPrevious(std::span<const uint8_t> body, TNetConfig& scratch)
{
    auto* raw = reinterpret_cast<uint8_t*>(&scratch);
    std::memcpy(raw, body.data(), NetConfigHeaderSize);
    for (int i = 0; i < MaxDevices; ++i)
        DecodeDeviceEntry(body.subspan(NetConfigHeaderSize + i * OldDeviceSize, OldDeviceSize), scratch.Devices[i]);
    // All 256 relay entries are copied; the reserved end byte keeps the value scratch already had.
    std::memcpy(scratch.Relays, body.data() + OldRelayTableAt, sizeof scratch.Relays);
}

}  // namespace

std::vector<uint8_t> SaveConfigBytes(const TNetConfig& cfg)
{
    // A copy, so the caller's record keeps its password while the file carries zeros in its place.
    auto copy = std::make_unique<TNetConfig>(cfg);
    std::memset(copy->Password, 0, sizeof copy->Password);
    std::vector<uint8_t> bytes(ConfigFileSize);
    const uint32_t magic = ConfigMagicCurrent;
    std::memcpy(bytes.data(), &magic, 4);
    std::memcpy(bytes.data() + 4, copy.get(), sizeof(TNetConfig));
    return bytes;
}

bool LoadConfigBytes(std::span<const uint8_t> bytes, TNetConfig& cfg, TConfigLayout* layout)
{
    // Reset first, so every early failure reports Unknown; a recognised layout is still reported
    // when the device count then refuses it.
    if (layout)
        *layout = TConfigLayout::Unknown;
    if (bytes.size() < 4)
        return false;
    const uint32_t magic = GetLe32(bytes.data());
    std::span<const uint8_t> body = bytes.subspan(4);
    auto scratch = std::make_unique<TNetConfig>();
    TConfigLayout found;
    switch (magic) {
    case ConfigMagicCurrent:
        if (body.size() < ConfigBodyCurrent)
            return false;
        std::memcpy(scratch.get(), body.data(), ConfigBodyCurrent);
        found = TConfigLayout::Current;
        break;
    case ConfigMagicPrevious:
        if (body.size() < ConfigBodyPrevious)
            return false;
        // Defaults first, so the reserved end byte, which the conversion does not copy, holds its
        // default.
        SetDefaults(*scratch);
        ConvertPrevious(body, *scratch);
        found = TConfigLayout::Previous;
        break;
    case ConfigMagicFirst:
        if (body.size() < ConfigBodyFirst)
            return false;
        // The copy below stops after relay entry 169, so entries 170 to 255 stay free as
        // SetDefaults left them.
        SetDefaults(*scratch);
        // The last byte of this layout is its own reserved end byte; laid over a
        // current record it would land on relay entry 170 and make it look used.
        std::memcpy(scratch.get(), body.data(), ConfigBodyFirst - 1);
        found = TConfigLayout::First;
        break;
    default:
        return false;  // MsgBadFileFormat
    }
    if (layout)
        *layout = found;
    // More devices than the table holds would send every reader past its end.
    if (scratch->NumOfDevices > MaxDevices)
        return false;
    // Files carry no password, so the caller's is kept; cfg is written only here, leaving it
    // unchanged on every false return.
    std::memcpy(scratch->Password, cfg.Password, sizeof cfg.Password);
    cfg = *scratch;
    return true;
}

bool SaveConfigFile(const TNetConfig& cfg, const std::string& fileName)
{
    if (fileName.empty())
        return false;
    const std::vector<uint8_t> bytes = SaveConfigBytes(cfg);
    // Never a file that loading refuses (a device count above 200).
    auto check = std::make_unique<TNetConfig>();
    if (!LoadConfigBytes(bytes, *check))
        return false;
    const std::string temp = fileName + ".tmp~";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Each call is made before ok is tested, so the file is flushed and closed even after a short
    // write.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        ok = std::rename(temp.c_str(), fileName.c_str()) == 0;
    if (!ok)
        std::remove(temp.c_str());
    return ok;
}

bool LoadConfigFile(TNetConfig& cfg, const std::string& fileName)
{
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        return false;
    // Never more than the longest layout: trailing bytes are not looked at.
    std::vector<uint8_t> bytes(ConfigFileSize);
    size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError)
        return false;
    // A short file keeps only its n bytes, so LoadConfigBytes refuses it by its layout's length.
    bytes.resize(n);
    return LoadConfigBytes(bytes, cfg);
}

}  // namespace kiv
