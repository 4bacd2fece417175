// Names as the controller stores them, in its 8-bit code page, reach every
// place that shows them as the same UTF-8 text: the device tree, the event
// log, the information text, the chart, the history viewer, its CSV and
// kivnet-cli.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CliCore.h"
#include "Dashboard.h"
#include "EventLogRows.h"
#include "HistoryFilter.h"
#include "MainWindowTexts.h"
#include "NetData.h"

using namespace kiv;

namespace {

// The controller's serial and the single device's serial. The tests tell the two paths apart by
// these.
const TSerialNumber CtrlSn{0x00000101, 0x0002, 0x03};
const TSerialNumber DeviceSn{0x00000005, 0x0000, 0x11};

// "Città" with à as the code page byte 0xE0, "Centraleè" with è as 0xE8.
const char CittaField[] = "Citt\xE0";
const char CentraleField[] = "Centrale\xE8";
// These are the same two names as UTF-8, the form every path must show.
const std::string CittaUtf8 = "Citt\xC3\xA0";
const std::string CentraleUtf8 = "Centrale\xC3\xA8";

// Builds a one-device network over the defaults. The controller name is copied without its
// terminator, and the device name is cut to the size of its field.
std::unique_ptr<TNetConfig> Network(const char* deviceName, const char* controllerName)
{
    auto cfg = std::make_unique<TNetConfig>();
    SetDefaults(*cfg);
    std::memcpy(cfg->Name, controllerName, std::strlen(controllerName));
    cfg->NumOfDevices = 1;
    TDeviceEntry& d = cfg->Devices[0];
    d.BoardType = 10;
    d.SerialNumber = DeviceSn;
    // The std::min keeps the copy inside the device's name field.
    std::memcpy(d.Name, deviceName, std::min(std::strlen(deviceName), sizeof d.Name));
    return cfg;
}

// What the engine answers, over a configuration of our own.
class TConfigNames : public TLogUnitNames {
public:
    // Keeps only a reference, so the configuration must outlive this object.
    explicit TConfigNames(const TNetConfig& cfg) : Cfg(cfg) {}
    std::string UnitDisplayName(const TSerialNumber& serial) override
    {
        // Names every unit against the configuration, with CtrlSn as the controller's serial and
        // an empty boards file.
        return kiv::UnitDisplayName(Cfg, CtrlSn, serial, TBoardsInfoFile{});
    }
    TSerialNumber DeviceSerial(int index) override { return Cfg.Devices[index].SerialNumber; }

private:
    const TNetConfig& Cfg;
};

TSignalEvent AlarmOf(const TSerialNumber& sn)
{
    TSignalEvent e{};
    e.SerialNumber = sn;
    e.Line = 1;
    e.EvFlags = KindAlarm;
    return e;
}

THistoryRow HistoryEventRow(const TSerialNumber& sn)
{
    THistoryRow row;
    row.Entry.Kind = THistoryEntry::EventRow;
    // A fixed time is enough here, since every viewer path gets its time text from timeText.
    row.Entry.Time = EncodeDateTime(2024, 5, 6, 7, 8, 9);
    row.Entry.Event = AlarmOf(sn);
    return row;
}

// Every display path that a core reaches, by name, and the text it shows
// for the device (the controller's own name where the path shows that).
struct TPath {
    const char* Name;
    std::function<std::string(const TNetConfig&)> Shown;
};

const std::string DeviceSerialText = FormatSerialNumber(DeviceSn);

std::vector<TPath> Paths()
{
    // Every time is shown as "T", which lets the CSV row below be found by its start.
    const auto timeText = [](TDateTime) { return std::string("T"); };
    return {
        {"display name", [](const TNetConfig& c) { return DeviceDisplayName(c.Devices[0], false, TBoardsInfoFile{}); }},
        {"tree item", [](const TNetConfig& c) { return DeviceTreeItems(c, TBoardsInfoFile{}).at(0).Text; }},
        {"tree root", [](const TNetConfig& c) { return DeviceTreeRootText(c, std::nullopt); }},
        {"unit name of the controller",
         [](const TNetConfig& c) { return kiv::UnitDisplayName(c, CtrlSn, CtrlSn, TBoardsInfoFile{}); }},
        {"event log row",
         [](const TNetConfig& c) {
             TConfigNames names(c);
             TLogRow row;
             MakeEventRow(row, AlarmOf(DeviceSn), "T", &names);
             return row.Cells[ColUnit];
         }},
        {"event log row of the controller",
         [](const TNetConfig& c) {
             TConfigNames names(c);
             TLogRow row;
             MakeEventRow(row, AlarmOf(CtrlSn), "T", &names);
             return row.Cells[ColUnit];
         }},
        {"change message row",
         [](const TNetConfig& c) {
             TConfigNames names(c);
             TChangesMsg m{};
             m.Unit = 1;
             m.MsgKind = TChangesMsg::KindWeather;
             TLogRow row;
             MakeChangeRow(row, m, "T", &names);
             return row.Cells[ColUnit];
         }},
        {"information text",
         [](const TNetConfig& c) {
             const TUnitStatus status{};
             // The third line of the information text carries the device name.
             return DeviceInfoLines(c.Devices[0], status, 0x03000800, "KN-8I", ".").at(2);
         }},
        {"chart label",
         [](const TNetConfig& c) {
             TNetFigures figures;
             // One bar is built for DeviceSn, and its label goes through the same unit naming as
             // the event log.
             const auto chart = RefreshBerChart(
                 0x03000800, 1, 0, {DeviceSn}, [](const TSerialNumber&) { return TUnitStatus{}; },
                 [&](const TSerialNumber& sn) { return kiv::UnitDisplayName(c, CtrlSn, sn, TBoardsInfoFile{}); }, figures);
             return chart.Bars.at(0).Label;
         }},
        {"viewer row",
         [timeText](const TNetConfig& c) {
             TConfigNames names(c);
             THistoryRowTexts texts(&names, timeText);
             TLogRow row;
             texts.MakeRow(row, HistoryEventRow(DeviceSn).Entry);
             return row.Cells[ColUnit];
         }},
        {"viewer unit list",
         [timeText](const TNetConfig& c) {
             TConfigNames names(c);
             THistoryRowTexts texts(&names, timeText);
             const THistoryRow rows[] = {HistoryEventRow(DeviceSn)};
             return HistoryUnits(rows, texts).at(0);
         }},
        {"viewer CSV",
         [timeText](const TNetConfig& c) {
             TConfigNames names(c);
             THistoryRowTexts texts(&names, timeText);
             const THistoryRow rows[] = {HistoryEventRow(DeviceSn)};
             const uint32_t kept[] = {0};
             // The five titles only fill the CSV header line.
             const std::string titles[] = {"a", "b", "c", "d", "e"};
             const std::string csv = HistoryCsv(titles, rows, kept, texts);
             // The unit field of the one row.
             const size_t start = csv.find("\r\nT,") + 4;
             return csv.substr(start, csv.find(',', start) - start);
         }},
        {"kivnet-cli status, device",
         [](const TNetConfig& c) { return StatusDeviceLine(1, c.Devices[0], "KN-8I", "normal", TUnitStatus{}); }},
        {"kivnet-cli status, controller",
         [](const TNetConfig& c) { return StatusNameLine(c, TCtrlStatus{}); }},
        {"kivnet-cli watch",
         [](const TNetConfig& c) {
             return EventLine("T", AlarmOf(DeviceSn), kiv::UnitDisplayName(c, CtrlSn, DeviceSn, TBoardsInfoFile{}), false);
         }},
        {"kivnet-cli watch --json",
         [](const TNetConfig& c) {
             return EventLine("T", AlarmOf(DeviceSn), kiv::UnitDisplayName(c, CtrlSn, DeviceSn, TBoardsInfoFile{}), true);
         }},
    };
}

// What each path shows around the name: the name in UTF-8 must be there,
// and none of the code page bytes alone.
std::string Expected(const std::string& path, const std::string& device, const std::string& controller)
{
    // Paths that show a bare name return it alone. Unit paths add " - " and the device serial, and
    // controller paths return the controller's name.
    if (path == "display name" || path == "information text")
        return device;
    if (path == "tree item" || path == "event log row" || path == "chart label" || path == "viewer row" ||
        path == "viewer unit list" || path == "viewer CSV")
        return device + " - " + DeviceSerialText;
    if (path == "change message row")
        return device + " - " + DeviceSerialText + ": Evento di ATM";
    if (path == "tree root" || path == "unit name of the controller" || path == "event log row of the controller")
        return controller;
    // An empty result marks the kivnet-cli lines, whose framing is not fixed here.
    return {};  // kivnet-cli lines: checked by containment
}

}  // namespace

