// The monitor's rules and the event log fed by a real engine watching the
// simulator: rows with the network's names and colours, log modes, repeated
// events, state pictures, summaries, lamps and the bit-error bars.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>

#include "Dashboard.h"
#include "LogFeed.h"
#include "MainWindowTexts.h"
#include "TControllerUnitNames.h"
#include "TEventLogModel.h"
#include "engine_sim_fixture.h"

using namespace kiv;
using namespace kivtest;
using namespace kivsim;

namespace {

// Fixture that runs a real engine against the simulator with twelve units and waits up to 30 s for
// it to be watching. It then copies the learned configuration and attaches a unit-name lookup to
// the log model. Each test's rows reach Log only through Sink, which also counts beeps.
class MonitorSim : public EngineSimBase {
protected:
    void SetUp() override
    {
        EngineSimBase::SetUp();
        // Twelve units; LampsAndBitErrorBars relies on this count when it expects 12 tree items
        // and 12 bars.
        Opt.Network.Count = 12;
        Opt.Version = 0x03000701;
        Start();
        // An ASSERT in SetUp ends the test here, before Cfg or Names are built, if the engine
        // never starts watching.
        ASSERT_TRUE(Watching(30000));
        // Cfg is copied once, so Device() indexes the network as it was learned at start, not as
        // it is later.
        Cfg = Engine->GetConfig();
        Names = std::make_unique<TControllerUnitNames>(*Engine);
        Log.SetController(Names.get());
    }
    void TearDown() override
    {
        // The model is detached before Names is destroyed, so it never holds a pointer to a freed
        // lookup.
        Log.SetController(nullptr);
        Names.reset();
        EngineSimBase::TearDown();
    }
    // A refused simulator command fails the test and prints the command line.
    void Ctl(const std::string& line) { ASSERT_TRUE(Ok(line)) << line; }
    // What the main window's timer does with the queues, until cond holds.
    bool DrainUntil(TLogMode mode, const std::function<bool()>& cond, int timeoutMs = 10000)
    {
        return WaitFor([&] {
            // Each poll runs one drain in the given mode and then checks cond, so cond sees the
            // rows added by that pass.
            Feed.Drain(*Engine, mode, true, Sink);
            return cond();
        }, timeoutMs);
    }
    // Grid rows whose stored description is desc.
    std::vector<int> RowsWith(const std::string& desc) const
    {
        std::vector<int> rows;
        // The scan runs from grid row 1 up to, but not including, CurrentRow(). Matches are
        // returned in ascending order, and RepeatedEventShownOnce depends on that order.
        for (int r = 1; r < Log.CurrentRow(); ++r)
            if (Log.GridRow(r).StoredText(ColDesc) == desc)
                rows.push_back(r);
        return rows;
    }
    const TDeviceEntry& Device(int index) const { return Cfg.Devices[index]; }

    TNetConfig Cfg{};  // as learned
    std::unique_ptr<TControllerUnitNames> Names;
    TEventLogModel Log;
    TLogFeed Feed;
    int Beeps = 0;
    // Sink is declared after Log, and members are built in declaration order, so Log already
    // exists when Sink takes it.
    TModelLogSink Sink{Log, [this] { ++Beeps; }};
};

}  // namespace

TEST_F(MonitorSim, EventsAndChangesBecomeNamedColouredRows)
{
    // Unit 3 is device entry 2.
    Ctl("event alarm 3 line=2 level=1");
    Ctl("weather 0 rain");
    ASSERT_TRUE(DrainUntil(TLogMode::Enabled, [&] {
        return !RowsWith("4#Inizio allarme").empty() && !RowsWith("102#Pioggia ").empty();
    }));
    const TLogRow& alarm = Log.GridRow(RowsWith("4#Inizio allarme").front());
    EXPECT_EQ(alarm.Cells[ColUnit], Engine->UnitDisplayName(Device(2).SerialNumber));
    EXPECT_FALSE(alarm.Cells[ColUnit].empty());
    EXPECT_EQ(alarm.Cells[ColLine], "2");
    EXPECT_EQ(alarm.Cells[ColValue], "1");
    // Grid row r is model row r-1, so the background colour is read from the model one row above
    // the grid index.
    const int alarmRow = RowsWith("4#Inizio allarme").front() - 1;
    EXPECT_EQ(Log.index(alarmRow, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
    const TLogRow& weather = Log.GridRow(RowsWith("102#Pioggia ").front());
    // The weather change belongs to no unit, so its unit cell holds the controller's own text
    // instead of a device name.
    EXPECT_EQ(weather.Cells[ColUnit], "Controller: Evento di ATM");
    // Only a lower bound is checked: at least the two expected rows caused a beep.
    EXPECT_GE(Beeps, 2);

    // The device's state picture and summary follow its unit status.
    const TSerialNumber serial = Device(2).SerialNumber;
    // The picture is polled separately, because the unit status can settle after the log row has
    // appeared.
    ASSERT_TRUE(WaitFor([&] { return DeviceStatePicture(Device(2), Engine->FindUnitStatus(serial)) == StateAlarm; }));
    const auto lines = DeviceInfoLines(Device(2), *Engine->FindUnitStatus(serial), Engine->GetFirmwareVersion(),
                                       "T", ".");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "\tLinea2\tin allarme"), lines.end());
}

