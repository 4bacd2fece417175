// The viewer's filter and its CSV export, over decoded history records.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "CsvExport.h"
#include "HistoryFile.h"
#include "HistoryFilter.h"
#include "history_test_util.h"

using namespace kiv;
using namespace kivtest;

namespace {

// Board and Other differ only in Low.
const TSerialNumber Board{5, 0, 1};
const TSerialNumber Other{6, 0, 1};

// Decodes a body under a header at the given second, with 0 ms.
THistoryEntry Decode(uint32_t seconds, std::vector<uint8_t> body)
{
    return DecodeHistoryRecord({seconds, 0, static_cast<uint8_t>(body.size())}, body);
}

std::vector<uint8_t> EventBody(uint8_t type, const TSerialNumber& sn, uint8_t flags)
{
    std::vector<uint8_t> b(16, 0);
    b[0] = type;
    std::memcpy(&b[1], &sn, 7);
    b[8] = 1;
    b[9] = flags;
    return b;
}

}  // namespace

// Each decoded row maps to one kind bit. Both restore kinds share HkRestore, and a flag value with
// no kind of its own gives HkOther. Setting 0x08 on top of 2 gives HkData, and so does an I/O
// signal record. A record that gives no row gets 0.
TEST(HistoryFilter, KindOfEachRow)
{
    struct Case {
        const char* Name;
        THistoryEntry Entry;
        uint32_t Kind;
    };
    const Case cases[] = {
        {"alarm", Decode(1, EventBody(HistEvent, Board, KindAlarm)), HkAlarm},
        {"tamper", Decode(1, EventBody(HistEvent, Board, KindTamper)), HkTamper},
        {"fault", Decode(1, EventBody(HistEvent, Board, KindFault)), HkFault},
        {"alarm restore", Decode(1, EventBody(HistEvent, Board, KindAlarmRestore)), HkRestore},
        {"fault restore", Decode(1, EventBody(HistEvent, Board, KindFaultRestore)), HkRestore},
        {"unknown kind", Decode(1, EventBody(HistEvent, Board, 7)), HkOther},
        {"data event", Decode(1, EventBody(HistEvent, Board, 0x08 | 2)), HkData},
        {"I/O signal", Decode(1, EventBody(HistIoSignal, Board, 0x0B)), HkData},
        {"power-on", Decode(1, {HistPowerOn}), HkNotice},
        {"weather", Decode(1, {HistWeather, 1, 0, 2}), HkWeather},
        {"no row", Decode(1, {0x77}), 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistoryKindOf(c.Entry), c.Kind) << c.Name;
}

// The three rows sit at 1000, 2000 and 3000 seconds. Their cells are the displayed texts that the
// text search looks through.
TEST(HistoryFilter, UnitKindTimeAndText)
{
    const THistoryEntry alarm = Decode(1000, EventBody(HistEvent, Board, KindAlarm));
    const THistoryEntry weather = Decode(2000, {HistWeather, 1, 0, 3});
    const THistoryEntry notice = Decode(3000, {HistPowerOn});
    const std::vector<std::string> alarmCells = {"01/01/1990 00-16-40:000", "Porta ingresso", "1", "Inizio allarme", "0"};
    const std::vector<std::string> weatherCells = {"t", "Controller: Evento di ATM", "", "Pioggia ", ""};
    const std::vector<std::string> noticeCells = {"t", "", "", "Power-on", ""};
    // Only unit 3 is known, and it belongs to Board. The weather row names unit 3.
    const TUnitSerialOf unitOf = [](int unit) -> std::optional<TSerialNumber> {
        return unit == 3 ? std::optional(Board) : std::nullopt;
    };
    // Builds a default filter and lets the lambda set one or more of its fields.
    auto filter = [](auto change) {
        THistoryFilter f;
        change(f);
        return f;
    };
    struct Case {
        const char* Name;
        THistoryFilter Filter;
        bool Alarm, Weather, Notice;
    };
    // Unit matches the alarm by its serial and the weather row through unitOf, while the notice
    // has no unit and fails. From and To both include their own second, so the row at 2000 passes
    // either. Text is matched in any cell regardless of case, and every field that is set must
    // hold.
    const Case cases[] = {
        {"no filter", THistoryFilter{}, true, true, true},
        {"the board", filter([](auto& f) { f.Unit = Board; }), true, true, false},
        {"another board", filter([](auto& f) { f.Unit = Other; }), false, false, false},
        {"alarms and notices", filter([](auto& f) { f.Kinds = HkAlarm | HkNotice; }), true, false, true},
        {"from 2000", filter([](auto& f) { f.From = HistoryRecordTime({2000, 0, 1}); }), false, true, true},
        {"up to 2000", filter([](auto& f) { f.To = HistoryRecordTime({2000, 0, 1}); }), true, true, false},
        {"text in any case", filter([](auto& f) { f.Text = "PORTA"; }), true, false, false},
        {"text in a description", filter([](auto& f) { f.Text = "pioggia"; }), false, true, false},
        {"text nowhere", filter([](auto& f) { f.Text = "cantina"; }), false, false, false},
        {"all at once", filter([](auto& f) {
             f.Unit = Board;
             f.Kinds = HkAlarm;
             f.From = HistoryRecordTime({0, 0, 1});
             f.Text = "ingresso";
         }),
         true, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesHistoryFilter(c.Filter, alarm, alarmCells, unitOf), c.Alarm) << c.Name;
        EXPECT_EQ(MatchesHistoryFilter(c.Filter, weather, weatherCells, unitOf), c.Weather) << c.Name;
        EXPECT_EQ(MatchesHistoryFilter(c.Filter, notice, noticeCells, unitOf), c.Notice) << c.Name;
    }
    THistoryFilter byUnit;
    byUnit.Unit = Board;
    // With no lookup passed, the weather row's unit cannot be tied to a serial, so a unit filter
    // refuses it.
    EXPECT_FALSE(MatchesHistoryFilter(byUnit, weather, weatherCells)) << "without the configuration a weather unit is unknown";
    // A record that decodes to no row never matches, even with nothing filtered.
    EXPECT_FALSE(MatchesHistoryFilter(THistoryFilter{}, Decode(1, {0x77}), {})) << "a record without a row";
    EXPECT_TRUE(THistoryFilter{}.IsEmpty());
}

// A field is quoted when it holds a comma, a double quote, CR or LF, or when it ends in a space.
// Quotes inside it are doubled. Non-ASCII letters and # leave it bare, and an empty field stays
// empty.
TEST(CsvExport, FieldsAreQuotedWhereTheyMustBe)
{
    struct Case {
        std::string In, Out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"Pioggia ", "\"Pioggia \""},
        {"caffè", "caffè"},
        {"4#Inizio allarme", "4#Inizio allarme"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CsvField(c.In), c.Out) << c.In;
    const std::vector<std::string> record = {"a", "b,c", ""};
    // Fields are joined by commas, so an empty last field leaves a trailing comma, and the record
    // ends in CR LF.
    EXPECT_EQ(CsvRecord(record), "a,\"b,c\",\r\n");
}

// Writes the titles and rows with WriteCsvFile and reads them back with Python's csv module. The
// test is skipped where python3 cannot import csv.
TEST(CsvExport, ReadBackByPythonsCsvModule)
{
    if (std::system("python3 -c 'import csv' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    TempFolder dir;
    const std::vector<std::string> titles = {"Data/ora", "Scheda", "Linea", "Tipo/Desc.", "L/V"};
    const std::vector<std::vector<std::string>> rows = {
        {"13/12/2026 04-30-15:250", "Porta, ingresso", "3", "Inizio allarme", "2"},
        {"13/12/2026 04-30-16:000", "Controller: Evento di ATM", "", "Pioggia ", ""},
        {"x", "nota \"speciale\"\r\nsu due righe", "N/A", "città", ""},
    };
    std::string error;
    ASSERT_TRUE(WriteCsvFile(dir.File("out.csv"), titles, rows, error)) << error;
    const std::string script = dir.File("read.py");
    // utf-8-sig also accepts a leading byte order mark. A CR LF inside a field is printed as <NL>,
    // so each record stays on one output line with its fields joined by |.
    std::ofstream(script) << "import csv, sys\n"
                             "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                             "    for row in csv.reader(f):\n"
                             "        print('|'.join(c.replace('\\r\\n', '<NL>') for c in row))\n";
    FILE* p = popen(("python3 " + script + " " + dir.File("out.csv")).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    // A nonzero status means the script failed, and its output is shown.
    ASSERT_EQ(pclose(p), 0) << out;
    // Commas, doubled quotes, the embedded line break, the trailing space and the accented letters
    // must all come back as written.
    EXPECT_EQ(out,
              "Data/ora|Scheda|Linea|Tipo/Desc.|L/V\n"
              "13/12/2026 04-30-15:250|Porta, ingresso|3|Inizio allarme|2\n"
              "13/12/2026 04-30-16:000|Controller: Evento di ATM||Pioggia |\n"
              "x|nota \"speciale\"<NL>su due righe|N/A|città|\n");
}
