// The monitoring window's rules: lamps, network figures, chart bars, the
// information text, the log feed (modes, repeats, beep), titles, status
// panels and the device tree's items.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Dashboard.h"
#include "LogFeed.h"
#include "MainWindowTexts.h"
#include "engine_test_util.h"

using namespace kiv;
using kivtest::Sn;

namespace {

// Builds a unit status marked present, with the given counters and bit masks. Value-initialisation
// leaves every other field zero.
TUnitStatus Status(uint32_t good, uint32_t errors, uint32_t alarm = 0, uint32_t tamper = 0, uint32_t fault = 0)
{
    TUnitStatus s{};
    s.Present = 1;
    s.GoodCount = good;
    s.ErrorCount = errors;
    s.AlarmBits = alarm;
    s.TamperBits = tamper;
    s.FaultBits = fault;
    return s;
}

// strncpy copies at most sizeof Name - 1 bytes, so longer names are cut. The zeroed entry keeps
// the last byte as the terminator.
TDeviceEntry Entry(const char* name, TSerialNumber sn, uint8_t type = 7, uint8_t options = 0)
{
    TDeviceEntry e{};
    e.BoardType = type;
    e.SerialNumber = sn;
    std::strncpy(e.Name, name, sizeof e.Name - 1);
    e.Options = options;
    return e;
}

// Concatenates the groups in order, so expected info text can be written one section at a time.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

// IoState maps onto lamps in three groups. The eight input lamps are lit when bits 0 to 7 are
// clear, so they are inverted. The five relays follow bits 16 to 20 and the four outputs follow
// bits 24 to 27, both directly.
TEST(Dashboard, LampsFollowTheIoStateBits)
{
    struct Case {
        uint32_t IoState;
        std::array<bool, 8> Inputs;
        std::array<bool, 5> Relays;
        std::array<bool, 4> Outputs;
    };
    // For example, 0xA5 sets bits 0, 2, 5 and 7, so input lamps 1, 3, 4 and 6 light. In 0x0F0500FF
    // the byte 0x05 sets relays 0 and 2, and 0x0F lights all four outputs. Bits 8 to 15 and 21 to
    // 23 never reach a lamp.
    const Case cases[] = {
        {0x00000000, {1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {0, 0, 0, 0}},
        {0x000000FF, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0}},
        {0x000000A5, {0, 1, 0, 1, 1, 0, 1, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0}},
        {0x001F00FF, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {0, 0, 0, 0}},
        {0x0F0500FF, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 0}, {1, 1, 1, 1}},
        {0xF0E0FFFF, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0}},  // bits outside the lamps
        {0x0A0000FF, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 1, 0, 1}},
    };
    // Each field is compared as a whole array. The hex IoState names the failing row.
    for (const Case& c : cases) {
        const TDashboardLamps lamps = LampsFromIoState(c.IoState);
        EXPECT_EQ(lamps.Inputs, c.Inputs) << std::hex << c.IoState;
        EXPECT_EQ(lamps.Relays, c.Relays) << std::hex << c.IoState;
        EXPECT_EQ(lamps.Outputs, c.Outputs) << std::hex << c.IoState;
    }
}

