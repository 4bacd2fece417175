/*
 * Checks a configuration that arrives as JSON. CheckImportedConfig runs the editor's
 * CheckNetConfig, renames each problem's field to its JSON path through JsonFieldName, adds the
 * device check, and sorts the messages into refusals and warnings. It changes cfg only when
 * nothing is refused, by terminating names that fill their fields. JsonFieldName must see cfg as
 * it was checked, because it counts free relays and free signals to turn table indexes into list
 * positions.
 */
#include "ConfigRules.h"

#include <cstdlib>

#include "ConfigCheck.h"
#include "TBoardsInfoFile.h"

namespace kiv {

namespace {

std::string Device(int i) { return "devices[" + std::to_string(i) + "]"; }

// A name that fills its field is cut to 10 bytes, as the editor cuts it.
void CutName(const std::string& field, char (&name)[11], const TTranslate& tr, std::vector<std::string>& warnings)
{
    // A zero in the last byte means the name already ends inside the field, so nothing changes.
    // Otherwise that byte is overwritten: an 11-byte name with no zero keeps its first 10 bytes.
    if (name[sizeof name - 1] == 0)
        return;
    name[sizeof name - 1] = 0;
    warnings.push_back(field + ": " + tr(MsgNameCut));
}

// "Name[12]" at field[at...]: the number, and where the text goes on.
bool IndexAt(const std::string& field, size_t& at, const char* name, int& index)
{
    // The text at at must start with the name and "["; strtol reads the number and end must stop
    // on "]". On success at points past the bracket: "Relays[7].Name" read from 0 leaves at at 9.
    const std::string head = std::string(name) + "[";
    if (field.compare(at, head.size(), head) != 0)
        return false;
    char* end = nullptr;
    index = static_cast<int>(std::strtol(field.c_str() + at + head.size(), &end, 10));
    if (*end != ']')
        return false;
    at = static_cast<size_t>(end - field.c_str()) + 1;
    return true;
}

}  // namespace

std::string JsonFieldName(const TNetConfig& cfg, const std::string& field)
{
    if (field == "NumOfDevices")
        return "devices";
    if (field == "Phone")
        return "header.phone";
    size_t at = 0;
    int k = 0;
    // A field that does not start with a relay index in range comes back unchanged, apart from the
    // two header names above.
    if (!IndexAt(field, at, "Relays", k) || k < 0 || k >= MaxRelays)
        return field;
    int n = 0;  // the outputs are listed without the free entries
    // Example: for "Relays[7].Signals[3].Source" with two of relays 0 to 6 free, the output is
    // outputs[5]; with one of signals 0 to 2 free it becomes outputs[5].signals[2].source.
    for (int i = 0; i < k; ++i)
        n += !cfg.Relays[i].IsFree();
    std::string out = "outputs[" + std::to_string(n) + "]";
    const std::string rest = field.substr(at);
    if (rest == ".Board")
        return out + ".owner";
    if (rest == ".Name")
        return out + ".name";
    int s = 0;
    // from starts at 1 to step over the leading dot of rest.
    size_t from = 1;
    if (rest.rfind(".Signals[", 0) == 0 && IndexAt(rest, from, "Signals", s) && s >= 0 && s < SignalsPerRelay) {
        int m = 0;
        for (int i = 0; i < s; ++i)
            m += !cfg.Relays[k].Signals[i].IsFree();
        out += ".signals[" + std::to_string(m) + "]";
        return out + (rest.substr(from) == ".Source" ? ".source" : rest.substr(from));
    }
    // Other relay fields keep the editor's spelling after the output's position.
    return out + rest;
}

std::optional<std::string> CheckDevicesForImport(const TNetConfig& cfg, const TBoardsInfoFile& boards)
{
    const int devices = UsedDeviceCount(cfg);
    for (int i = 0; i < devices; ++i) {
        const TDeviceEntry& d = cfg.Devices[i];
        const std::string sn = FormatSerialNumber(d.SerialNumber);
        // Zero, a high byte of 0xFF or the map unit's number is refused as a device serial; a
        // number found again by FindDevice is refused and names the device it returned.
        if (d.SerialNumber.IsZero() || d.SerialNumber.High == 0xFF || d.SerialNumber == KivMapSerial)
            return Device(i) + ".serial: " + sn + " is no board's serial number";
        if (const int first = FindDevice(cfg, d.SerialNumber, i); first >= 0)
            return Device(i) + ".serial: " + sn + " is the serial number of " + Device(first) + " already";
        if (d.BoardType == ControllerBoardType)
            return Device(i) + ".type: 3 is the controller's own type";
        // An empty catalogue skips the type check, so an import still works when the catalogue
        // file is missing.
        if (!boards.Boards.empty() && !boards.Contains(d.BoardType))
            return Device(i) + ".type: the board catalogue has no type " + std::to_string(d.BoardType);
        const int e = d.Extra;
        // Extra must be AtmNone, the device's own index, or the index of a used device whose Extra
        // is its own index. With 4 devices, Extra 5 is refused as unit 5; Extra 2 where device 2
        // has AtmNone is refused as producing none.
        if (e != AtmNone && e != i && (e >= devices || cfg.Devices[e].Extra != e))
            return Device(i) + ": its weather events come from " +
                   (e < devices ? Device(e) + ", which produces none" : "unit " + std::to_string(e) + ", no device in use");
    }
    return std::nullopt;
}

TImportCheck CheckImportedConfig(TNetConfig& cfg, const TBoardsInfoFile& boards, const TTranslate& tr)
{
    TImportCheck check;
    for (TConfigProblem problem : CheckNetConfig(cfg)) {
        // Renamed while cfg is still unchanged, so the output and signal positions match the JSON
        // text that was imported.
        problem.Field = JsonFieldName(cfg, problem.Field);
        (problem.Fatal ? check.Refusals : check.Warnings).push_back(DescribeProblem(problem, tr));
    }
    // CheckDevicesForImport reports only the first broken rule, so at most one device refusal is
    // added.
    if (auto broken = CheckDevicesForImport(cfg, boards))
        check.Refusals.push_back(*broken);
    if (check.Refusals.empty()) {
        // The cut the editor's check announces for the outputs' names, and the
        // same for the names it leaves out.
        for (TRelayEntry& r : cfg.Relays)
            if (!r.IsFree())
                r.Name[sizeof r.Name - 1] = 0;
        CutName("header.name", cfg.Name, tr, check.Warnings);
        // Only devices up to the used count are cut; entries beyond it are left as they are.
        for (int i = 0; i < UsedDeviceCount(cfg); ++i)
            CutName(Device(i) + ".name", cfg.Devices[i].Name, tr, check.Warnings);
    }
    return check;
}

}  // namespace kiv
