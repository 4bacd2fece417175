#include "ConfigRules.h"

#include <map>
#include <utility>

#include "TBoardsInfoFile.h"

namespace kiv {

namespace {

std::string Device(int i) { return "devices[" + std::to_string(i) + "]"; }

std::optional<std::string> TextRule(const std::string& field, const char* text, size_t width, size_t most)
{
    const size_t n = FixedText(text, width).size();
    if (n > most)
        return field + ": " + std::to_string(n) + " bytes, at most " + std::to_string(most);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> CheckEditorRules(const TNetConfig& cfg, const TBoardsInfoFile& boards)
{
    if (cfg.NumOfDevices > MaxDevices)
        return "devices: " + std::to_string(cfg.NumOfDevices) + " devices, at most " + std::to_string(MaxDevices);
    const int devices = cfg.NumOfDevices;
    if (auto e = TextRule("header.name", cfg.Name, sizeof cfg.Name, 10))
        return e;
    if (auto e = TextRule("header.phone", cfg.Phone, sizeof cfg.Phone, 14))
        return e;

    for (int i = 0; i < devices; ++i) {
        const TDeviceEntry& d = cfg.Devices[i];
        const std::string sn = FormatSerialNumber(d.SerialNumber);
        if (d.SerialNumber.IsZero() || d.SerialNumber.High == 0xFF || d.SerialNumber == KivMapSerial)
            return Device(i) + ".serial: " + sn + " is no board's serial number";
        if (const int first = FindDevice(cfg, d.SerialNumber, i); first >= 0)
            return Device(i) + ".serial: " + sn + " is the serial number of " + Device(first) + " already";
        if (d.BoardType == ControllerBoardType)
            return Device(i) + ".type: 3 is the controller's own type";
        if (!boards.Boards.empty() && !boards.Contains(d.BoardType))
            return Device(i) + ".type: the board catalogue has no type " + std::to_string(d.BoardType);
        if (auto e = TextRule(Device(i) + ".name", d.Name, sizeof d.Name, 10))
            return e;
        const int e = d.Extra;
        if (e != AtmNone && e != i && (e >= devices || cfg.Devices[e].Extra != e))
            return Device(i) + ": its weather events come from " +
                   (e < devices ? Device(e) + ", which produces none" : "unit " + std::to_string(e) + ", no device in use");
    }

    std::map<std::pair<int, int>, int> relays;  // owner and address -> output
    int n = 0;
    for (const TRelayEntry& r : cfg.Relays) {
        if (r.IsFree())
            continue;
        const std::string out = "outputs[" + std::to_string(n) + "]";
        if (r.Board >= devices && r.Board != UnitController)
            return out + ".owner: unit " + std::to_string(r.Board) + " is no device in use";
        if (auto [it, added] = relays.emplace(std::make_pair(r.Board, r.Address()), n); !added)
            return out + ": the same relay as outputs[" + std::to_string(it->second) + "]";
        if (auto e = TextRule(out + ".name", r.Name, sizeof r.Name, 10))
            return e;
        int m = 0;
        for (const TSignalSlot& s : r.Signals) {
            if (s.IsFree())
                continue;
            if (s.Source >= devices && s.Source != UnitController && s.Source != UnitMap)
                return out + ".signals[" + std::to_string(m) + "].source: unit " + std::to_string(s.Source) +
                       " is no device in use";
            ++m;
        }
        ++n;
    }
    return std::nullopt;
}

}  // namespace kiv
