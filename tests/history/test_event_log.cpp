// The event log: row texts and colour codes, history rows (short bodies
// included), the full grid and its roll-over, SaveAsText, and the model
// under QAbstractItemModelTester.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TEventLogModel.h"
#include "engine_test_util.h"

using namespace kiv;
using kivtest::Sn;

namespace {

// Builds a zero-initialised signal event with only the serial, line and flag byte set; the default
// serial is printed as "01.000.000.000.005" whenever no unit names are given.
TSignalEvent Event(uint8_t line, uint8_t flags, TSerialNumber sn = Sn(1, 0, 5))
{
    TSignalEvent e{};
    e.SerialNumber = sn;
    e.Line = line;
    e.EvFlags = flags;
    return e;
}

// Builds a zero-initialised controller change message; fields a case leaves out stay 0.
TChangesMsg Change(uint16_t unit, uint16_t kind, uint8_t atm = 0, uint8_t level = 0, uint8_t code = 0)
{
    TChangesMsg m{};
    m.Unit = unit;
    m.MsgKind = kind;
    m.AtmFlags = atm;
    m.LevelValue = level;
    m.CodeValue = code;
    return m;
}

// A controller whose configuration names devices 0..9 "Dev<i>".
class TFakeNames : public TLogUnitNames {
public:
    // Only the serial Sn(0x10, 0, 0) and serials with High 0x20 and Low below 10 get a name; every
    // other serial gets an empty string, and the expected texts show the log then falling back to
    // the serial or to "Unita' n".
    std::string UnitDisplayName(const TSerialNumber& serial) override
    {
        if (serial == Sn(0x10, 0, 0))
            return "Ctrl";
        if (serial.High == 0x20 && serial.Low < 10)
            return "Dev" + std::to_string(serial.Low);
        return {};
    }
    // Any index maps to a serial, including those past 9, so index 10 gives Sn(0x20, 0, 10), which
    // UnitDisplayName leaves unnamed; this is how unit 11 ends up as "Unita' 11" even with names
    // attached.
    TSerialNumber DeviceSerial(int index) override { return Sn(0x20, 0, static_cast<uint32_t>(index)); }
};

// Splits WriteText's output on CR LF; for "a\r\nb\r\n" it returns {"a", "b"} and start ends at 6,
// the text's size, so trailing text with no CR LF fails the check below.
std::vector<std::string> Lines(const TEventLogModel& log)
{
    std::ostringstream out;
    log.WriteText(out);
    std::vector<std::string> lines;
    std::string text = out.str();
    size_t start = 0;
    // Each turn resumes after the two-byte separator, so start always points at the next line's
    // first character.
    for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
        lines.push_back(text.substr(start, pos - start));
    EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
    return lines;
}

// Rows are numbered in their time text so the grid's order can be read back.
class EventLogTest : public ::testing::Test {
protected:
    // The time formatter turns a TDateTime into "t" and its whole part, so a row added with time
    // 42 shows "t42" in the time column.
    void SetUp() override
    {
        Log.SetTimeText([](TDateTime t) { return "t" + std::to_string(static_cast<long long>(t)); });
    }
    // Adds one text row "r" per number, each at a time equal to its number, so the row's time cell
    // tells which call made it.
    void AddNumbered(int from, int to)
    {
        for (int i = from; i <= to; ++i)
            Log.AddTextRow("r", i);
    }
    // Grid rows count from 1; the model's row 0 is grid row 1, as the checks on index(0, 0) below
    // show.
    std::string TimeOf(int gridRow) const { return Log.GridRow(gridRow).Cells[ColTime]; }

    TEventLogModel Log;
};

}  // namespace