TEST(Dashboard, NetworkFigures)
{
    struct Case {
        uint64_t Good, Errors;
        double NetBer, Quality, Reliability;
    };
    // Each row is good, errors, then the expected BER, quality and reliability. BER is errors over
    // all frames: 999/1 gives 0.001, and 8/2 gives 0.2. Quality falls to 0 once BER is above 0.1,
    // as in 8/2 and 5/4, while 9/1 at exactly 0.1 keeps 4. Reliability is 1 under 10 frames: 9/0
    // gives 1 and 10/0 gives 4.
    const Case cases[] = {
        // No traffic: T counts as 1, which the rule puts below 10 frames: 1.
        {0, 0, 0, 10, 1},
        {999, 1, 0.001, 6, 6},
        {8, 2, 0.2, 0, 4},
        {9, 1, 0.1, 4, 4},  // exactly 0.1 is not above it
        {5, 4, 4.0 / 9, 0, 1},
        {9, 0, 0, 10, 1},
        {10, 0, 0, 10, 4},
        {999999999, 1, 1e-9, 10, 10},  // T limited to 10^7
        {9999999, 1, 1e-7, 10, 10},
        {99999, 1, 1e-5, 8, 8},
    };
    for (const Case& c : cases) {
        // Labels any failure with the good/errors pair, because the loop runs many rows in one
        // test.
        SCOPED_TRACE(std::to_string(c.Good) + "/" + std::to_string(c.Errors));
        const TNetFigures f = NetFigures(c.Good, c.Errors);
        EXPECT_DOUBLE_EQ(f.NetBer, c.NetBer);
        // The derived figures are compared with a tolerance rather than for exact equality.
        EXPECT_NEAR(f.QualityIndex, c.Quality, 1e-9);
        EXPECT_NEAR(f.Reliability, c.Reliability, 1e-9);
    }
    // The integers shown are the figures truncated: 999/1 must show 6, not 5.
    EXPECT_EQ(static_cast<long long>(NetFigures(999, 1).QualityIndex), 6);
    EXPECT_EQ(static_cast<long long>(NetFigures(999, 1).Reliability), 6);
}

TEST(Dashboard, ChartIsHiddenBelow3071AndKeepsTheFigures)
{
    // Bars follow this order as given, not sorted by serial number.
    const std::vector<TSerialNumber> order = {Sn(1, 0, 2), Sn(1, 0, 1), Sn(1, 0, 9)};
    // Low 1 gives BER 0.001 and Low 2 gives BER 1.0, since all its frames are errors. Low 9 has no
    // status and must still get a bar, of value 0.
    auto statusOf = [](const TSerialNumber& sn) -> std::optional<TUnitStatus> {
        if (sn.Low == 1)
            return Status(999, 1);
        if (sn.Low == 2)
            return Status(0, 5);
        return std::nullopt;
    };
    auto nameOf = [](const TSerialNumber& sn) { return "U" + std::to_string(sn.Low); };
    // figures is in/out. Preset values show whether RefreshBerChart overwrote them.
    TNetFigures figures{0.5, 1, 2};
    // With 0x03000700 the chart is hidden, has no bars, and leaves figures untouched (NetBer stays
    // 0.5).
    TBerChart chart = RefreshBerChart(0x03000700, 999, 1, order, statusOf, nameOf, figures);
    EXPECT_FALSE(chart.Visible);
    EXPECT_TRUE(chart.Bars.empty());
    EXPECT_EQ(figures.NetBer, 0.5);
    // With 0x03000701 figures are recomputed from 999/1, and one bar is built per serial in order.
    chart = RefreshBerChart(0x03000701, 999, 1, order, statusOf, nameOf, figures);
    ASSERT_TRUE(chart.Visible);
    EXPECT_DOUBLE_EQ(figures.NetBer, 0.001);
    ASSERT_EQ(chart.Bars.size(), 3u);
    EXPECT_EQ(chart.Bars[0].Label, "U2");
    EXPECT_EQ(chart.Bars[0].Value, 1.0);
    EXPECT_EQ(chart.Bars[1].Label, "U1");
    EXPECT_DOUBLE_EQ(chart.Bars[1].Value, 0.001);
    EXPECT_EQ(chart.Bars[2].Label, "U9");
    EXPECT_EQ(chart.Bars[2].Value, 0.0);
}

