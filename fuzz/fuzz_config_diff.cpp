// The change list that kivnet-cli write-config (and the windows) show before
// a write: two configurations made from the input, compared under a
// firmware version from the input, and the lines the CLI prints of them.
//
// - A configuration against itself changes nothing; the list is empty
//   exactly when the bytes written would be the same; each item names a
//   valid index.
// - The password's value never shows: only whether it changed.
// - Every line is UTF-8, and as the CLI prints it (TerminalText) holds no
//   character that steers a terminal; a cut list stays within its limit.
//
// Input: [version selector][version:4][line limit], then writes of
// [target][offset:2][length][bytes] into the current configuration, the
// next one or both.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChangeList.h"
#include "CliCore.h"
#include "FieldText.h"
#include "NetData.h"
#include "TBoardsInfoFile.h"

namespace {

using namespace kiv;

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

// What WriteConfig sends at this version differs.
bool WrittenBytesDiffer(const TNetConfig& a, const TNetConfig& b, FirmwareVersion version)
{
    const size_t entry = version ? DeviceEntrySize(version) : sizeof(TDeviceEntry);
    const size_t relays = version ? RelayCount(version) : MaxRelays;
    if (std::memcmp(&a, &b, NetConfigHeaderSize) != 0)
        return true;
    for (int i = 0; i < MaxDevices; ++i)
        if (std::memcmp(&a.Devices[i], &b.Devices[i], entry) != 0)
            return true;
    return std::memcmp(a.Relays, b.Relays, relays * sizeof(TRelayEntry)) != 0;
}

void CheckItems(const TNetConfig& a, const TNetConfig& b, FirmwareVersion version,
                const std::vector<TChangeItem>& items)
{
    const int nA = UsedDeviceCount(a), nB = UsedDeviceCount(b);
    const int relays = version ? RelayCount(version) : MaxRelays;
    Require(items.empty() == !WrittenBytesDiffer(a, b, version));
    for (const auto& item : items) {
        switch (item.Kind) {
        case TChangeKind::Header:
        case TChangeKind::OtherBytes: Require(item.Index == -1); break;
        case TChangeKind::DeviceAdded:
        case TChangeKind::DeviceChanged: Require(item.Index >= 0 && item.Index < nB); break;
        case TChangeKind::DeviceRemoved: Require(item.Index >= 0 && item.Index < nA); break;
        case TChangeKind::OutputAdded:
        case TChangeKind::OutputRemoved:
        case TChangeKind::OutputChanged: Require(item.Index >= 0 && item.Index < relays); break;
        }
        Require(item.Kind != TChangeKind::OtherBytes || items.size() == 1);
        Require(IsValidUtf8(item.Subject));
    }
}

void CheckLines(const std::vector<TChangeItem>& items, size_t limit)
{
    const auto all = ChangeListLines(items);
    size_t count = 0;
    for (const auto& item : items)
        count += 1 + item.Fields.size();
    Require(items.empty() ? all.size() == 1 : all.size() == count);
    for (const auto& line : all) {
        Require(IsValidUtf8(line));
        const std::string shown = TerminalText(line);
        size_t i = 0;
        char32_t c;
        while (i < shown.size()) {
            Require(NextUtf8(shown, i, c));
            Require(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F));
        }
    }
    if (limit == 0)
        return;
    const auto cut = ChangeListLines(items, NoTranslation, limit);
    if (all.size() <= limit) {
        Require(cut == all);
        return;
    }
    // The shown lines are the first ones, and one more tells what was left out.
    Require(cut.size() >= 2 && cut.size() <= std::max<size_t>(limit, 2));
    Require(std::equal(cut.begin(), cut.end() - 1, all.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    static const TBoardsInfoFile boards;  // empty: unknown types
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
    const size_t limit = data[5] % 8;
    // Kept between runs: fresh 36 KB records every run cost more than the comparison.
    static auto cur = std::make_unique<TNetConfig>(), next = std::make_unique<TNetConfig>(),
                other = std::make_unique<TNetConfig>();
    *cur = *defaults;
    *next = *defaults;
    size_t at = 6;
    while (at + 4 <= size) {
        const uint8_t target = data[at];
        // Mostly the header, the first device entries and the first outputs, where the fields are.
        size_t offset = data[at + 1] | data[at + 2] << 8;
        switch ((target >> 2) % 4) {
        case 0: offset %= NetConfigHeaderSize + 8 * sizeof(TDeviceEntry); break;
        case 1: offset = offsetof(TNetConfig, Relays) + offset % (4 * sizeof(TRelayEntry)); break;
        default: offset %= sizeof(TNetConfig); break;
        }
        const size_t len = std::min({size_t(data[at + 3]), size - at - 4, sizeof(TNetConfig) - offset});
        const uint8_t* bytes = data + at + 4;
        at += 4 + len;
        if (target % 3 != 1)
            std::memcpy(reinterpret_cast<uint8_t*>(cur.get()) + offset, bytes, len);
        if (target % 3 != 0)
            std::memcpy(reinterpret_cast<uint8_t*>(next.get()) + offset, bytes, len);
    }

    Require(ListConfigChanges(*cur, *cur, version, boards).empty());
    const auto items = ListConfigChanges(*cur, *next, version, boards);
    CheckItems(*cur, *next, version, items);
    CheckLines(items, limit);

    // The password's value does not show: another changed password gives the same lines.
    if (PasswordText(*cur) != PasswordText(*next)) {
        *other = *next;
        std::memset(other->Password, 0x7F, sizeof other->Password);
        if (PasswordText(*cur) != PasswordText(*other))
            Require(ChangeListLines(ListConfigChanges(*cur, *other, version, boards)) == ChangeListLines(items));
    }
    return 0;
}