TEST(EventLogRows, EventKindLineAndLevelTexts)
{
    struct Case {
        uint8_t Line, Flags;
        const char *LineText, *Desc, *Value;
        int Code;
    };
    const Case cases[] = {
        {3, 0x24, "3", "Inizio allarme", "2", 4},  // alarm start, line 3, level 2
        {1, 0x01, "1", "Ripristino allarme", "0", 1},
        {2, 0x02, "2", "Ripristino manom.", "0", 2},
        {2, 0x03, "2", "Ripristino guasto", "0", 3},
        {4, 0xF5, "4", "Inizio manom.", "15", 5},
        {4, 0x06, "4", "Inizio guasto", "0", 6},
        {0, 0x04, "N/A", "Inizio allarme", "0", 4},
        {255, 0x01, "N/A", "Ripristino allarme", "0", 1},
        {3, 0x07, "3", "??[0x07]", "0", 7},
        {3, 0x00, "3", "??[0x00]", "0", 0},
        {6, 0x09, "", "Dati:6 byte", "0", 1},
        {2, 0x0A, "", "Uscite Dig.", "0", 2},
        {2, 0x0B, "", "Ingressi Dig.", "0", 3},
        {2, 0x0C, "", "Stato uscite Dig.", "0", 4},
        {2, 0x08, "", "??[0x00]", "0", 0},
        {2, 0x0D, "", "??[0x05]", "0", 5},
        {2, 0x0E, "", "??[0x06]", "0", 6},
        {2, 0x0F, "", "??[0x07]", "0", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        TLogRow row;
        // No unit names are passed, so the unit column must hold the serial text.
        MakeEventRow(row, Event(c.Line, c.Flags), "T", nullptr);
        EXPECT_EQ(row.Cells[ColTime], "T");
        EXPECT_EQ(row.Cells[ColUnit], "01.000.000.000.005");
        EXPECT_EQ(row.Cells[ColLine], c.LineText);
        EXPECT_EQ(row.Cells[ColDesc], c.Desc);
        EXPECT_EQ(row.Cells[ColValue], c.Value);
        EXPECT_EQ(row.ColorCode, c.Code);
        // The stored description carries the colour code in front, as "4#Inizio allarme", so a
        // saved row keeps its code.
        EXPECT_EQ(row.StoredText(ColDesc), std::to_string(c.Code) + "#" + c.Desc);
    }
}

TEST(EventLogRows, EveryColourCode)
{
    TLogColors colors{11, 22, 33, 44, 55, 66, 77};  // alarm, restore, title, alarm restore, io, general, changes
    // Codes 1 to 6 map to the event colours, 100 to 102 to the io, general and changes colours;
    // NoCode, 0, 7, 99 and 103 must give no colour at all.
    const std::map<int, std::optional<int32_t>> expected = {
        {TLogRow::NoCode, std::nullopt}, {0, std::nullopt}, {1, 44}, {2, 22}, {3, 22}, {4, 11}, {5, 11},
        {6, 11}, {7, std::nullopt}, {99, std::nullopt}, {100, 55}, {101, 66}, {102, 77}, {103, std::nullopt},
    };
    for (const auto& [code, color] : expected)
        EXPECT_EQ(RowColor(code, colors), color) << "code " << code;
}

TEST(EventLogRows, ColoursComeFromTheUserOptions)
{
    // Three of the defaults are pinned to their exact values; the rest are covered only through
    // FromOptions.
    const TLogColors defaults;
    EXPECT_EQ(defaults.AlarmColor, 255);
    EXPECT_EQ(defaults.TitleColor, 14540287);
    EXPECT_EQ(defaults.ChangesColor, 15790278);
    TUsrOptions options;
    options.AlarmColor = 1;
    options.RestoreColor = 2;
    options.TitleColor = 3;
    options.AlarmRestoreColor = 4;
    options.IoSigColor = 5;
    options.GenSigColor = 6;
    options.ChangesColor = 7;
    // Each of the seven options is given a distinct value, so a field copied from the wrong option
    // shows up as a swapped number in the vector.
    const TLogColors c = TLogColors::FromOptions(options);
    EXPECT_EQ(std::vector<int32_t>({c.AlarmColor, c.RestoreColor, c.TitleColor, c.AlarmRestoreColor, c.IoSigColor,
                                    c.GenSigColor, c.ChangesColor}),
              std::vector<int32_t>({1, 2, 3, 4, 5, 6, 7}));
}

TEST(EventLogRows, UnitTextNamesTheUnitOrShowsTheSerial)
{
    TFakeNames names;
    EXPECT_EQ(EventUnitText(Event(1, 4, Sn(0x20, 0, 3)), &names), "Dev3");
    EXPECT_EQ(EventUnitText(Event(1, 4, Sn(0x20, 0, 3)), nullptr), "20.000.000.000.003");
    EXPECT_EQ(EventUnitText(Event(1, 4, Sn(0x30, 0, 3)), &names), "30.000.000.000.003");  // not in the network
}

// The io row's value is two hexadecimal words, each written high byte first: Data[1] then Data[0],
// and Data[3] then Data[2].
TEST(EventLogRows, IoSignalRowShowsBothDataWords)
{
    TSignalEvent e = Event(4, 0x0B);
    e.Data[0] = 0xFF;
    e.Data[1] = 0x00;
    e.Data[2] = 0x03;
    e.Data[3] = 0x00;
    TLogRow row;
    MakeIoSignalRow(row, e, "T", nullptr);
    EXPECT_EQ(row.ColorCode, CodeIoSignal);
    EXPECT_EQ(row.StoredText(ColDesc), "100#Ingressi Dig.");
    EXPECT_EQ(row.Cells[ColLine], "");
    // With Data 0xFF, 0x00, 0x03, 0x00 this reads "00FF" then "0003"; the second call changes only
    // the high bytes, to 0xAB and 0x12.
    EXPECT_EQ(row.Cells[ColValue], "00FF#0003");
    e.Data[1] = 0xAB;
    e.Data[3] = 0x12;
    MakeIoSignalRow(row, e, "T", nullptr);
    EXPECT_EQ(row.Cells[ColValue], "ABFF#1203");
}

TEST(EventLogRows, TextRowLeavesUnitLineAndValueEmpty)
{
    TLogRow row;
    MakeEventRow(row, Event(3, 0x24), "old", nullptr);  // a refilled slot keeps nothing of its last row
    MakeTextRow(row, "Power-on", "T");
    EXPECT_EQ(row.StoredText(ColDesc), "101#Power-on");
    EXPECT_EQ(row.Cells[ColUnit], "");
    EXPECT_EQ(row.Cells[ColLine], "");
    EXPECT_EQ(row.Cells[ColValue], "");
}

// Kind 1 is a security level change and kind 2 a weather event; kinds 0 and 3 must make no row.
TEST(EventLogRows, ChangeMessageRows)
{
    TFakeNames names;
    struct Case {
        TChangesMsg Msg;
        bool WithNames;
        bool MakesRow;
        const char *Unit, *Line, *Desc;
    };
    // For kind 1 the level goes in the line column and the code in the description; for kind 2
    // flag 1 gives "Pioggia ", 2 gives "Vento", 3 gives both, and 0 and 4 both give "Ripristino".
    const Case cases[] = {
        {Change(0, 1, 0, 7, 42), true, true, "Controller: Cambio livello di sicurezza", "7", "42"},
        {Change(5, 1, 0, 2, 9), true, true, "Dev4: Cambio livello di sicurezza", "2", "9"},
        {Change(5, 2, 1), false, true, "Unita' 5: Evento di ATM", "", "Pioggia "},
        {Change(0, 2, 1), false, true, "Controller: Evento di ATM", "", "Pioggia "},
        {Change(0, 2, 3), true, true, "Controller: Evento di ATM", "", "Pioggia Vento"},
        {Change(0, 2, 2), true, true, "Controller: Evento di ATM", "", "Vento"},
        {Change(0, 2, 0), true, true, "Controller: Evento di ATM", "", "Ripristino"},
        {Change(0, 2, 4), true, true, "Controller: Evento di ATM", "", "Ripristino"},
        {Change(150, 2, 1), true, true, "Unita' 150: Evento di ATM", "", "Pioggia "},  // an entry not in use
        {Change(201, 2, 1), true, true, "Unita' 201: Evento di ATM", "", "Pioggia "},
        {Change(0, 0), true, false, "", "", ""},
        {Change(0, 3), true, false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Unit) + "|" + c.Desc);
        // ASSERT stops this case before a row is built for a message that makes none.
        ASSERT_EQ(ChangeMakesRow(c.Msg), c.MakesRow);
        if (!c.MakesRow)
            continue;
        TLogRow row;
        MakeChangeRow(row, c.Msg, "T", c.WithNames ? &names : nullptr);
        EXPECT_EQ(row.Cells[ColUnit], c.Unit);
        EXPECT_EQ(row.Cells[ColLine], c.Line);
        EXPECT_EQ(row.StoredText(ColDesc), std::string("102#") + c.Desc);
        EXPECT_EQ(row.Cells[ColValue], "");
    }
}

