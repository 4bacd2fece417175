// The history viewer's filter: by unit, kind of row, time range and free
// text, over decoded history records and the texts their rows show.
#ifndef KIV_HISTORYFILTER_H
#define KIV_HISTORYFILTER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "HistoryRecord.h"

namespace kiv {

// Kinds of rows, as bits of THistoryFilter::Kinds.
enum THistoryKind : uint32_t {
    HkAlarm = 1u << 0,    // alarm start
    HkTamper = 1u << 1,   // tamper start
    HkFault = 1u << 2,    // fault start
    HkRestore = 1u << 3,  // alarm, tamper or fault restore
    HkData = 1u << 4,     // I/O signals and data events
    HkNotice = 1u << 5,   // the controller's notices (power-on, configuration changed, ...)
    HkWeather = 1u << 6,  // weather changes
    HkOther = 1u << 7,    // events of an unknown kind
    HkAll = (1u << 8) - 1,
};

// The kind of a record's row; 0 for a record without a row.
uint32_t HistoryKindOf(const THistoryEntry& entry);

// Serial number of a unit number (0 the controller, k device entry k-1),
// when the viewer knows the configuration.
using TUnitSerialOf = std::function<std::optional<TSerialNumber>(int unit)>;

struct THistoryFilter {
    std::optional<TSerialNumber> Unit;  // rows of this unit only
    uint32_t Kinds = HkAll;
    std::optional<TDateTime> From;      // inclusive
    std::optional<TDateTime> To;        // inclusive
    std::string Text;                   // in any shown cell, letters A-Z in either case

    bool IsEmpty() const { return !Unit && Kinds == HkAll && !From && !To && Text.empty(); }
};

// Whether the row of a record passes. cells: the texts its row shows
// (colour codes left out). A weather row names its unit by number: it
// matches a unit filter only through unitSerialOf.
bool MatchesHistoryFilter(const THistoryFilter& filter, const THistoryEntry& entry,
                          std::span<const std::string> cells, const TUnitSerialOf& unitSerialOf = {});

// Case-insensitive (A-Z only) search of needle in text; an empty needle is found.
bool ContainsText(std::string_view text, std::string_view needle);

}  // namespace kiv

#endif
