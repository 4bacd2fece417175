// The editor's device tree: the controller as root and one node per device
// in use, bound to its device index, listed in natural order.
#ifndef KIV_DEVICETREERULES_H
#define KIV_DEVICETREERULES_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EditorEnv.h"
#include "EditorUnits.h"
#include "NetData.h"

namespace kiv {

constexpr int StateDeviceDisabled = 15;

struct TDeviceNodeView {
    int Node = RootNode;  // RootNode or the device index the node is bound to
    std::string Text;
    int Picture = 0;
    int StatePicture = NoPicture;  // 15 for a disabled device
};

// The root: the configuration's name or the translated "Controller", and the
// connected controller's serial number when its High byte is neither 0 nor 255.
TDeviceNodeView DeviceRootView(const TNetConfig& cfg, const TEditorEnv& env,
                               const std::optional<TSerialNumber>& controllerSerial);
TDeviceNodeView DeviceNodeView(const TNetConfig& cfg, const TEditorEnv& env, int device);
// The root's children in tree order: natural order of their texts.
std::vector<TDeviceNodeView> DeviceNodeViews(const TNetConfig& cfg, const TEditorEnv& env);
// The root, then the devices, in tree order.
std::vector<int> DeviceTreeOrder(const TNetConfig& cfg, const TEditorEnv& env);

// The find box: a device whose name, serial number (with or without dots)
// or type name holds the text, without regard to case. An empty text
// matches every device.
bool DeviceMatchesFilter(const TNetConfig& cfg, const TEditorEnv& env, int device, std::string_view filter);

struct TDeviceMenuState {
    bool Copy = true;
    bool Properties = false;  // only with a selected node
    bool InsertRelay = true;
    bool InsertBoardRelays = true;
    bool InsertAllRelays = true;
    bool InsertBoard = true;
    bool DeleteBoard = true;
};
TDeviceMenuState DeviceMenuState(bool nodeSelected);

// A new board: all bytes 0 but the board type 8.
TDeviceEntry NewBoardEntry();
constexpr uint8_t NewBoardType = 8;

}  // namespace kiv

#endif