// One rule for the unit of a change message, whatever its number: the fake
// controller's configuration names devices 0..9 (units 1..10), so 10 stands
// for NumOfDevices.
TEST(EventLogRows, ChangePrefixOneRuleForEveryUnit)
{
    // The expected names fit unit n being looked up as device n - 1: unit 1 is Dev0 and unit 10 is
    // Dev9, while unit 11 asks for device 10, which has no name.
    TFakeNames names;
    const struct {
        uint16_t unit;
        const char* attached;  // with the controller
        const char* alone;     // without one (a history file opened from the start window)
    } rows[] = {
        {0, "Controller:", "Controller:"},
        {1, "Dev0:", "Unita' 1:"},
        {10, "Dev9:", "Unita' 10:"},
        {11, "Unita' 11:", "Unita' 11:"},
        {200, "Unita' 200:", "Unita' 200:"},
        {201, "Unita' 201:", "Unita' 201:"},
        {255, "Unita' 255:", "Unita' 255:"},
        {65535, "Unita' 65535:", "Unita' 65535:"},
    };
    for (const auto& r : rows) {
        // Unit 0 reads "Controller:" with or without names, never the fake's "Ctrl".
        EXPECT_EQ(ChangeUnitPrefix(Change(r.unit, 1), &names), r.attached) << r.unit;
        EXPECT_EQ(ChangeUnitPrefix(Change(r.unit, 1), nullptr), r.alone) << r.unit;
        TLogRow row;
        MakeChangeRow(row, Change(r.unit, 2), "T", &names);
        EXPECT_EQ(row.Cells[ColUnit], std::string(r.attached) + " Evento di ATM") << r.unit;
    }
}

