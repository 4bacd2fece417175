/*
 * Turns a history file's records into filterable rows and into the texts that the viewer and the
 * CSV export show. DecodeHistoryRows decodes each record once into a THistoryRow that carries its
 * offset. HistoryKindOf maps an entry to one kind bit, and FilterHistoryRows tests rows against a
 * THistoryFilter, yielding indices into the row list. THistoryRowTexts builds cells on demand and
 * caches each unit's text, so that HistoryUnits, the unit filter and repeated lookups ask the
 * names source once per unit. HistoryCsv exports the kept rows.
 */
#include "HistoryFilter.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "CsvWriter.h"
#include "Orslocalize.h"

namespace kiv {

std::vector<THistoryRow> DecodeHistoryRows(std::span<const uint8_t> records)
{
    std::vector<THistoryRow> rows;
    // Most records are events of 23 bytes; a guess saves the regrowth.
    rows.reserve(records.size() / 23 + 1);
    THistoryReader reader(records);
    THistoryHeader header;
    std::span<const uint8_t> body;
    // The position is taken before each Next, so a row's offset is where its header starts.
    size_t offset = reader.Position();
    while (reader.Next(header, body)) {
        THistoryEntry entry = DecodeHistoryRecord(header, body);
        if (entry.Kind != THistoryEntry::NoRow)
            rows.push_back({static_cast<uint32_t>(offset), entry});
        offset = reader.Position();
    }
    return rows;
}

uint32_t HistoryKindOf(const THistoryEntry& entry)
{
    switch (entry.Kind) {
    case THistoryEntry::EventRow:
        // Data events count as other events whatever their kind; otherwise a start and its restore
        // share one bit.
        if (entry.Event.DataEvent())
            return HkOtherEvent;
        switch (entry.Event.Kind()) {
        case KindAlarmRestore:
        case KindAlarm: return HkAlarm;
        case KindTamperRestore:
        case KindTamper: return HkTamper;
        case KindFaultRestore:
        case KindFault: return HkFault;
        default: return HkOtherEvent;
        }
    case THistoryEntry::IoSignalRow: return HkIoSignal;
    case THistoryEntry::TextRow: return HkNotice;
    case THistoryEntry::WeatherRow: return HkWeather;
    case THistoryEntry::NoRow: break;
    }
    // NoRow gives 0, which no kind mask can match.
    return 0;
}

THistoryRowTexts::THistoryRowTexts(TLogUnitNames* names, TTimeText timeText)
    : Names(names), TimeText(std::move(timeText))
{
}

namespace {

uint64_t SerialKey(const TSerialNumber& sn)
{
    // The serial's bytes in a zeroed 64-bit word, used only as a cache key.
    uint64_t key = 0;
    std::memcpy(&key, &sn, sizeof sn);
    return key;
}

// Weather rows name their unit by number; kept apart from serial numbers by the top byte.
constexpr uint64_t UnitNumberKey = uint64_t(1) << 63;

}  // namespace

const std::string& THistoryRowTexts::UnitText(const THistoryEntry& entry)
{
    uint64_t key = 0;
    switch (entry.Kind) {
    case THistoryEntry::EventRow:
    case THistoryEntry::IoSignalRow: key = SerialKey(entry.Event.SerialNumber); break;
    case THistoryEntry::WeatherRow: key = UnitNumberKey | entry.Change.Unit; break;
    default: return NoUnit;
    }
    // The returned reference stays valid: inserting into an unordered_map never invalidates
    // references to its elements, and NoUnit is a member.
    auto found = Units.find(key);
    if (found != Units.end())
        return found->second;
    std::string text;
    // An unnamed weather unit gives an empty prefix, which stays empty.
    if (entry.Kind == THistoryEntry::WeatherRow) {
        text = ChangeUnitPrefix(entry.Change, Names);
        if (!text.empty())
            text.pop_back();  // the ":"
    } else {
        text = EventUnitText(entry.Event, Names);
    }
    return Units.emplace(key, std::move(text)).first->second;
}

void THistoryRowTexts::MakeRow(TLogRow& row, const THistoryEntry& entry)
{
    // The time text is built once and shared by every row kind.
    const std::string time = TimeText(entry.Time);
    switch (entry.Kind) {
    case THistoryEntry::TextRow: MakeTextRow(row, _(entry.Text).toStdString(), time); break;
    case THistoryEntry::EventRow: MakeEventRow(row, entry.Event, time, Names); break;
    case THistoryEntry::IoSignalRow: MakeIoSignalRow(row, entry.Event, time, Names); break;
    case THistoryEntry::WeatherRow: MakeChangeRow(row, entry.Change, time, Names); break;
    case THistoryEntry::NoRow: row.Clear(); break;
    }
}

bool ContainsNoCase(std::string_view text, std::string_view part)
{
    // Returned early because std::search over an empty text returns its end even for an empty
    // part, which the test below would read as not found.
    if (part.empty())
        return true;
    // Only A to Z are lowered, so "ALL" matches "Allarme", but other bytes must match exactly.
    const auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c); };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(static_cast<unsigned char>(a)) ==
                                                    lower(static_cast<unsigned char>(b)); }) != text.end();
}

