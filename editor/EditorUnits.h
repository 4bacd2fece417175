// Units as the editor names them (the controller, the map unit, devices in
// use), their display names and the catalogue counts the rules rely on.
#ifndef KIV_EDITORUNITS_H
#define KIV_EDITORUNITS_H

#include <string>
#include <string_view>

#include "EditorEnv.h"
#include "NetData.h"

namespace kiv {

// The device tree's root stands for the controller; any other node for a
// device index.
constexpr int RootNode = -1;

// A picture index that shows nothing.
constexpr int NoPicture = -1;

// Values of the board selection list.
constexpr int SelectController = UnitController;  // 254
constexpr int SelectMap = UnitMap;                // 253

enum class TUnitKind { Controller, Map, Device, Unknown };

struct TUnitRef {
    TUnitKind Kind = TUnitKind::Unknown;
    int Device = -1;       // device index for a device
    TSerialNumber Serial{};
    int BoardType = 0;     // 3 for the controller, 254 for the map unit
};

// A serial number among the devices in use (entries 0 .. NumOfDevices-1).
int DeviceInUse(const TNetConfig& cfg, const TSerialNumber& sn);
TUnitRef UnitOfSerial(const TNetConfig& cfg, const TSerialNumber& sn);
// A value of the board selection list (254, 253 or a device index).
TUnitRef UnitOfValue(const TNetConfig& cfg, int value);
// A node of the device tree (RootNode or a device index).
TUnitRef UnitOfDeviceNode(const TNetConfig& cfg, int node);

// Catalogue counts, clamped where they become addresses or indices:
// own relays <= 16 (4 address bits), expansions <= 63 (6 bits), lines <=
// 255 (one byte), inputs <= 16 (the input mask's bits).
int OwnRelayCount(const TEditorEnv& env, int boardType);
int ExpansionCount(const TEditorEnv& env, int boardType);
int LineCount(const TEditorEnv& env, int boardType);
int InputCount(const TEditorEnv& env, int boardType);
// Whether a unit of this type carries relays of its own or on expansions.
bool HasRelays(const TEditorEnv& env, int boardType);

// The name of a device as the trees show it (UTF-8): its name and serial
// number, or its type name and serial number when it has no name.
std::string DeviceText(const TEditorEnv& env, const TDeviceEntry& entry);
// The configuration's Name; an empty one first becomes the translated
// "Controller" (its first 10 bytes), stored in cfg.
std::string ControllerName(TNetConfig& cfg, const TEditorEnv& env);
// Name of a signal source: device, "Kiv-Map", the controller's name; the
// serial number text for a unit that is none of these.
std::string SourceText(TNetConfig& cfg, const TEditorEnv& env, const TSerialNumber& sn);

// A typed name for a fixed field of `bytes` characters: converted to the
// 8-bit code page and cut by bytes.
std::string FieldName(std::string_view utf8, size_t bytes);
// The bytes of a relay or device name (at most 10) as UTF-8.
std::string NameText(std::string_view codePage);

}  // namespace kiv

#endif