// The first body byte selects the record type; the first two header fields are the same in every
// case, and the third is the body length, which can disagree with the bytes given.
TEST_F(EventLogTest, HistoryRecordsBecomeRows)
{
    struct Case {
        const char* Name;
        uint8_t BodyLength;
        std::vector<uint8_t> Body;
        const char* Desc;  // stored text of column 3; null: no row
        const char* Unit;
    };
    // In this 16-byte body, byte 8 is the line and byte 9 the flag byte (0x24, alarm start); io16
    // reuses it with type 0x51 and flags 0x0B so the send-io case yields an io row.
    const std::vector<uint8_t> event16 = {2, 5, 0, 0, 0, 0, 0, 1, 3, 0x24, 0xFF, 0x00, 0x03, 0x00, 0, 0};
    std::vector<uint8_t> io16 = event16;
    io16[0] = 0x51;
    io16[9] = 0x0B;
    // Short bodies are expected to read missing bytes as zero: the 3-byte event gives serial
    // "00.000.000.000.007" and flags 0. The weather unit at byte 3 is read only when both the
    // header length and the bytes reach it, so a length of 2 with 4 bytes still gives the
    // controller.
    const Case cases[] = {
        {"power-on", 1, {0x01}, "101#Power-on", ""},
        {"event", 16, event16, "4#Inizio allarme", "01.000.000.000.005"},
        {"event, short body", 3, {0x02, 0x07, 0x00}, "0#??[0x00]", "00.000.000.000.007"},
        {"io event", 16, {0x03, 5, 0, 0, 0, 0, 0, 1, 2, 0x0A}, "100#Uscite Dig.", "01.000.000.000.005"},
        {"no send io", 1, {0x50}, "101#No send I/O", ""},
        {"send io, 16 bytes", 16, io16, "100#Ingressi Dig.", "01.000.000.000.005"},
        {"send io, 10 bytes", 10, {0x51, 5, 0, 0, 0, 0, 0, 1, 2, 0x0B}, "101#Send sig. I/O", ""},
        {"send io, 17 bytes", 17, std::vector<uint8_t>(17, 0x51), "101#Send sig. I/O", ""},
        {"change config", 1, {0x52}, "101#Change config", ""},
        {"learn", 4, {0x53, 1, 2, 3}, "101#KIV-NET Learn", ""},
        {"io signal", 16, {0x54, 5, 0, 0, 0, 0, 0, 1, 2, 0x0C}, "100#Stato uscite Dig.", "01.000.000.000.005"},
        {"weather, unit 0", 4, {0x55, 1, 0, 0}, "102#Pioggia ", "Controller: Evento di ATM"},
        {"weather, unit 0, both", 4, {0x55, 3, 0, 0}, "102#Pioggia Vento", "Controller: Evento di ATM"},
        {"weather, no flags", 4, {0x55, 0, 0, 0}, "102#Ripristino", "Controller: Evento di ATM"},
        {"weather, unit 5", 4, {0x55, 2, 0, 5}, "102#Vento", "Unita' 5: Evento di ATM"},
        {"weather, body of 2: unit reads 0", 2, {0x55, 1}, "102#Pioggia ", "Controller: Evento di ATM"},
        {"weather, header longer than the bytes", 4, {0x55, 1}, "102#Pioggia ", "Controller: Evento di ATM"},
        {"weather, unit past the body", 2, {0x55, 1, 0, 9}, "102#Pioggia ", "Controller: Evento di ATM"},
        {"enable log", 1, {0xE0}, "101#Enable Log", ""},
        {"disable log", 1, {0xE1}, "101#Disable Log", ""},
        {"empty body", 0, {0x01}, nullptr, ""},
        {"unknown type", 3, {0x04, 1, 2}, nullptr, ""},
        {"type 0", 1, {0x00}, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.ClearLog();
        Log.AddHistoryRecord({100, 250, c.BodyLength}, c.Body);
        // A record that makes no row must leave the current row at 1.
        if (!c.Desc) {
            EXPECT_EQ(Log.CurrentRow(), 1);
            continue;
        }
        // One record fills grid row 1 and moves the empty current row to 2.
        ASSERT_EQ(Log.CurrentRow(), 2);
        EXPECT_EQ(Log.GridRow(1).StoredText(ColDesc), c.Desc);
        EXPECT_EQ(Log.GridRow(1).Cells[ColUnit], c.Unit);
    }
}

TEST(EventLogTime, HistoryTimeTextHasMilliseconds)
{
    TEventLogModel log;
    // Only the record's second field differs from zero here, and it appears as the ":500"
    // milliseconds.
    log.AddHistoryRecord({0, 500, 1}, std::vector<uint8_t>{0x01});
    const std::string text = log.GridRow(1).Cells[ColTime];
    // The last 13 characters are a space, hours, minutes and seconds joined by '-' and ':' with
    // milliseconds.
    EXPECT_EQ(text.substr(text.size() - 13), " 00-00-00:500") << text;
    EXPECT_NE(text.find("90"), std::string::npos) << text;  // the year 1990 in the short date
    // Exactly midnight: the date alone.
    EXPECT_EQ(LogTimeText(EncodeDateTime(1990, 1, 1)).find('-'), std::string::npos);
    // Milliseconds are padded to three digits, so 45 shows as "045".
    const std::string t = LogTimeText(EncodeDateTime(2009, 5, 5, 14, 3, 7, 45));
    EXPECT_EQ(t.substr(t.size() - 13), " 14-03-07:045") << t;
}

TEST_F(EventLogTest, GridFillsThenDropsTheOldestAtEveryRow)
{
    // The model has 21999 rows: up to 21998 filled ones plus the empty current row.
    EXPECT_EQ(Log.rowCount(), 21999);
    EXPECT_EQ(Log.CurrentRow(), 1);
    AddNumbered(1, 21997);
    EXPECT_EQ(Log.CurrentRow(), 21998);
    AddNumbered(21998, 21998);
    // Full: 21998 events and the empty current row below them.
    EXPECT_EQ(Log.CurrentRow(), 21999);
    EXPECT_EQ(TimeOf(1), "t1");
    EXPECT_EQ(TimeOf(21998), "t21998");
    EXPECT_TRUE(Log.GridRow(21999).IsEmpty());

    // Once full, each new row drops the oldest: row 1 moves from t1 to t2 and the newest lands in
    // row 21998.
    AddNumbered(21999, 21999);
    EXPECT_EQ(Log.CurrentRow(), 21999);
    EXPECT_EQ(TimeOf(1), "t2");
    EXPECT_EQ(TimeOf(21998), "t21999");
    EXPECT_TRUE(Log.GridRow(21999).IsEmpty());

    // Many turns of the ring: always the newest 21998, oldest first.
    AddNumbered(22000, 70000);
    EXPECT_EQ(Log.CurrentRow(), 21999);
    // After 70000 rows the grid holds t48003 to t70000, so grid row r shows t(48002 + r).
    for (int r : {1, 2, 1000, 21997, 21998})
        EXPECT_EQ(TimeOf(r), "t" + std::to_string(70000 - 21998 + r)) << "row " << r;
    EXPECT_TRUE(Log.GridRow(21999).IsEmpty());
    // Model row 21998 is grid row 21999, the empty current row, whose cells hold no data.
    EXPECT_FALSE(Log.index(21998, 0).data().isValid());
    EXPECT_EQ(Log.index(0, 0).data().toString(), QString("t%1").arg(70000 - 21997));
}

// The written text always has 22000 lines: the title line and one line for each of the 21999 grid
// rows, empty rows included.
TEST_F(EventLogTest, SaveAsTextWritesExactly22000Lines)
{
    struct Case {
        int Rows;
    };
    for (const Case c : {Case{0}, Case{3}, Case{21998}, Case{21999}, Case{30000}}) {
        SCOPED_TRACE(c.Rows);
        Log.ClearLog();
        AddNumbered(1, c.Rows);
        const std::vector<std::string> lines = Lines(Log);
        ASSERT_EQ(lines.size(), 22000u);
        EXPECT_EQ(lines[0], "Data/ora\tScheda\tLinea\tTipo/Desc.\tL/V");
        // Only the newest 21998 rows survive; for 30000 rows line r holds t(8002 + r).
        const int kept = std::min(c.Rows, 21998);
        // Samples about seven lines spread over the kept rows; max(1, ...) keeps the step positive
        // when 0 or 3 rows are kept.
        for (int r = 1; r <= kept; r += std::max(1, kept / 7))
            EXPECT_EQ(lines[static_cast<size_t>(r)], "t" + std::to_string(c.Rows - kept + r) + "\t\t\t101#r\t");
        // An empty row is written as five empty fields, four tabs.
        for (size_t r = static_cast<size_t>(kept) + 1; r < lines.size(); ++r)
            ASSERT_EQ(lines[r], "\t\t\t\t") << "line " << r;
    }
}

TEST_F(EventLogTest, SavedRowKeepsItsCodeAndEveryColumn)
{
    Log.AddEventAt(Event(3, 0x24), 7);
    Log.AddEventAt(Event(3, 0x07), 8);
    // The process id keeps parallel test processes from writing the same file.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("kiv_event_log_" + std::to_string(getpid()) + ".txt")).string();
    Log.SaveAsText(file);
    // Binary mode keeps each CR, so getline leaves it at the line's end, as the expected strings
    // show.
    std::ifstream in(file, std::ios::binary);
    std::string first, second, third;
    std::getline(in, first);
    std::getline(in, second);
    std::getline(in, third);
    EXPECT_EQ(second, "t7\t01.000.000.000.005\t3\t4#Inizio allarme\t2\r");
    EXPECT_EQ(third, "t8\t01.000.000.000.005\t3\t7#??[0x07]\t0\r");
    std::ostringstream expected;
    Log.WriteText(expected);
    in.seekg(0);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected.str());
    std::filesystem::remove(file);
    // A folder that does not exist must make SaveAsText throw rather than fail silently.
    EXPECT_THROW(Log.SaveAsText("/nonexistent-folder/log.txt"), std::runtime_error);
}

