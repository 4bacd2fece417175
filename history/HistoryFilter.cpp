#include "HistoryFilter.h"

#include <algorithm>

namespace kiv {

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

uint32_t HistoryKindOf(const THistoryEntry& e)
{
    switch (e.Kind) {
    case THistoryEntry::NoRow:
        return 0;
    case THistoryEntry::TextRow:
        return HkNotice;
    case THistoryEntry::IoSignalRow:
        return HkData;
    case THistoryEntry::WeatherRow:
        return HkWeather;
    case THistoryEntry::EventRow:
        if (e.Event.DataEvent())
            return HkData;
        switch (e.Event.Kind()) {
        case KindAlarm:
            return HkAlarm;
        case KindTamper:
            return HkTamper;
        case KindFault:
            return HkFault;
        case KindAlarmRestore:
        case KindTamperRestore:
        case KindFaultRestore:
            return HkRestore;
        default:
            return HkOther;
        }
    }
    return 0;
}

bool ContainsText(std::string_view text, std::string_view needle)
{
    if (needle.empty())
        return true;
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [](char a, char b) { return Fold(a) == Fold(b); }) != text.end();
}

bool MatchesHistoryFilter(const THistoryFilter& f, const THistoryEntry& e, std::span<const std::string> cells,
                          const TUnitSerialOf& unitSerialOf)
{
    const uint32_t kind = HistoryKindOf(e);
    if (kind == 0 || !(f.Kinds & kind))
        return false;
    if ((f.From && e.Time < *f.From) || (f.To && e.Time > *f.To))
        return false;
    if (f.Unit) {
        std::optional<TSerialNumber> unit;
        if (e.Kind == THistoryEntry::EventRow || e.Kind == THistoryEntry::IoSignalRow)
            unit = e.Event.SerialNumber;
        else if (e.Kind == THistoryEntry::WeatherRow && unitSerialOf)
            unit = unitSerialOf(e.Change.Unit);
        if (!unit || !(*unit == *f.Unit))
            return false;
    }
    return f.Text.empty() ||
           std::any_of(cells.begin(), cells.end(), [&](const std::string& c) { return ContainsText(c, f.Text); });
}

}  // namespace kiv
