/*
 * Checks a configuration image, or an output list in editor order, and collects every problem
 * rather than stopping at the first. Each problem carries a dotted field path, an untranslated
 * message and a detail text. Problems are fatal by default; only a name that will be cut is marked
 * non-fatal. DescribeProblem turns a problem into display text, and HasFatalProblem decides
 * whether the import can go on.
 */
#include "ConfigCheck.h"

#include <set>
#include <utility>

#include "EditorUnits.h"
#include "FieldText.h"

namespace kiv {

namespace {

// Builds a path element: for example, "Relays" and 3 give "Relays[3]".
std::string Indexed(const char* name, int index) { return std::string(name) + "[" + std::to_string(index) + "]"; }

// An owner is the controller's code or any code below the count of devices in use.
bool KnownOwnerCode(int code, int used) { return code == UnitController || code < used; }

// Signal sources may also be the map unit, which relay owners may not.
bool KnownSourceCode(int code, int used) { return code == UnitController || code == UnitMap || code < used; }

}  // namespace

std::vector<TConfigProblem> CheckNetConfig(const TNetConfig& cfg)
{
    std::vector<TConfigProblem> problems;
    if (cfg.NumOfDevices > MaxDevices)
        problems.push_back({"NumOfDevices", MsgTooManyDevices, " (" + std::to_string(cfg.NumOfDevices) + ")"});
    // A phone number that fills the field has no terminating zero in its last byte.
    if (cfg.Phone[sizeof cfg.Phone - 1] != 0)
        problems.push_back({"Phone", MsgPhoneTooLong, {}});
    const int used = UsedDeviceCount(cfg);
    std::set<std::pair<int, int>> addresses;  // (owner code, address)
    for (int k = 0; k < MaxRelays; ++k) {
        const TRelayEntry& relay = cfg.Relays[k];
        if (relay.IsFree())
            continue;
        const std::string field = Indexed("Relays", k);
        // The address is checked only for a known owner. For a duplicate (owner, address) pair,
        // the later relay is reported and the first one keeps the address.
        if (!KnownOwnerCode(relay.Board, used))
            problems.push_back({field + ".Board", MsgWrongAddress, ": " + std::to_string(relay.Board)});
        else if (!addresses.insert({relay.Board, relay.Address()}).second)
            problems.push_back({field, MsgAddressInUse, {}});
        if (relay.Name[sizeof relay.Name - 1] != 0)
            problems.push_back({field + ".Name", MsgNameCut, {}, false});
        for (int s = 0; s < SignalsPerRelay; ++s) {
            const TSignalSlot& slot = relay.Signals[s];
            // Free signal slots are skipped, whatever their source byte holds.
            if (!slot.IsFree() && !KnownSourceCode(slot.Source, used))
                problems.push_back({field + Indexed(".Signals", s) + ".Source", MsgWrongAddress,
                                    ": " + std::to_string(slot.Source)});
        }
    }
    return problems;
}

std::vector<TConfigProblem> CheckOutputList(const TNetConfig& cfg, const std::vector<TOutputListItem>& list,
                                            int relayBudget)
{
    std::vector<TConfigProblem> problems;
    std::set<std::pair<uint64_t, int>> addresses;  // (owner, address)
    // Folds the three serial parts into one integer so that a serial can be used in the set key.
    auto key = [](const TSerialNumber& sn) { return uint64_t(sn.High) << 48 | uint64_t(sn.Mid) << 32 | sn.Low; };
    int output = -1;
    int signals = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const TOutputListItem& item = list[i];
        if (item.Kind == TOutputListItem::Output) {
            ++output;
            signals = 0;
            const std::string field = Indexed("outputs", output);
            // Only the output whose index equals the budget is reported. With a budget of 3,
            // outputs[3], the fourth, is flagged, and later outputs are not reported again.
            if (output == relayBudget)
                problems.push_back({field, MsgRelayBudget, {}});
            // A serial whose High byte is 0xFF counts as the controller, and all such outputs
            // share the controller's key in the address check.
            const bool controller = item.Serial == ControllerSerial || item.Serial.High == 0xFF;
            if (!controller && DeviceInUse(cfg, item.Serial) < 0)
                problems.push_back({field + ".owner", MsgWrongAddress, ": " + FormatSerialNumber(item.Serial)});
            const uint64_t owner = controller ? key(ControllerSerial) : key(item.Serial);
            // Only the index and board bits of RelayBits make up the address.
            if (!addresses.insert({owner, item.RelayBits & (TRelayEntry::IndexMask | TRelayEntry::BoardMask)}).second)
                problems.push_back({field, MsgAddressInUse, {}});
            // The limit counts bytes after conversion to the code page, not UTF-8 bytes.
            if (Utf8ToCodePage(item.Name).size() > 10)
                problems.push_back({field + ".name", MsgNameCut, {}, false});
        } else if (item.Kind == TOutputListItem::Signal) {
            // A signal before any output has no output to belong to; it is reported by its item
            // index and skipped.
            if (output < 0) {
                problems.push_back({Indexed("items", static_cast<int>(i)), MsgRelayConfig, {}});
                continue;
            }
            const std::string field = Indexed("outputs", output) + Indexed(".signals", signals);
            // Only the first signal past the limit is reported, for example signals[16] when the
            // limit is 16.
            if (signals++ == SignalsPerRelay)
                problems.push_back({field, MsgSignalLimit, {}});
            const bool known = item.Serial == ControllerSerial || item.Serial == KivMapSerial ||
                               DeviceInUse(cfg, item.Serial) >= 0;
            if (!known)
                problems.push_back({field + ".source", MsgWrongAddress, ": " + FormatSerialNumber(item.Serial)});
        }
    }
    return problems;
}

std::string DescribeProblem(const TConfigProblem& problem, const TTranslate& translate)
{
    // A missing message becomes empty text. Without a translate function the Italian text is shown
    // unchanged. Detail carries its own separator, such as ": ".
    const char* message = problem.Message ? problem.Message : "";
    return problem.Field + ": " + (translate ? translate(message) : std::string(message)) + problem.Detail;
}

bool HasFatalProblem(const std::vector<TConfigProblem>& problems)
{
    for (const auto& p : problems)
        if (p.Fatal)
            return true;
    return false;
}

}  // namespace kiv
