/*
 * Builds the views of the device tree's nodes, the order in which they are listed, the find-box
 * match, the context-menu state and the entry for a new board. DeviceNodeViews makes one view per
 * device in use and sorts the views by natural order of their text. DeviceTreeOrder then puts the
 * root before those views.
 */
#include "DeviceTreeRules.h"

#include <algorithm>
#include <cctype>

#include "FieldText.h"
#include "TBoardsInfoFile.h"
#include "TextOrder.h"

namespace kiv {

TDeviceNodeView DeviceRootView(const TNetConfig& cfg, const TEditorEnv& env,
                               const std::optional<TSerialNumber>& controllerSerial)
{
    TDeviceNodeView view;
    view.Node = RootNode;
    view.Text = FieldToUtf8(cfg.Name, sizeof cfg.Name);
    // An empty configuration name falls back to the translated "Controller". The serial number is
    // appended only when one is given and its High byte is neither 0 nor 0xFF.
    if (view.Text.empty())
        view.Text = env.Tr(TextController);
    if (controllerSerial && controllerSerial->High != 0 && controllerSerial->High != 0xFF)
        view.Text += " " + FormatSerialNumber(*controllerSerial);
    view.Picture = ControllerBoardType;
    return view;
}

TDeviceNodeView DeviceNodeView(const TNetConfig& cfg, const TEditorEnv& env, int device)
{
    TDeviceNodeView view;
    view.Node = device;
    // An index outside the table gives a view bound to that index, but with empty text and no
    // picture.
    if (device < 0 || device >= MaxDevices)
        return view;
    const TDeviceEntry& entry = cfg.Devices[device];
    view.Text = DeviceText(env, entry);
    view.Picture = entry.BoardType;
    view.StatePicture = entry.Disabled() ? StateDeviceDisabled : NoPicture;
    return view;
}

std::vector<TDeviceNodeView> DeviceNodeViews(const TNetConfig& cfg, const TEditorEnv& env)
{
    std::vector<TDeviceNodeView> views;
    const int used = UsedDeviceCount(cfg);
    views.reserve(static_cast<size_t>(used));
    for (int i = 0; i < used; ++i)
        views.push_back(DeviceNodeView(cfg, env, i));
    // NaturalCompare returns 0 only for equal texts, so the stable sort keeps devices with
    // identical texts in table order.
    std::stable_sort(views.begin(), views.end(),
                     [](const TDeviceNodeView& a, const TDeviceNodeView& b) { return NaturalLess(a.Text, b.Text); });
    return views;
}

std::vector<int> DeviceTreeOrder(const TNetConfig& cfg, const TEditorEnv& env)
{
    std::vector<int> order{RootNode};
    for (const auto& view : DeviceNodeViews(cfg, env))
        order.push_back(view.Node);
    return order;
}

namespace {

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string WithoutDots(std::string text)
{
    std::erase(text, '.');
    return text;
}

}  // namespace

bool DeviceMatchesFilter(const TNetConfig& cfg, const TEditorEnv& env, int device, std::string_view filter)
{
    // An empty filter matches before the range check, so it matches even an index outside the
    // table.
    if (filter.empty())
        return true;
    if (device < 0 || device >= MaxDevices)
        return false;
    const TDeviceEntry& entry = cfg.Devices[device];
    // Case is folded byte by byte with std::tolower, and filter and texts are folded the same way.
    const std::string wanted = Lower(filter);
    const std::string serial = Lower(FormatSerialNumber(entry.SerialNumber));
    const std::string texts[] = {
        Lower(FieldToUtf8(entry.Name, sizeof entry.Name)),
        serial,
        WithoutDots(serial),
        Lower(CodePageToUtf8(env.Catalogue().TypeName(entry.BoardType))),
    };
    return std::any_of(std::begin(texts), std::end(texts),
                       [&wanted](const std::string& text) { return text.find(wanted) != std::string::npos; });
}

TDeviceMenuState DeviceMenuState(bool nodeSelected)
{
    TDeviceMenuState state;
    // Only Properties depends on the selection; every other item keeps its default.
    state.Properties = nodeSelected;
    return state;
}

TDeviceEntry NewBoardEntry()
{
    // Value-initialised, so every byte is zero before the board type is set.
    TDeviceEntry entry{};
    entry.BoardType = NewBoardType;
    return entry;
}

}  // namespace kiv