TEST(ControllerTexts, CodePageNamesReachEveryDisplayPathAsUtf8)
{
    const auto cfg = Network(CittaField, CentraleField);
    for (const TPath& path : Paths()) {
        SCOPED_TRACE(path.Name);
        const std::string shown = path.Shown(*cfg);
        const std::string expected = Expected(path.Name, CittaUtf8, CentraleUtf8);
        // The controller's status line must hold the name in double quotes. The other kivnet-cli
        // lines need only contain the device's UTF-8 name.
        if (!expected.empty())
            EXPECT_EQ(shown, expected);
        else if (std::string(path.Name) == "kivnet-cli status, controller")
            EXPECT_NE(shown.find("\"" + CentraleUtf8 + "\""), std::string::npos) << shown;
        else
            EXPECT_NE(shown.find(CittaUtf8), std::string::npos) << shown;
        // The raw code-page forms of both names must not appear anywhere in the shown text.
        EXPECT_EQ(shown.find("Citt\xE0"), std::string::npos) << "a raw code page byte: " << shown;
        EXPECT_EQ(shown.find("Centrale\xE8"), std::string::npos) << "a raw code page byte: " << shown;
    }
}

// A name that would steer a terminal, cut at its zero byte: kivnet-cli shows
// it escaped, the windows get the characters (they draw them, nothing runs).
TEST(ControllerTexts, ControlCharactersInANameAreEscapedOnTheCommandLine)
{
    // The escape sequence, the bell and Z come before the zero byte. The second escape sequence
    // after it must never reach any output.
    const char field[] = "\x1b[2J\aZ\0\x1b[31m";  // after the zero: not part of the name
    const auto cfg = Network("", CentraleField);
    // The whole name field is overwritten, including the bytes after the zero.
    std::memcpy(cfg->Devices[0].Name, field, sizeof cfg->Devices[0].Name);
    const std::string name = DeviceDisplayName(cfg->Devices[0], false, TBoardsInfoFile{});
    // For the windows, the name stops at the zero byte but keeps its control characters unchanged.
    EXPECT_EQ(name, "\x1b[2J\aZ");
    const std::string status = StatusDeviceLine(1, cfg->Devices[0], "KN-8I", "normal", TUnitStatus{});
    // On the command line, ESC is written as \x1b and the bell as \x07.
    EXPECT_NE(status.find("\\x1b[2J\\x07Z"), std::string::npos) << status;
    EXPECT_EQ(status.find('\x1b'), std::string::npos);
    EXPECT_EQ(status.find("31m"), std::string::npos) << "bytes after the zero are not the name";
    const std::string unit = kiv::UnitDisplayName(*cfg, CtrlSn, DeviceSn, TBoardsInfoFile{});
    const std::string text = EventLine("T", AlarmOf(DeviceSn), unit, false);
    EXPECT_NE(text.find("\\x1b[2J\\x07Z"), std::string::npos) << text;
    const std::string json = EventLine("T", AlarmOf(DeviceSn), unit, true);
    EXPECT_NE(json.find("\"unit\":\"\\u001b[2J\\u0007Z - " + DeviceSerialText + "\""), std::string::npos) << json;
    // No command-line line may hold any byte below 0x20 or DEL, so these lines carry no newline
    // either.
    for (const std::string& line : {status, text, json})
        for (char c : line)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
}

int main(int argc, char** argv)
{
    // The Qt application object is made before the tests run, so it exists for all of them.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