TEST(Dashboard, BerFormat)
{
    struct Case {
        double Value;
        const char* Point;
        const char* Text;
    };
    // The mantissa has one decimal and the separator comes from the second argument. Rounding can
    // renormalise: 0.000996 becomes 1.0E-3 and 12.6 becomes 1.3E+1. Zero prints as 0.0E+0, and the
    // exponent has no zero padding (E-10).
    const Case cases[] = {
        {0, ".", "0.0E+0"},        {0.001, ".", "1.0E-3"}, {0.001, ",", "1,0E-3"},
        {0.2, ".", "2.0E-1"},      {1, ".", "1.0E+0"},     {0.000996, ".", "1.0E-3"},
        {0.00012345, ".", "1.2E-4"}, {1e-10, ".", "1.0E-10"}, {12.6, ".", "1.3E+1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatBer(c.Value, c.Point), c.Text) << c.Value;
}

TEST(InfoText, ControllerText)
{
    // 1536 bytes show as 1.5 KB with three decimals. The point argument is the separator, so ","
    // gives "1,500".
    TCtrlStatus st{};
    st.MemoryBytes = 1536;
    st.MemoryPercent = 12;
    const TNetFigures f = NetFigures(999, 1);
    // With 0x03000700 only the four memory lines appear. 0x03000701 adds BER, KNQ and reliability,
    // which show the truncated figures 6 and 6.
    const std::vector<std::string> old = ControllerInfoLines(st, 0x03000700, f, ",");
    EXPECT_EQ(old, (std::vector<std::string>{"", "Memoria occupata dagli eventi: 1,500 KB", "Corrispondente al 12%", ""}));
    const std::vector<std::string> lines = ControllerInfoLines(st, 0x03000701, f, ".");
    EXPECT_EQ(lines, (std::vector<std::string>{"", "Memoria occupata dagli eventi: 1.500 KB", "Corrispondente al 12%",
                                               "", "BER: 1.0E-3", "KNQ: 6", "Attendibilità: 6"}));
    st.MemoryBytes = 0;
    // Zero memory still prints three decimals.
    EXPECT_EQ(ControllerInfoLines(st, 0, f, ".")[1], "Memoria occupata dagli eventi: 0.000 KB");
}

TEST(InfoText, DeviceTextWithSummaries)
{
    const TDeviceEntry named = Entry("Porta", Sn(1, 2, 3));
    // Alarms 0x0A set bits 1 and 3, which give Linea1 and Linea3. Bit 0 is Base and bits 1 to 4
    // are Linea1 to Linea4. Tamper 0x21 shows only Base, and faults 0x1F list all five.
    const std::vector<std::string> lines =
        DeviceInfoLines(named, Status(999, 1, 0x0A, 0x21, 0x1F), 0x03000701, "KIV-IN4", ".");
    const std::vector<std::string> expected = {
        "",
        "BER: 1.0E-3",
        "Porta",
        "KIV-IN4 01.000.200.000.003",
        "",
        "Riepilogo Allarmi:",
        "\tLinea1\tin allarme",
        "\tLinea3\tin allarme",
        "",
        "Riepilogo manomissioni:",
        "\tBase\tin manomissione",  // bit 5 is not shown
        "",
        "Riepilogo guasti:",
        "\tBase\tin guasto",
        "\tLinea1\tin guasto",
        "\tLinea2\tin guasto",
        "\tLinea3\tin guasto",
        "\tLinea4\tin guasto",
        "",
    };
    EXPECT_EQ(lines, expected);

    // An empty name drops the name line. With 0x03000700 there is no BER line either. Empty masks
    // give one "senza" line per section naming the type text.
    const TDeviceEntry unnamed = Entry("", Sn(1, 2, 3));
    const std::vector<std::string> quiet = DeviceInfoLines(unnamed, Status(0, 0), 0x03000700, "KIV-IN4", ".");
    EXPECT_EQ(quiet, Join({{"", "KIV-IN4 01.000.200.000.003", ""},
                           {"Riepilogo Allarmi:", "\tUnita' KIV-IN4 senza allarmi", ""},
                           {"Riepilogo manomissioni:", "\tUnita' KIV-IN4 senza manomissioni", ""},
                           {"Riepilogo guasti:", "\tUnita' KIV-IN4 senza guasti", ""}}));
    // Names in the controller's fields are in its 8-bit code page.
    EXPECT_EQ(DeviceInfoLines(Entry("Citt\xE0", Sn(1, 2, 3)), Status(0, 0), 0, "T", ".")[1], "Città");
    // Bits above 4 only: the heading and no line.
    EXPECT_EQ(UnitSummaryLines(TSummaryKind::Alarm, 0x40, "X"), std::vector<std::string>{"Riepilogo Allarmi:"});
}

// BerMarkText gives "name BER" only when its second and third arguments are equal. Otherwise,
// including index -1 for no pointer, it returns an empty string.
TEST(Dashboard, OnlyTheBarUnderThePointerShowsItsMark)
{
    const TBerBar bar{"Porta", 0.001};
    EXPECT_EQ(BerMarkText(bar, 2, 2, "."), "Porta 1.0E-3");
    EXPECT_EQ(BerMarkText(bar, 1, 2, "."), "");
    EXPECT_EQ(BerMarkText(bar, 0, -1, "."), "");
}

TEST(InfoText, DeviceTextNeedsEntryAndStatus)
{
    const TDeviceEntry entry = Entry("Porta", Sn(1, 2, 3));
    const TUnitStatus unit = Status(1, 0);
    TCtrlStatus ctrl{};
    const TNetFigures f;
    const auto controller = ControllerInfoLines(ctrl, 0x03000701, f, ".");
    // Device text is produced only when both the entry and the status pointer are given. If either
    // is null, the controller text comes back instead.
    EXPECT_EQ(InfoLines(&entry, &unit, ctrl, 0x03000701, f, "T", "."), DeviceInfoLines(entry, unit, 0x03000701, "T", "."));
    EXPECT_EQ(InfoLines(&entry, nullptr, ctrl, 0x03000701, f, "T", "."), controller);
    EXPECT_EQ(InfoLines(nullptr, &unit, ctrl, 0x03000701, f, "T", "."), controller);
}

TEST(InfoText, ReplacedOnlyWhenChanged)
{
    // Update returns true only when the lines differ from the last ones stored. Text joins them
    // with newlines and adds no trailing newline.
    TInfoText info;
    EXPECT_TRUE(info.Update({"", "a"}));
    EXPECT_EQ(info.Text(), "\na");
    EXPECT_FALSE(info.Update({"", "a"}));
    EXPECT_TRUE(info.Update({"", "b"}));
    // A trailing empty line counts as a change, even though it only adds a final newline.
    EXPECT_TRUE(info.Update({"", "b", ""}));
    // Clear forgets the stored lines, so the same lines count as new again.
    info.Clear();
    EXPECT_TRUE(info.Update({"", "b", ""}));
}

namespace {

// Builds an event with serial Sn(1, 0, low), the given line and flags, and every other byte zero.
TSignalEvent Ev(uint8_t flags, uint8_t line = 1, uint32_t low = 5)
{
    TSignalEvent e{};
    e.SerialNumber = Sn(1, 0, low);
    e.Line = line;
    e.EvFlags = flags;
    return e;
}

TChangesMsg Msg(uint16_t kind, uint16_t unit = 0)
{
    TChangesMsg m{};
    m.MsgKind = kind;
    m.Unit = unit;
    return m;
}

// Records each sink call as text. Times holds the time of rows only, so notices and beeps add no
// entry and Times lines up with the row calls.
struct TRecordingSink : TLogSink {
    std::vector<std::string> Calls;
    std::vector<TDateTime> Times;  // of each row
    void AddEvent(const TSignalEvent& e, TDateTime t) override
    {
        Calls.push_back("event " + std::to_string(e.EvFlags));
        Times.push_back(t);
    }
    void AddIoSignal(const TSignalEvent& e, TDateTime t) override
    {
        Calls.push_back("io " + std::to_string(e.EvFlags));
        Times.push_back(t);
    }
    void AddControllerEvent(const TChangesMsg& m, TDateTime t) override
    {
        Calls.push_back("change " + std::to_string(m.MsgKind));
        Times.push_back(t);
    }
    void AddMalformed(bool change, const std::vector<uint8_t>& bytes, TDateTime t) override
    {
        Calls.push_back(std::string(change ? "malformed change " : "malformed event ") + HexBytes(bytes));
        Times.push_back(t);
    }
    // Notices are recorded through NoticeText, so expectations can build the same string.
    void AddNotice(const TEngineNotice& n) override { Calls.push_back("notice " + NoticeText(n)); }
    void Beep() override { Calls.push_back("beep"); }
};

// Wraps a record with its taken time, which defaults to 0, as the engine queues hand it to the
// feed.
template <class TRecord>
TTaken<TRecord> Taken(const TRecord& record, TDateTime time = 0)
{
    TTaken<TRecord> t;
    t.Record = record;
    t.Taken = time;
    return t;
}

// Moves the front element into out. An empty queue returns false and leaves out unchanged.
template <class T>
bool PopFront(std::deque<T>& queue, T& out)
{
    if (queue.empty())
        return false;
    out = queue.front();
    queue.pop_front();
    return true;
}

// Queues the test fills before a Drain and inspects afterwards. Each Pop method takes from the
// front, so records leave in the order they were queued.
struct TFakeEngine {
    std::deque<TTakenEvent> Events;
    std::deque<TTakenChange> Changes;
    std::deque<TEngineNotice> Notices;
    bool PopEvent(TTakenEvent& e) { return PopFront(Events, e); }
    bool PopChange(TTakenChange& m) { return PopFront(Changes, m); }
    bool PopNotice(TEngineNotice& n) { return PopFront(Notices, n); }
};

}  // namespace

TEST(LogFeed, RepeatsKindZeroFragmentsAndModes)
{
    struct Step {
        TSignalEvent Event;
        TLogMode Mode;
        TEventAction Action;
    };
    // A fragment never makes a row and never replaces the remembered event.
    TSignalEvent fragment = Ev(0x39, 255);  // data, kind 1, line 255, 3 characters
    // Repeats are judged against the last remembered event. 0x24 again gives no row, but 0x24
    // after 0x21 does. After the fragment, 0x24 is still the remembered event, so there is no row.
    // Kind 0 makes no row but is remembered, so the following 0x0B counts as new. Disabled and
    // Frozen drop events without remembering them, so the next enabled 0x24 shows.
    const Step steps[] = {
        {Ev(0x24), TLogMode::Enabled, TEventAction::EventRow},
        {Ev(0x24), TLogMode::Enabled, TEventAction::None},  // the same 15 bytes
        {Ev(0x21), TLogMode::Enabled, TEventAction::EventRow},
        {Ev(0x24), TLogMode::Enabled, TEventAction::EventRow},  // the same after a different one
        {fragment, TLogMode::Enabled, TEventAction::None},
        {Ev(0x24), TLogMode::Enabled, TEventAction::None},      // a fragment does not become the last shown
        {Ev(0x0B), TLogMode::Enabled, TEventAction::IoSignalRow},
        {Ev(0x00), TLogMode::Enabled, TEventAction::None},      // kind 0: no row, but remembered
        {Ev(0x0B), TLogMode::Enabled, TEventAction::IoSignalRow},
        {Ev(0x24), TLogMode::Disabled, TEventAction::None},
        {Ev(0x24), TLogMode::Frozen, TEventAction::None},
        {Ev(0x24), TLogMode::Enabled, TEventAction::EventRow},  // dropped events were not remembered
        {Ev(0x24, 1, 6), TLogMode::Enabled, TEventAction::EventRow},
    };
    TLogFeed feed;
    int i = 0;
    // The step index is streamed so a failure names its row.
    for (const Step& s : steps)
        EXPECT_EQ(feed.Decide(s.Event, s.Mode), s.Action) << "step " << i++;
    // The last step, from serial Low 6, is the one remembered.
    EXPECT_EQ(feed.LastShownEvent().SerialNumber.Low, 6u);
    // Reset zeroes the remembered event, so the next all-zero event reads as a repeat.
    feed.Reset();
    EXPECT_TRUE(feed.LastShownEvent().SerialNumber.IsZero());
    // All-zero 15 bytes equal the reset LastShownEvent: no row.
    EXPECT_EQ(feed.Decide(TSignalEvent{}, TLogMode::Enabled), TEventAction::None);
}

TEST(LogFeed, BeepOnlyWithARowOrAChange)
{
    TLogFeed feed;
    TRecordingSink sink;
    // A beep follows a row only when the beep flag is true. The repeated 0x24 and the kind 0 event
    // make no row and so no beep. Change messages always get a row, and beep by their own flag.
    feed.ProcessEvent(Ev(0x24), TLogMode::Enabled, true, sink);
    feed.ProcessEvent(Ev(0x24), TLogMode::Enabled, true, sink);
    feed.ProcessEvent(Ev(0x00), TLogMode::Enabled, true, sink);
    feed.ProcessEvent(Ev(0x0B), TLogMode::Enabled, false, sink);
    feed.ProcessChange(Msg(2), true, sink);
    feed.ProcessChange(Msg(1), false, sink);
    EXPECT_EQ(sink.Calls, (std::vector<std::string>{"event 36", "beep", "io 11", "change 2", "beep", "change 1"}));
}

TEST(LogFeed, TimerDrainPerMode)
{
    struct Case {
        TLogMode Mode;
        std::vector<std::string> Calls;
        size_t EventsLeft, ChangesLeft;
    };
    // Enabled shows the first 0x24, skips the repeat, and shows the io signal; after one Drain one
    // of the three change messages is still queued. Frozen takes nothing from either queue.
    // Disabled empties the events without rows but handles changes as Enabled does.
    const Case cases[] = {
        {TLogMode::Enabled, {"event 36", "io 11", "change 1", "change 2"}, 0, 1},
        {TLogMode::Frozen, {}, 3, 3},
        {TLogMode::Disabled, {"change 1", "change 2"}, 0, 1},
    };
    for (const Case& c : cases) {
        TFakeEngine engine;
        engine.Events = {Taken(Ev(0x24)), Taken(Ev(0x24)), Taken(Ev(0x0B))};
        engine.Changes = {Taken(Msg(1)), Taken(Msg(2)), Taken(Msg(2))};
        TLogFeed feed;
        TRecordingSink sink;
        feed.Drain(engine, c.Mode, false, sink);
        EXPECT_EQ(sink.Calls, c.Calls) << int(c.Mode);
        EXPECT_EQ(engine.Events.size(), c.EventsLeft) << int(c.Mode);
        EXPECT_EQ(engine.Changes.size(), c.ChangesLeft) << int(c.Mode);
    }
    // Frozen events appear when the mode returns to enabled.
    TFakeEngine engine;
    engine.Events = {Taken(Ev(0x24), 45000.25)};
    TLogFeed feed;
    TRecordingSink sink;
    // Frozen leaves the event queued. The Enabled drain then shows it with its original taken
    // time, 45000.25.
    feed.Drain(engine, TLogMode::Frozen, false, sink);
    feed.Drain(engine, TLogMode::Enabled, false, sink);
    EXPECT_EQ(sink.Calls, std::vector<std::string>{"event 36"});
    EXPECT_EQ(sink.Times, std::vector<TDateTime>{45000.25}) << "a held event shows when it came, not when shown";
}

TEST(LogFeed, MalformedAnswersAndNoticesGetRowsWithTheirTime)
{
    TFakeEngine engine;
    TTakenEvent bad = Taken(Ev(0x24), 45000.5);
    bad.Malformed = true;
    bad.Raw = {0x01, 0x02, 0xFE};
    TTakenChange badChange = Taken(Msg(0), 45000.75);
    badChange.Malformed = true;
    badChange.Raw = {0xAA};
    // The malformed event sits between two good ones, and the change is malformed too.
    engine.Events = {Taken(Ev(0x24), 45000.0), bad, Taken(Ev(0x21), 45001.0)};
    engine.Changes = {badChange};
    TEngineNotice notice{TEngineNotice::Relearn, TRelearnCause::PhaseLeft, 4};
    engine.Notices = {notice};
    TLogFeed feed;
    TRecordingSink sink;
    feed.Drain(engine, TLogMode::Enabled, true, sink);
    // The notice comes first, then all events in queue order, then changes. With beep on, each
    // row, malformed or not, is followed by a beep.
    EXPECT_EQ(sink.Calls, (std::vector<std::string>{
                              "notice " + NoticeText(notice), "event 36", "beep", "malformed event 01 02 FE", "beep",
                              "event 33", "beep", "malformed change AA", "beep"}));
    // The times are the taken times, so the change at 45000.75 is logged after the event at
    // 45001.0.
    EXPECT_EQ(sink.Times, (std::vector<TDateTime>{45000.0, 45000.5, 45001.0, 45000.75}));

    // Disabled: a malformed event goes like an event, a malformed change message like a message.
    engine.Events = {bad};
    engine.Changes = {badChange};
    TRecordingSink quiet;
    feed.Drain(engine, TLogMode::Disabled, false, quiet);
    // In Disabled mode the malformed event is discarded like any event. The malformed change still
    // gets its row, with no beep because the flag is false.
    EXPECT_EQ(quiet.Calls, std::vector<std::string>{"malformed change AA"});
}

TEST(MainWindowTexts, TitlesAndStatusPanels)
{
    EXPECT_STREQ(MainWindowCaption, "KIV Net Controller");
    EXPECT_EQ(DeviceListCaption(), "DISPOSITIVI");
    EXPECT_EQ(DeviceListTitle(200), "Dispositivi in rete: 200");

    TStatusPanels panels;
    // Panel 2 shows the activity count. SetPhase and SetUnitBits with false leave their panels
    // blank.
    panels.SetActivity(1234);
    panels.SetPhase(false, 3);
    panels.SetUnitBits(false, Status(0, 0, 0x1F));
    EXPECT_EQ(panels.Text, (std::array<std::string, 8>{"", "", "1234", "", "", "", "", ""}));
    panels.SetPhase(true, 3);
    // With true, phase 3 shows "Watching". Alarm, tamper and fault bits show as eight-digit
    // uppercase hex in panels 4, 5 and 6. Panel 7 stays empty.
    panels.SetUnitBits(true, Status(0, 0, 0x1F, 0xABCDEF01, 0));
    EXPECT_EQ(panels.Text, (std::array<std::string, 8>{"", "Watching", "1234", "", "0000001F", "ABCDEF01", "00000000", ""}));
    // An unknown phase such as 9 blanks the phase panel rather than keeping "Watching".
    panels.SetPhase(true, 9);
    EXPECT_EQ(panels.Text[PanelPhase], "");
    EXPECT_EQ(StatusPanelWidths[2], 30);
    // NeedleValue turns 33 into 1 and -1 into 31.
    EXPECT_EQ(NeedleValue(33), 1);
    EXPECT_EQ(NeedleValue(-1), 31);

    TUnitRefreshTicks ticks;
    std::vector<bool> refresh;
    // Next returns true on the first call and then on every third call.
    for (int i = 0; i < 7; ++i)
        refresh.push_back(ticks.Next());
    EXPECT_EQ(refresh, (std::vector<bool>{true, false, false, true, false, false, true}));
}

TEST(MainWindowTexts, DeviceTree)
{
    // With default settings the root shows "Controller". A serial whose first part is 0xFF or 0x00
    // is left out, and any other serial is appended.
    TNetConfig cfg{};
    SetDefaults(cfg);
    EXPECT_EQ(DeviceTreeRootText(cfg, std::nullopt), "Controller");
    EXPECT_EQ(DeviceTreeRootText(cfg, Sn(0xFF, 1, 2)), "Controller");
    EXPECT_EQ(DeviceTreeRootText(cfg, Sn(0x00, 1, 2)), "Controller");
    EXPECT_EQ(DeviceTreeRootText(cfg, Sn(0x12, 1, 2)), "Controller 12.000.100.000.002");
    std::strcpy(cfg.Name, "Sede");
    EXPECT_EQ(DeviceTreeRootText(cfg, Sn(0x12, 1, 2)), "Sede 12.000.100.000.002");
    // The configured name is read in the controller's 8-bit code page, so 0xE0 shows as "à".
    std::strcpy(cfg.Name, "Citt\xE0");
    EXPECT_EQ(DeviceTreeRootText(cfg, std::nullopt), "Città");

    // Only the first NumOfDevices entries become items, so "unused" in slot 4 is ignored.
    cfg.NumOfDevices = 4;
    cfg.Devices[0] = Entry("beta", Sn(1, 0, 1), 5);
    cfg.Devices[1] = Entry("Alfa", Sn(1, 0, 2), 6, TDeviceEntry::OptDisabled);
    cfg.Devices[2] = Entry("gamma", Sn(1, 0, 3), 7);
    cfg.Devices[3] = Entry("Beta", Sn(1, 0, 4), 8);
    cfg.Devices[4] = Entry("unused", Sn(1, 0, 5), 8);
    // Items are sorted by name ignoring case, with ties kept in table order. Text is "name -
    // serial", and here, with an empty boards-info file, Picture equals the entry's board type.
    const std::vector<TDeviceTreeItem> items = DeviceTreeItems(cfg, TBoardsInfoFile{});
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].Text, "Alfa - 01.000.000.000.002");
    EXPECT_EQ(items[0].StatePicture, StateDisabled);
    EXPECT_EQ(items[0].Picture, 6);
    // Item 0 is the disabled "Alfa" with StateDisabled. The enabled "gamma" has no state picture.
    EXPECT_EQ(items[1].DeviceIndex, 0);  // "beta" before "Beta": equal when case is ignored, table order kept
    EXPECT_EQ(items[2].DeviceIndex, 3);
    EXPECT_EQ(items[3].DeviceIndex, 2);
    EXPECT_FALSE(items[3].StatePicture.has_value());

    // Numbers in the names count by value.
    const char* numbered[] = {"KN-16I 109", "KN-16I 19", "KN-16I 9", "KN-16I 119"};
    // Only the four names change. NumOfDevices stays 4.
    for (int i = 0; i < 4; ++i)
        cfg.Devices[i] = Entry(numbered[i], Sn(1, 0, uint32_t(i + 1)), 5);
    std::vector<std::string> order;
    for (const TDeviceTreeItem& item : DeviceTreeItems(cfg, TBoardsInfoFile{}))
        order.push_back(item.Text.substr(0, item.Text.find(" - ")));
    // Numbers inside names compare by value, so 9 sorts before 19, then 109, then 119.
    EXPECT_EQ(order, (std::vector<std::string>{"KN-16I 9", "KN-16I 19", "KN-16I 109", "KN-16I 119"}));

    struct Case {
        uint8_t Options;
        std::optional<TUnitStatus> Status;
        std::optional<int> Picture;
    };
    // absent has every problem bit set but is marked not present, so presence has to be checked
    // before the bits.
    TUnitStatus absent = Status(0, 0, 1, 1, 1);
    absent.Present = 0;
    // No status gives no picture, even for a disabled entry. After that, disabled wins, then
    // absent. The remaining states rank fault, then tamper, then alarm, with normal when no bits
    // are set.
    const Case cases[] = {
        {0, std::nullopt, std::nullopt},
        {TDeviceEntry::OptDisabled, std::nullopt, std::nullopt},
        {TDeviceEntry::OptDisabled, Status(0, 0, 1, 1, 1), StateDisabled},
        {0, absent, StateAbsent},
        {0, Status(0, 0, 1, 1, 1), StateFault},
        {0, Status(0, 0, 1, 1, 0), StateTamper},
        {0, Status(0, 0, 1, 0, 0), StateAlarm},
        {0, Status(0, 0, 0, 0, 0), StateNormal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceStatePicture(Entry("x", Sn(1, 0, 1), 1, c.Options), c.Status), c.Picture);
}

int main(int argc, char** argv)
{
    // The application object is created before Google Test parses its flags, and it lives until
    // every test has run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
