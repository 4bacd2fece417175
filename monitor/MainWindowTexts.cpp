/*
 * Builds the strings and picture codes the main window shows: localized captions for the device
 * list, the texts of the status panels, the device tree's root text, its child items sorted by
 * text, and a device node's state picture derived from its unit status. DeviceTreeItems and
 * DeviceStatePicture give plain data that the tree code turns into nodes and icons.
 */
#include "MainWindowTexts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "FieldText.h"
#include "Orslocalize.h"
#include "TextOrder.h"

namespace kiv {

std::string DeviceListCaption()
{
    return _("DISPOSITIVI").toStdString();
}

std::string DeviceListTitle(int numOfDevices)
{
    return _("Dispositivi in rete").toStdString() + ": " + std::to_string(numOfDevices);
}

void TStatusPanels::SetActivity(int activity)
{
    Text[PanelActivity] = std::to_string(activity);
}

void TStatusPanels::SetPhase(bool debug, int phase)
{
    // Without debug the phase panel keeps whatever text it already had.
    if (debug)
        Text[PanelPhase] = _(PhaseName(phase).c_str()).toStdString();
}

void TStatusPanels::SetUnitBits(bool debug, const TUnitStatus& status)
{
    if (!debug)
        return;
    // The three words fill panels 4, 5 and 6 in this order (PanelAlarmBits + i). Each is written
    // as eight upper-case hex digits, e.g. 0x1A gives "0000001A"; the 12-byte buffer holds the
    // eight digits and the terminator.
    const uint32_t bits[] = {status.AlarmBits, status.TamperBits, status.FaultBits};
    for (int i = 0; i < 3; ++i) {
        char text[12];
        std::snprintf(text, sizeof text, "%08X", unsigned(bits[i]));
        Text[static_cast<size_t>(PanelAlarmBits + i)] = text;
    }
}

std::string DeviceTreeRootText(const TNetConfig& cfg, const std::optional<TSerialNumber>& controllerSerial)
{
    // The name is a fixed-size field, so its size is passed along with it.
    std::string text = FieldToUtf8(cfg.Name, sizeof cfg.Name);
    if (text.empty())
        text = _("Controller").toStdString();
    if (controllerSerial && controllerSerial->High != 0 && controllerSerial->High != 255)
        text += " " + FormatSerialNumber(*controllerSerial);
    return text;
}


std::vector<TDeviceTreeItem> DeviceTreeItems(const TNetConfig& cfg, const TBoardsInfoFile& boards)
{
    std::vector<TDeviceTreeItem> items;
    // Only the first UsedDeviceCount entries are listed. Each item keeps its table index, so it
    // still finds its entry after the sort reorders the list.
    const int n = UsedDeviceCount(cfg);
    items.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const TDeviceEntry& entry = cfg.Devices[i];
        TDeviceTreeItem item;
        item.DeviceIndex = i;
        item.Text = DeviceDisplayName(entry, true, boards);
        item.Picture = entry.BoardType;
        if (entry.Disabled())
            item.StatePicture = StateDisabled;
        items.push_back(std::move(item));
    }
    // A stable sort keeps table order for devices whose texts compare equal.
    std::stable_sort(items.begin(), items.end(),
                     [](const TDeviceTreeItem& a, const TDeviceTreeItem& b) { return NaturalLess(a.Text, b.Text); });
    return items;
}

std::optional<int> DeviceStatePicture(const TDeviceEntry& entry, const std::optional<TUnitStatus>& status)
{
    if (!status)
        return std::nullopt;
    switch (UnitDisplayState(entry.Disabled(), *status)) {
    case TUnitState::Disabled: return StateDisabled;
    case TUnitState::Absent: return StateAbsent;
    case TUnitState::Fault: return StateFault;
    case TUnitState::Tamper: return StateTamper;
    case TUnitState::Alarm: return StateAlarm;
    case TUnitState::Normal: return StateNormal;
    }
    // Reached only for a state value outside the listed cases.
    return StateNormal;
}

}  // namespace kiv
