// Texts and pictures the main window shows: its title, the device list's
// title, the eight status panels and the device tree's items.
#ifndef KIV_MAINWINDOWTEXTS_H
#define KIV_MAINWINDOWTEXTS_H

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "NetData.h"
#include "TBoardsInfoFile.h"

namespace kiv {

inline constexpr const char* MainWindowCaption = "KIV Net Controller";

// TitoloListaLb: "DISPOSITIVI" before the tree is filled, then the count.
std::string DeviceListCaption();
std::string DeviceListTitle(int numOfDevices);

// The status bar: panel 2 holds the activity (and shows it as a needle);
// with the Debug option, panel 1 the controller's phase and panels 4 to 6
// the selected device's alarm, tamper and fault bits.
constexpr int StatusPanelCount = 8;
inline constexpr std::array<int, StatusPanelCount> StatusPanelWidths{300, 200, 30, 100, 55, 55, 55, 200};
enum : int { PanelPhase = 1, PanelActivity = 2, PanelAlarmBits = 4, PanelTamperBits = 5, PanelFaultBits = 6 };

struct TStatusPanels {
    std::array<std::string, StatusPanelCount> Text;

    void SetActivity(int activity);
    void SetPhase(bool debug, int phase);
    void SetUnitBits(bool debug, const TUnitStatus& status);
};
// The needle of the activity panel: value and maximum.
constexpr int NeedleMax = 32;
inline int NeedleValue(int activity) { return ((activity % NeedleMax) + NeedleMax) % NeedleMax; }

// The timer refreshes the units' state pictures at every third tick.
class TUnitRefreshTicks {
public:
    // True at the first tick and then at every third.
    bool Next()
    {
        const bool now = Count == 0;
        Count = (Count + 1) % 3;
        return now;
    }
    void Reset() { Count = 0; }

private:
    int Count = 0;
};

// The device tree. Pictures are board type codes; state pictures below.
constexpr int ControllerBoardPicture = 3;
enum : int { StateNormal = 0, StateAbsent = 1, StateFault = 2, StateTamper = 3, StateAlarm = 4, StateDisabled = 15 };

struct TDeviceTreeItem {
    int DeviceIndex = 0;  // entry of the configuration's device table
    std::string Text;
    int Picture = 0;
    std::optional<int> StatePicture;  // 15 for a disabled device, none otherwise
};
// The root's text: the configuration's name or "Controller", and the
// controller's serial number when one is given and its High byte is
// neither 0 nor 255.
std::string DeviceTreeRootText(const TNetConfig& cfg, const std::optional<TSerialNumber>& controllerSerial);
// The root's children in tree order: natural order of their texts (numbers
// by value, "KN-16I 9" before "KN-16I 19"), as in the configuration editor.
std::vector<TDeviceTreeItem> DeviceTreeItems(const TNetConfig& cfg, const TBoardsInfoFile& boards);
// The state picture of a device node; none when the unit has no status.
std::optional<int> DeviceStatePicture(const TDeviceEntry& entry, const std::optional<TUnitStatus>& status);

}  // namespace kiv

#endif
