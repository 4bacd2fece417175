// The difference between two configurations that kivnet-cli write-config
// shows before it writes: two configurations made from the input, compared
// under a firmware version from the input.
//
// - A configuration against itself changes nothing; no difference goes
//   unreported, and each change names a valid index.
// - The password's value never shows: only whether it changed.
// - Every change is one line of printable text.
//
// Input: [version selector][version:4], then writes of [target][offset:2][length][bytes]
// into the current configuration, the next one or both.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CliCore.h"
#include "NetData.h"

namespace {

using namespace kiv;

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

std::vector<std::string> Texts(const std::vector<TConfigChange>& changes)
{
    std::vector<std::string> texts;
    for (const auto& c : changes)
        texts.push_back(c.Text);
    return texts;
}

// The used device entries of a configuration by serial number, in order.
std::map<uint64_t, std::vector<std::string>> BySerial(const TNetConfig& cfg, int entrySize)
{
    std::map<uint64_t, std::vector<std::string>> entries;
    for (int i = 0; i < UsedDeviceCount(cfg); ++i) {
        const TSerialNumber& sn = cfg.Devices[i].SerialNumber;
        const uint64_t key = sn.Low | uint64_t(sn.Mid) << 32 | uint64_t(sn.High) << 48;
        entries[key].emplace_back(reinterpret_cast<const char*>(&cfg.Devices[i]), static_cast<size_t>(entrySize));
    }
    return entries;
}

// Nothing that writing next over current would change.
bool NothingChanges(const TNetConfig& a, const TNetConfig& b, FirmwareVersion version)
{
    if (std::memcmp(&a, &b, NetConfigHeaderSize) != 0)
        return false;
    const int entrySize = version ? DeviceEntrySize(version) : static_cast<int>(sizeof(TDeviceEntry));
    if (BySerial(a, entrySize) != BySerial(b, entrySize))
        return false;
    const int relays = version ? RelayCount(version) : MaxRelays;
    return std::memcmp(a.Relays, b.Relays, static_cast<size_t>(relays) * sizeof(TRelayEntry)) == 0;
}

void CheckChanges(const TNetConfig& a, const TNetConfig& b, FirmwareVersion version,
                  const std::vector<TConfigChange>& changes)
{
    const int nA = UsedDeviceCount(a), nB = UsedDeviceCount(b);
    const int relays = version ? RelayCount(version) : MaxRelays;
    Require(changes.empty() == NothingChanges(a, b, version));
    bool header = false;
    for (const auto& c : changes) {
        switch (c.Kind) {
        case TConfigChange::HeaderChanged: Require(c.Index == -1 && c.Text.starts_with("header: ")); break;
        case TConfigChange::DeviceAdded:
        case TConfigChange::DeviceChanged: Require(c.Index >= 0 && c.Index < nB); break;
        case TConfigChange::DeviceRemoved: Require(c.Index >= 0 && c.Index < nA); break;
        case TConfigChange::OutputChanged: Require(c.Index >= 0 && c.Index < relays); break;
        }
        header |= c.Kind == TConfigChange::HeaderChanged;
        Require(!c.Text.empty());
        for (unsigned char ch : c.Text)
            Require(ch >= 0x20 && ch != 0x7F);
    }
    Require(header == (std::memcmp(&a, &b, NetConfigHeaderSize) != 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    static const auto defaults = [] {
        auto d = std::make_unique<TNetConfig>();
        SetDefaults(*d);
        return d;
    }();
    FirmwareVersion version;
    switch (data[0] % 4) {
    case 0: version = 0; break;  // a file: every field compared
    case 1: version = FwRelays256 - 1; break;
    case 2: version = FwDevice21 - 1; break;
    default: std::memcpy(&version, data + 1, 4); break;
    }
    // Kept between runs: fresh 36 KB records every run cost more than the comparison.
    static auto cur = std::make_unique<TNetConfig>(), next = std::make_unique<TNetConfig>(),
                other = std::make_unique<TNetConfig>();
    *cur = *defaults;
    *next = *defaults;
    size_t at = 5;
    while (at + 4 <= size) {
        const uint8_t target = data[at];
        // Mostly the header and the first device entries, where the fields are.
        size_t offset = data[at + 1] | data[at + 2] << 8;
        offset = target & 4 ? offset % sizeof(TNetConfig) : offset % (NetConfigHeaderSize + 8 * sizeof(TDeviceEntry));
        const size_t len = std::min({size_t(data[at + 3]), size - at - 4, sizeof(TNetConfig) - offset});
        const uint8_t* bytes = data + at + 4;
        at += 4 + len;
        if (target % 3 != 1)
            std::memcpy(reinterpret_cast<uint8_t*>(cur.get()) + offset, bytes, len);
        if (target % 3 != 0)
            std::memcpy(reinterpret_cast<uint8_t*>(next.get()) + offset, bytes, len);
    }

    Require(DiffConfigs(*cur, *cur, version).empty());
    const auto changes = DiffConfigs(*cur, *next, version);
    CheckChanges(*cur, *next, version, changes);

    // The password's value does not show: another changed password gives the same lines.
    if (FixedText(cur->Password, sizeof cur->Password) != FixedText(next->Password, sizeof next->Password)) {
        *other = *next;
        std::memset(other->Password, 0x7F, sizeof other->Password);
        if (FixedText(cur->Password, sizeof cur->Password) != FixedText(other->Password, sizeof other->Password))
            Require(Texts(DiffConfigs(*cur, *other, version)) == Texts(changes));
    }
    return 0;
}
