// The history viewer's rows before they reach the grid: every record of a
// file decoded once, a filter over them (unit, kind, time range, free text)
// and the shown texts of a row, built only when a filter or an export needs
// them. Plain functions over decoded records; the window only binds them.
#ifndef KIV_HISTORYFILTER_H
#define KIV_HISTORYFILTER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "EventLogRows.h"
#include "HistoryFile.h"
#include "HistoryRecord.h"

namespace kiv {

// One record of a file that makes a row.
struct THistoryRow {
    uint32_t Offset = 0;  // of its header in the file's records
    THistoryEntry Entry;
};

// The records that make a row, in file order; records of an unknown type or
// without a body are left out, as the grid leaves them out. Stops at a record
// that runs past the data.
std::vector<THistoryRow> DecodeHistoryRows(std::span<const uint8_t> records);

// Kinds a filter can keep, one bit each.
enum THistoryKind : uint32_t {
    HkAlarm = 1u << 0,       // alarm start and restore
    HkTamper = 1u << 1,      // tamper start and restore
    HkFault = 1u << 2,       // fault start and restore
    HkOtherEvent = 1u << 3,  // events of an unknown kind (??[0x..])
    HkIoSignal = 1u << 4,    // digital I/O signals
    HkNotice = 1u << 5,      // controller notices (power-on, log on/off...)
    HkWeather = 1u << 6,     // weather change messages
    HkAll = (1u << 7) - 1,
};
uint32_t HistoryKindOf(const THistoryEntry& entry);

struct THistoryFilter {
    std::string Unit;  // the unit as the unit column names it; empty: every unit
    uint32_t Kinds = HkAll;
    std::optional<TDateTime> From;  // inclusive
    std::optional<TDateTime> To;    // inclusive
    std::string Text;  // found in any shown cell, letter case ignored

    bool KeepsAll() const { return Unit.empty() && Kinds == HkAll && !From && !To && Text.empty(); }
};

// Shown texts of history rows, as the event log writes them. Unit texts are
// kept per unit, so a long file asks the controller once per unit.
class THistoryRowTexts {
public:
    using TTimeText = std::function<std::string(TDateTime)>;
    // names: the attached controller, or null.
    THistoryRowTexts(TLogUnitNames* names, TTimeText timeText);

    // The unit a row belongs to: the unit column of an event, the unit named
    // before ":" in a weather row; empty for controller notices and for
    // weather rows of an unnamed unit.
    const std::string& UnitText(const THistoryEntry& entry);
    // Every cell, as the grid shows it (description without its code).
    void MakeRow(TLogRow& row, const THistoryEntry& entry);

private:
    TLogUnitNames* Names;
    TTimeText TimeText;
    std::unordered_map<uint64_t, std::string> Units;
    std::string NoUnit;
};

// Case-insensitive for ASCII letters; other bytes compare as they are.
bool ContainsNoCase(std::string_view text, std::string_view part);

bool MatchesHistoryFilter(const THistoryEntry& entry, const THistoryFilter& filter, THistoryRowTexts& texts,
                          TLogRow& scratch);
// Indices into rows of those the filter keeps, in order.
std::vector<uint32_t> FilterHistoryRows(std::span<const THistoryRow> rows, const THistoryFilter& filter,
                                        THistoryRowTexts& texts);
// The CSV of the kept rows (indices into rows): the titles, then the shown
// cells of each row (RFC 4180, UTF-8 with its byte-order mark).
std::string HistoryCsv(std::span<const std::string> titles, std::span<const THistoryRow> rows,
                       std::span<const uint32_t> kept, THistoryRowTexts& texts);

// The units that appear in rows, sorted, without the empty one.
std::vector<std::string> HistoryUnits(std::span<const THistoryRow> rows, THistoryRowTexts& texts);

// The earliest and the latest time of the rows: where "Dal" and "Al" start.
// Not the first and last row's: the controller's clock may have been set
// back or forth while the history grew. None for no rows.
struct THistoryTimeRange {
    TDateTime Earliest = 0;
    TDateTime Latest = 0;
};
std::optional<THistoryTimeRange> HistoryTimeRange(std::span<const THistoryRow> rows);

// The viewer's information text: "Prelievo del", the download time, "Serial
// Number" and the controller's serial number, then the note on a line of its
// own. dateText writes a valid time in the user's formats; a download time
// that is not a valid time is shown as "?".
std::string KdlInfoText(const TKdlHeader& header, const std::function<std::string(TDateTime)>& dateText);

}  // namespace kiv

#endif