TEST_F(MonitorSim, FrozenKeepsEventsInTheEngineDisabledDropsThem)
{
    Ctl("event tamper 2");
    // Frozen: the timer leaves the queues alone.
    for (int i = 0; i < 20; ++i) {
        Feed.Drain(*Engine, TLogMode::Frozen, false, Sink);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Log.FilledRows(), 0);
    // Switching to Enabled then shows the tamper row, which proves the frozen passes kept the
    // event instead of losing it.
    ASSERT_TRUE(DrainUntil(TLogMode::Enabled, [&] { return !RowsWith("5#Inizio manom.").empty(); }));

    // Disabled: events are taken and dropped, change messages still shown.
    Log.ClearLog();
    Ctl("event fault 4");
    Ctl("weather 0 wind");
    ASSERT_TRUE(DrainUntil(TLogMode::Disabled, [&] { return !RowsWith("102#Vento").empty(); }));
    ASSERT_TRUE(DrainUntil(TLogMode::Disabled, [&] {
        TSignalEvent e;
        return !Engine->PopEvent(e);
    }));
    EXPECT_TRUE(RowsWith("6#Inizio guasto").empty());
}

TEST_F(MonitorSim, RepeatedEventShownOnce)
{
    Ctl("event alarm 5 line=1");
    Ctl("event alarm 5 line=1");
    Ctl("event alarm 5 line=3");
    // After two rows appear, one more drain picks up anything late, so a third, duplicate row
    // would be caught by the size check.
    ASSERT_TRUE(DrainUntil(TLogMode::Enabled, [&] { return Log.FilledRows() >= 2; }));
    Feed.Drain(*Engine, TLogMode::Enabled, false, Sink);
    const auto alarms = RowsWith("4#Inizio allarme");
    ASSERT_EQ(alarms.size(), 2u);
    EXPECT_EQ(Log.GridRow(alarms[0]).Cells[ColLine], "1");
    EXPECT_EQ(Log.GridRow(alarms[1]).Cells[ColLine], "3");
}

TEST_F(MonitorSim, LampsAndBitErrorBars)
{
    // The lamp's starting state is not fixed, so the test records it and only waits for it to
    // change.
    const bool before = LampsFromIoState(Engine->GetStatusSnapshot().IoState).Inputs[0];
    Ctl("io 0 mask=1");
    ASSERT_TRUE(WaitFor([&] { return LampsFromIoState(Engine->GetStatusSnapshot().IoState).Inputs[0] != before; }));

    // By the numbering used above, unit 4 is device entry 3, which is the one taken as noisy.
    Ctl("noise 4 0.5");
    const TNetConfig& cfg = Cfg;
    std::vector<TSerialNumber> order;
    // Bars follow the device tree order built with an empty boards file, so order[i] names the
    // unit of bar i.
    for (const TDeviceTreeItem& item : DeviceTreeItems(cfg, TBoardsInfoFile{}))
        order.push_back(cfg.Devices[item.DeviceIndex].SerialNumber);
    ASSERT_EQ(order.size(), 12u);
    const TSerialNumber noisy = cfg.Devices[3].SerialNumber;
    ASSERT_TRUE(WaitFor([&] {
        auto s = Engine->FindUnitStatus(noisy);
        return s && s->ErrorCount > 0;
    }, 15000));
    uint64_t good = 0, errors = 0;
    // SumCounts fills the network-wide totals of good and errored counts that the chart and
    // figures are built from.
    Engine->SumCounts(good, errors);
    TNetFigures figures;
    const TBerChart chart = RefreshBerChart(
        Engine->GetFirmwareVersion(), good, errors, order, [&](const TSerialNumber& sn) { return Engine->FindUnitStatus(sn); },
        [&](const TSerialNumber& sn) { return Engine->UnitDisplayName(sn); }, figures);
    ASSERT_TRUE(chart.Visible);
    ASSERT_EQ(chart.Bars.size(), 12u);
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(chart.Bars[i].Label, Engine->UnitDisplayName(order[i]));
        // Only the noisy unit is required to show a positive bar; the others may or may not have
        // errors.
        if (order[i] == noisy) {
            EXPECT_GT(chart.Bars[i].Value, 0.0);
        }
    }
    EXPECT_GT(figures.NetBer, 0.0);
    EXPECT_LT(figures.QualityIndex, 10.0);
}

int main(int argc, char** argv)
{
    // A QCoreApplication exists before any test, because the log model is read through Qt model
    // indexes and roles.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
