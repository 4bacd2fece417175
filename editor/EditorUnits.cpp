/*
 * Turns serial numbers, selection-list values and device-tree nodes into TUnitRef records
 * (controller, map unit, device in use or unknown), clamps catalogue counts to the widths they are
 * later packed into, and builds the UTF-8 display names of units. UnitOfValue and UnitOfDeviceNode
 * send the controller and map cases through UnitOfSerial, while a device index is checked only
 * against the count of devices in use. The name helpers convert between UTF-8 and the 8-bit code
 * page of the stored fields.
 */
#include "EditorUnits.h"

#include <algorithm>

#include "FieldText.h"
#include "TBoardsInfoFile.h"

namespace kiv {

// Only entries below UsedDeviceCount are searched, so a serial number held by an unused entry is
// not found; callers treat a negative result as not in use.
int DeviceInUse(const TNetConfig& cfg, const TSerialNumber& sn) { return FindDevice(cfg, sn, UsedDeviceCount(cfg)); }

TUnitRef UnitOfSerial(const TNetConfig& cfg, const TSerialNumber& sn)
{
    TUnitRef unit;
    unit.Serial = sn;
    // The two fixed serial numbers are tested before the device search, so they resolve to
    // Controller and Map whatever the device list holds.
    if (sn == ControllerSerial) {
        unit.Kind = TUnitKind::Controller;
        unit.BoardType = ControllerBoardType;
    } else if (sn == KivMapSerial) {
        unit.Kind = TUnitKind::Map;
        unit.BoardType = MapUnitBoardCode;
    } else if (int d = DeviceInUse(cfg, sn); d >= 0) {
        unit.Kind = TUnitKind::Device;
        unit.Device = d;
        unit.BoardType = cfg.Devices[d].BoardType;
    }
    // A serial number that matches nothing keeps Kind Unknown, Device -1 and BoardType 0, but
    // still carries the serial number it was given.
    return unit;
}

TUnitRef UnitOfValue(const TNetConfig& cfg, int value)
{
    if (value == SelectController)
        return UnitOfSerial(cfg, ControllerSerial);
    if (value == SelectMap)
        return UnitOfSerial(cfg, KivMapSerial);
    TUnitRef unit;
    // An index outside 0 .. used count - 1 gives an Unknown unit with a default serial number.
    if (value >= 0 && value < UsedDeviceCount(cfg)) {
        unit.Kind = TUnitKind::Device;
        unit.Device = value;
        unit.Serial = cfg.Devices[value].SerialNumber;
        unit.BoardType = cfg.Devices[value].BoardType;
    }
    return unit;
}

TUnitRef UnitOfDeviceNode(const TNetConfig& cfg, int node)
{
    return node == RootNode ? UnitOfValue(cfg, SelectController) : UnitOfValue(cfg, node);
}

int OwnRelayCount(const TEditorEnv& env, int boardType)
{
    // Example: a catalogue that reports 20 own relays gives 16 here, and a negative count gives 0.
    return std::clamp(env.Catalogue().BoardRelayCount(boardType), 0, 16);
}

int ExpansionCount(const TEditorEnv& env, int boardType)
{
    return std::clamp(env.Catalogue().ExpansionCount(boardType), 0, 63);
}

int LineCount(const TEditorEnv& env, int boardType) { return std::clamp(env.Catalogue().LineCount(boardType), 0, 255); }

int InputCount(const TEditorEnv& env, int boardType) { return std::clamp(env.Catalogue().InputCount(boardType), 0, 16); }

bool HasRelays(const TEditorEnv& env, int boardType) { return env.Catalogue().BoardQualifies(boardType, NeedsRelays); }

// The name ends at its first zero byte; with none, find gives npos and substr keeps the whole
// view.
std::string NameText(std::string_view codePage) { return CodePageToUtf8(codePage.substr(0, codePage.find('\0'))); }

std::string FieldName(std::string_view utf8, size_t bytes)
{
    // The text is converted before it is cut, so the limit counts code-page bytes: a 12-character
    // name becomes 10 bytes.
    std::string text = Utf8ToCodePage(utf8);
    if (text.size() > bytes)
        text.resize(bytes);
    return text;
}

std::string DeviceText(const TEditorEnv& env, const TDeviceEntry& entry)
{
    const std::string serial = FormatSerialNumber(entry.SerialNumber);
    const std::string name = FieldToUtf8(entry.Name, sizeof entry.Name);
    // Without a name the catalogue's type name is used, joined to the serial number by a space
    // instead of " - ".
    if (name.empty())
        return CodePageToUtf8(env.Catalogue().TypeName(entry.BoardType)) + " " + serial;
    return name + " - " + serial;
}

std::string ControllerName(TNetConfig& cfg, const TEditorEnv& env)
{
    // A zero first byte marks an empty name; the default is written into cfg itself, so this call
    // can change the configuration.
    if (cfg.Name[0] == 0)
        CopyToField(env.Tr(TextController), cfg.Name);
    return FieldToUtf8(cfg.Name, sizeof cfg.Name);
}

std::string SourceText(TNetConfig& cfg, const TEditorEnv& env, const TSerialNumber& sn)
{
    const TUnitRef unit = UnitOfSerial(cfg, sn);
    switch (unit.Kind) {
    case TUnitKind::Controller: return ControllerName(cfg, env);
    case TUnitKind::Map: return env.Tr(TextKivMap);
    case TUnitKind::Device: return DeviceText(env, cfg.Devices[unit.Device]);
    case TUnitKind::Unknown: break;
    }
    // Unknown units fall through to the plain serial-number text.
    return FormatSerialNumber(sn);
}

}  // namespace kiv
