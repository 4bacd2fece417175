// The history viewer's filter over the records of a file: rows decoded from
// arbitrary record bytes, a filter made from the input (kinds, time range,
// unit, free text), unit names from a controller made from the input too.
//
// - The time range holds every row.
// - The rows kept are exactly those every condition of the filter admits,
//   in file order, and the cached unit texts are those the rows have.
// - The unit list is sorted, without repeats, and each of its units keeps a row.
// - The CSV export reads back, field by field, as the rows' cells.
//
// Input: [kinds][flags][from:4][to:4][unit byte], names, text, unit text, records.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CsvWriter.h"
#include "DateTime.h"
#include "HistoryFilter.h"

namespace {

using namespace kiv;

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A controller whose units are named from the input; some have no name.
class TFuzzNames : public TLogUnitNames {
public:
    std::vector<std::string> Names;
    std::string UnitDisplayName(const TSerialNumber& serial) override
    {
        const size_t i = serial.Low % (Names.size() + 1);
        return i < Names.size() ? Names[i] : std::string();
    }
    TSerialNumber DeviceSerial(int index) override { return {static_cast<uint32_t>(index) * 7, 0, 0}; }
};

// The fields of an RFC 4180 text with CR LF record ends; false when it does not parse.
bool ParseCsv(std::string_view text, std::vector<std::vector<std::string>>& records)
{
    size_t i = 0;
    while (i < text.size()) {
        std::vector<std::string> fields;
        for (;;) {
            std::string field;
            if (i < text.size() && text[i] == '"') {
                for (++i;; ++i) {
                    if (i >= text.size())
                        return false;
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"')
                            ++i;
                        else
                            break;
                    }
                    field += text[i];
                }
                ++i;
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\r') {
                    if (text[i] == '"' || text[i] == '\n')
                        return false;
                    field += text[i++];
                }
            }
            fields.push_back(std::move(field));
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (text.substr(i, 2) != "\r\n")
                return false;
            i += 2;
            break;
        }
        records.push_back(std::move(fields));
    }
    return true;
}

std::string Guarded(const std::string& cell)
{
    const bool formula = !cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos;
    return formula ? "'" + cell : cell;
}

bool ContainsLower(std::string text, std::string part)
{
    for (auto* s : {&text, &part})
        for (char& c : *s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    return text.find(part) != std::string::npos;
}

// Takes a length-prefixed piece of the input.
std::string Piece(const uint8_t*& p, const uint8_t* end, size_t len)
{
    len = std::min<size_t>(len, end - p);
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 11)
        return 0;
    const uint8_t flags = data[1];
    const uint8_t* p = data + 11;
    const uint8_t* end = data + size;

    TFuzzNames fuzzNames;
    if (flags & 0x10)
        for (int i = 0; i < 4 && p < end; ++i) {
            const size_t len = *p++ % 12;
            fuzzNames.Names.push_back(Piece(p, end, len));
        }
    TLogUnitNames* names = (flags & 0x10) ? &fuzzNames : nullptr;

    THistoryFilter filter;
    filter.Kinds = data[0];
    if (flags & 1)
        filter.From = HistoryRecordTime({Le32(data + 2), 0, 0});
    if (flags & 2)
        filter.To = HistoryRecordTime({Le32(data + 6), 999, 0});
    filter.Text = Piece(p, end, (flags >> 5) & 7);
    const int unitMode = (flags >> 2) & 3;
    if (unitMode == 2)
        filter.Unit = Piece(p, end, data[10] % 24);

    const std::span<const uint8_t> records(p, end);
    const auto timeText = [](TDateTime t) {
        const TDateTimeParts d = DecodeDateTime(t);
        char text[64];
        std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d-%02d-%02d:%03d", d.Day, d.Month, d.Year, d.Hour,
                      d.Minute, d.Second, d.Millisecond);
        return std::string(text);
    };
    THistoryRowTexts texts(names, timeText);
    const std::vector<THistoryRow> rows = DecodeHistoryRows(records);
    for (size_t i = 0; i < rows.size(); ++i) {
        Require(rows[i].Entry.Kind != THistoryEntry::NoRow && rows[i].Offset < records.size());
        Require(i == 0 || rows[i].Offset > rows[i - 1].Offset);
    }

    // The time range the viewer offers holds every row, and its ends are rows' times.
    const auto range = HistoryTimeRange(rows);
    Require(range.has_value() == !rows.empty());
    if (range) {
        bool earliest = false, latest = false;
        for (const auto& row : rows) {
            Require(row.Entry.Time >= range->Earliest && row.Entry.Time <= range->Latest);
            earliest |= row.Entry.Time == range->Earliest;
            latest |= row.Entry.Time == range->Latest;
        }
        Require(earliest && latest);
    }

    const std::vector<std::string> units = HistoryUnits(rows, texts);
    for (size_t i = 0; i < units.size(); ++i)
        Require(!units[i].empty() && (i == 0 || units[i - 1] < units[i]));
    if (unitMode == 1 && !units.empty())
        filter.Unit = units[data[10] % units.size()];

    const std::vector<uint32_t> kept = FilterHistoryRows(rows, filter, texts);

    // Each row judged again, with texts made afresh.
    THistoryRowTexts fresh(names, timeText);
    TLogRow row;
    size_t next = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const THistoryEntry& e = rows[i].Entry;
        const std::string& unit = fresh.UnitText(e);
        Require(texts.UnitText(e) == unit);
        fresh.MakeRow(row, e);
        bool keep = (HistoryKindOf(e) & filter.Kinds) != 0;
        keep = keep && (!filter.From || e.Time >= *filter.From) && (!filter.To || e.Time <= *filter.To);
        keep = keep && (filter.Unit.empty() || unit == filter.Unit);
        keep = keep && (filter.Text.empty() || std::any_of(row.Cells.begin(), row.Cells.end(), [&](const auto& c) {
                            return ContainsLower(c, filter.Text);
                        }));
        for (const auto& cell : row.Cells)
            Require(ContainsNoCase(cell, filter.Text) == ContainsLower(cell, filter.Text));
        const bool wasKept = next < kept.size() && kept[next] == i;
        Require(keep == wasKept);
        next += wasKept;
    }
    Require(next == kept.size());
    if (filter.KeepsAll())
        Require(kept.size() == rows.size());
    if (unitMode == 1 && !filter.Unit.empty())
        Require(std::find(units.begin(), units.end(), filter.Unit) != units.end());

    // The export reads back as the rows' cells.
    const auto titleArray = LogColumnTitles();
    const std::vector<std::string> titles(titleArray.begin(), titleArray.end());
    const std::string csv = HistoryCsv(titles, rows, kept, texts);
    Require(csv.starts_with(Utf8Bom));
    std::vector<std::vector<std::string>> read;
    Require(ParseCsv(std::string_view(csv).substr(Utf8Bom.size()), read));
    Require(read.size() == kept.size() + 1);
    for (size_t c = 0; c < titles.size(); ++c)
        Require(read[0].size() == titles.size() && read[0][c] == Guarded(titles[c]));
    for (size_t k = 0; k < kept.size(); ++k) {
        fresh.MakeRow(row, rows[kept[k]].Entry);
        Require(read[k + 1].size() == row.Cells.size());
        for (size_t c = 0; c < row.Cells.size(); ++c)
            Require(read[k + 1][c] == Guarded(row.Cells[c]));
    }
    return 0;
}