bool MatchesHistoryFilter(const THistoryEntry& entry, const THistoryFilter& filter, THistoryRowTexts& texts,
                          TLogRow& scratch)
{
    // The cheap tests come first: the kind bit, then the time bounds, then the cached unit. The
    // cells are built only when free text must be searched.
    if (!(HistoryKindOf(entry) & filter.Kinds))
        return false;
    if (filter.From && entry.Time < *filter.From)
        return false;
    if (filter.To && entry.Time > *filter.To)
        return false;
    if (!filter.Unit.empty() && texts.UnitText(entry) != filter.Unit)
        return false;
    if (filter.Text.empty())
        return true;
    texts.MakeRow(scratch, entry);
    return std::any_of(scratch.Cells.begin(), scratch.Cells.end(),
                       [&](const std::string& cell) { return ContainsNoCase(cell, filter.Text); });
}

std::vector<uint32_t> FilterHistoryRows(std::span<const THistoryRow> rows, const THistoryFilter& filter,
                                        THistoryRowTexts& texts)
{
    std::vector<uint32_t> kept;
    // When the filter keeps everything, no row is tested and no text is built; otherwise a quarter
    // of the rows is a capacity guess.
    kept.reserve(filter.KeepsAll() ? rows.size() : rows.size() / 4);
    TLogRow scratch;
    for (size_t i = 0; i < rows.size(); ++i)
        if (filter.KeepsAll() || MatchesHistoryFilter(rows[i].Entry, filter, texts, scratch))
            kept.push_back(static_cast<uint32_t>(i));
    return kept;
}

std::string HistoryCsv(std::span<const std::string> titles, std::span<const THistoryRow> rows,
                       std::span<const uint32_t> kept, THistoryRowTexts& texts)
{
    // The byte-order mark comes first, then about 80 bytes a line are reserved for the titles and
    // each kept row.
    std::string out(Utf8Bom);
    out.reserve(out.size() + 80 * (kept.size() + 1));
    AppendCsvRecord(out, titles);
    TLogRow row;
    for (uint32_t i : kept) {
        texts.MakeRow(row, rows[i].Entry);
        AppendCsvRecord(out, row.Cells);
    }
    return out;
}

std::vector<std::string> HistoryUnits(std::span<const THistoryRow> rows, THistoryRowTexts& texts)
{
    // A set both sorts the names and drops the repeats of a unit seen in many rows.
    std::set<std::string> units;
    for (const THistoryRow& row : rows) {
        const std::string& unit = texts.UnitText(row.Entry);
        if (!unit.empty())
            units.insert(unit);
    }
    return {units.begin(), units.end()};
}

std::optional<THistoryTimeRange> HistoryTimeRange(std::span<const THistoryRow> rows)
{
    if (rows.empty())
        return std::nullopt;
    THistoryTimeRange range{rows.front().Entry.Time, rows.front().Entry.Time};
    for (const THistoryRow& row : rows) {
        range.Earliest = std::min(range.Earliest, row.Entry.Time);
        range.Latest = std::max(range.Latest, row.Entry.Time);
    }
    return range;
}

std::string KdlInfoText(const TKdlHeader& header, const std::function<std::string(TDateTime)>& dateText)
{
    // An invalid download time shows "?" without calling dateText.
    const std::string when = IsValidDateTime(header.DownloadTime) ? dateText(header.DownloadTime) : "?";
    return _("Prelievo del").toStdString() + " " + when + " " + _("Serial Number").toStdString() + " " +
           FormatSerialNumber(header.Serial) + "\n" + header.Note;
}

}  // namespace kiv
