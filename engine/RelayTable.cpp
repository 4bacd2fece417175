/*
 * Rebuilds a configuration's relay entries from an ordered list in which each output item is
 * followed by the signal items that drive it. BuildRelayTable works on a heap copy of cfg whose
 * relays are all cleared. AddRelay claims the first free entry for each output, and AddSignal
 * fills the first free signal slot of the entry made most recently. Items of kind Other are
 * skipped. Any failure throws ERelayTableError before cfg is overwritten.
 */
#include "RelayTable.h"

#include <cstring>
#include <memory>
#include <new>

namespace kiv {

ERelayTableError::ERelayTableError(std::string text, std::string separator, std::string detail)
    : std::runtime_error(text + separator + detail), Text(std::move(text)), Separator(std::move(separator)),
      Detail(std::move(detail))
{
}

namespace {

[[noreturn]] void ThrowBadAddress(const TSerialNumber& sn)
{
    throw ERelayTableError(MsgBadAddress, ": ", FormatSerialNumber(sn));
}

[[noreturn]] void ThrowRelayConfig(const TSerialNumber& owner)
{
    throw ERelayTableError(MsgRelayConfig, " ", FormatSerialNumber(owner));
}

// Scans from entry 0, so the lowest free index wins; returns -1 when all MaxRelays entries are
// taken.
int FirstFreeRelay(const TNetConfig& cfg)
{
    for (int k = 0; k < MaxRelays; ++k)
        if (cfg.Relays[k].IsFree())
            return k;
    return -1;
}

// AddRelay: the entry index the output now occupies.
int AddRelay(TNetConfig& cfg, const TSerialNumber& ctrl, const TOutputListItem& item)
{
    int k = FirstFreeRelay(cfg);
    if (k < 0)
        ThrowRelayConfig(item.Serial);
    uint8_t board;
    // An output owned by the given controller serial, or by any serial whose High byte is 0xFF, is
    // placed on UnitController instead of a device index.
    if (item.Serial == ctrl || item.Serial.High == 0xFF) {
        board = UnitController;
    } else {
        int device = FindDevice(cfg, item.Serial);
        if (device < 0)
            ThrowBadAddress(item.Serial);
        board = uint8_t(device);
    }
    TRelayEntry& relay = cfg.Relays[k];
    relay.Board = board;
    // Bits outside TRelayEntry::UsedBits are dropped.
    relay.RelayBits = item.RelayBits & TRelayEntry::UsedBits;
    relay.Time = item.Time;
    SetFixedText(relay.Name, sizeof relay.Name, item.Name, sizeof relay.Name - 1);
    return k;
}

void AddSignal(TNetConfig& cfg, TRelayEntry& relay, const TSerialNumber& owner, const TOutputListItem& item)
{
    uint8_t source;
    // Compares with ControllerSerial itself, not with the ctrl serial BuildRelayTable was given.
    if (item.Serial == ControllerSerial) {
        source = UnitController;
    } else if (item.Serial == KivMapSerial) {
        source = UnitMap;
    } else {
        int device = FindDevice(cfg, item.Serial);
        if (device < 0)
            ThrowBadAddress(item.Serial);
        source = uint8_t(device);
    }
    for (auto& slot : relay.Signals) {
        if (!slot.IsFree())
            continue;
        slot.Source = source;
        slot.Line = item.Line;
        slot.SigFlags = item.SigFlags;
        slot.InputMask = item.InputMask;
        slot.StateMask = item.StateMask;
        return;
    }
    // Every signal slot of the entry is taken; the error names the owning output's serial, not the
    // signal's.
    ThrowRelayConfig(owner);
}

}  // namespace

void BuildRelayTable(TNetConfig& cfg, const TSerialNumber* ctrlSerial, const std::vector<TOutputListItem>& list)
{
    // A null pointer falls back to ControllerSerial.
    const TSerialNumber ctrl = ctrlSerial ? *ctrlSerial : ControllerSerial;
    std::unique_ptr<TNetConfig> scratch;
    try {
        scratch = std::make_unique<TNetConfig>(cfg);
    } catch (const std::bad_alloc&) {
        // Allocation failure of the copy is reported with an empty separator and detail.
        throw ERelayTableError(MsgNoMemory, "", "");
    }
    std::memset(scratch->Relays, 0, sizeof scratch->Relays);
    for (int k = 0; k < MaxRelays; ++k)
        ClearRelay(*scratch, k);

    // Signals go into the entry made for the output item before them, so two
    // outputs that share an address keep their own signals.
    int current = -1;
    TSerialNumber owner{};
    for (const auto& item : list) {
        if (item.Kind == TOutputListItem::Output) {
            owner = item.Serial;
            current = AddRelay(*scratch, ctrl, item);
        } else if (item.Kind == TOutputListItem::Signal) {
            // A signal that comes before any output has no entry to join.
            if (current < 0)
                ThrowRelayConfig(item.Serial);
            AddSignal(*scratch, scratch->Relays[current], owner, item);
        }
    }
    // Reached only when every item was placed.
    cfg = *scratch;
}

}  // namespace kiv