TEST_F(EventLogTest, ClearLogEmptiesEveryRow)
{
    // 22500 rows are more than the grid holds, so the clear also has to undo the ring's turning.
    AddNumbered(1, 22500);
    Log.ClearLog();
    EXPECT_EQ(Log.CurrentRow(), 1);
    EXPECT_TRUE(Log.GridRow(1).IsEmpty());
    EXPECT_TRUE(Log.GridRow(21998).IsEmpty());
    AddNumbered(1, 2);
    EXPECT_EQ(TimeOf(1), "t1");
    EXPECT_EQ(TimeOf(2), "t2");
    EXPECT_TRUE(Log.GridRow(3).IsEmpty());
}

TEST_F(EventLogTest, ModelShowsDescriptionAndPaintsTheRowColour)
{
    TLogColors colors;
    // The colour value holds blue, green and red from high byte to low.
    colors.AlarmColor = 0x00332211;  // red 0x11, green 0x22, blue 0x33
    Log.SetColors(colors);
    Log.AddEventAt(Event(3, 0x24), 1);
    Log.AddEventAt(Event(3, 0x07), 2);
    for (int c = 0; c < LogColumns; ++c) {
        // Every column of a coloured row carries the same background and colour code.
        EXPECT_EQ(Log.index(0, c).data(Qt::BackgroundRole).value<QColor>(), QColor(0x11, 0x22, 0x33)) << c;
        EXPECT_EQ(Log.index(0, c).data(TEventLogModel::ColorCodeRole).toInt(), 4);
    }
    EXPECT_EQ(Log.index(0, ColDesc).data().toString(), "Inizio allarme");
    // The display role drops the "4#" prefix that StoredTextRole keeps.
    EXPECT_EQ(Log.index(0, ColDesc).data(TEventLogModel::StoredTextRole).toString(), "4#Inizio allarme");
    // Code 7 has no colour: the grid's own.
    EXPECT_FALSE(Log.index(1, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(Log.index(1, ColDesc).data().toString(), "??[0x07]");
    // Model row 2 is the empty current row, which has no background either.
    EXPECT_FALSE(Log.index(2, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(Log.headerData(0, Qt::Horizontal).toString(), "Data/ora");
    EXPECT_EQ(Log.headerData(4, Qt::Horizontal, Qt::BackgroundRole).value<QColor>(), QColor(0xFF, 0xDD, 0xDD));
}

TEST_F(EventLogTest, UnitNamesComeFromTheAttachedController)
{
    TFakeNames names;
    Log.SetController(&names);
    Log.AddEventAt(Event(1, 0x04, Sn(0x20, 0, 2)), 1);
    Log.AddControllerEvent(Change(5, 1, 0, 3, 4), 2);
    // Kind 9 makes no row, so the next event takes grid row 3 and the current row ends at 4.
    Log.AddControllerEvent(Change(5, 9), 3);  // no row
    Log.SetController(nullptr);
    Log.AddEventAt(Event(1, 0x04, Sn(0x20, 0, 2)), 4);
    EXPECT_EQ(Log.GridRow(1).Cells[ColUnit], "Dev2");
    // Unit 5 is named from device 4, so the prefix reads "Dev4:".
    EXPECT_EQ(Log.GridRow(2).Cells[ColUnit], "Dev4: Cambio livello di sicurezza");
    EXPECT_EQ(Log.GridRow(3).Cells[ColUnit], "20.000.000.000.002");
    EXPECT_EQ(Log.CurrentRow(), 4);
}

TEST_F(EventLogTest, ModelPassesTheItemModelTester)
{
    std::vector<int> shown;
    // Records each CurrentRowChanged signal, so the row sequence can be checked once both testers
    // are gone.
    QObject::connect(&Log, &TEventLogModel::CurrentRowChanged, [&](int row) { shown.push_back(row); });
    {
        // Fatal mode makes any model inconsistency abort the run at once; the block ends the
        // tester before the long fill below.
        QAbstractItemModelTester tester(&Log, QAbstractItemModelTester::FailureReportingMode::Fatal);
        Log.AddEventAt(Event(3, 0x24), 1);
        Log.AddIoSignal(Event(3, 0x0B), 2);
        Log.AddControllerEvent(Change(0, 2, 1), 3);
        Log.SetColors(TLogColors{});
        Log.SetColumnTitles();
    }
    // The tester walks every changed cell, so it watches the turn of the
    // ring from just before the grid is full.
    AddNumbered(4, 21990);
    {
        QAbstractItemModelTester tester(&Log, QAbstractItemModelTester::FailureReportingMode::Fatal);
        AddNumbered(21991, 22002);
        Log.ClearLog();
        AddNumbered(1, 3);
    }
    EXPECT_EQ(shown.front(), 2);
    // The last five signals are 21999 for the last row added to the full grid, then 1 from the
    // clear and 2, 3, 4 from the three new rows.
    EXPECT_EQ(shown[shown.size() - 5], 21999);
    EXPECT_EQ(shown[shown.size() - 4], 1);  // after the clear
    EXPECT_EQ(shown.back(), 4);
}

int main(int argc, char** argv)
{
    // Qt's application object exists before any test and lives for the whole run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
