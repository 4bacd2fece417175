/*
 * Compares two controller configurations and describes their differences in translated text.
 * ListConfigChanges wraps each configuration in a TSide and matches devices by serial number and
 * in-use relay entries by owner and relay address through TMatcher. It emits header, device and
 * output items, and matched entries with equal fields produce none. When no item results but the
 * bytes sent still differ, a single OtherBytes item records that. ChangeListLines turns the items
 * into indented lines and cuts them at item boundaries, and the three Description functions reuse
 * the same wording for single entries.
 */
#include "ChangeList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "FieldText.h"
#include "TBoardsInfoFile.h"
#include "TextMark.h"

namespace kiv {

namespace {

// One configuration as the comparison reads it.
struct TSide {
    const TNetConfig& Cfg;
    // Number of used device entries. Unit codes below it are indices into Cfg.Devices.
    int Devices;
    const TBoardsInfoFile& Boards;
    // All members are references, so a TSide must not outlive the configuration, catalogue and
    // translator it was built from.
    const TTranslate& Tr;
};

std::string Quote(const std::string& s) { return "\"" + s + "\""; }
std::string YesNo(bool b, const TTranslate& tr) { return b ? tr(N_("sì")) : tr(N_("no")); }

std::string Hex(uint32_t v, int digits)
{
    char buf[16];
    // "%0*X" takes digits as a zero-padded width: Hex(0x1A, 8) gives "0x0000001A".
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

std::string ControllerLabel(const TSide& s)
{
    const std::string name = FieldToUtf8(s.Cfg.Name, sizeof s.Cfg.Name);
    return name.empty() ? s.Tr(N_("Controller")) : name;
}

// A unit named by an owner or source code of the relay table.
std::string UnitLabel(const TSide& s, uint8_t code)
{
    // Codes below the used-device count name devices. UnitController and UnitMap have fixed names,
    // and any other code is shown by its number.
    if (code < s.Devices)
        return DeviceLabel(s.Cfg.Devices[code], s.Boards);
    if (code == UnitController)
        return ControllerLabel(s);
    if (code == UnitMap)
        return s.Tr(N_("Kiv-Map"));
    return FillArgs(s.Tr(N_("unità %1")), {std::to_string(code)});
}

// The same unit in both configurations gives the same key, wherever its entry lies.
std::string UnitKey(const TSide& s, uint8_t code)
{
    // A device that moved from one table entry to another has the same serial number, and so the
    // same key, on both sides.
    if (code < s.Devices)
        return FormatSerialNumber(s.Cfg.Devices[code].SerialNumber);
    if (code == UnitController)
        return "C";
    if (code == UnitMap)
        return "M";
    return "#" + std::to_string(code);
}

std::string AddressText(const TRelayEntry& r)
{
    char buf[24];
    // A non-zero board prints as "[board:relay]" with the relay index counted from one. Board 3
    // with index 0 gives "[03:01]", and board 0 gives "[--:01]".
    if (r.ReleBoard())
        std::snprintf(buf, sizeof buf, "[%02d:%02d]", r.ReleBoard(), r.ReleIndex() + 1);
    else
        std::snprintf(buf, sizeof buf, "[--:%02d]", r.ReleIndex() + 1);
    return buf;
}

std::string OutputSubject(const TSide& s, const TRelayEntry& r)
{
    return AddressText(r) + " " + UnitLabel(s, r.Board) + " - " + Quote(FieldToUtf8(r.Name, sizeof r.Name));
}

// Two outputs with the same owner key and relay address match, whatever their index in the relay
// table.
std::string OutputKey(const TSide& s, const TRelayEntry& r) { return UnitKey(s, r.Board) + "/" + std::to_string(r.Address()); }

std::string KindName(uint8_t kind, const TTranslate& tr)
{
    switch (kind) {
    case KindAlarm: return tr(N_("allarme"));
    case KindTamper: return tr(N_("manomissione"));
    case KindFault: return tr(N_("guasto"));
    default: return FillArgs(tr(N_("tipo %1")), {std::to_string(kind)});
    }
}

std::string InputsText(uint16_t inputs, uint16_t states)
{
    std::string out;
    // Lists each set bit of inputs as a one-based input number, with NO when the same bit of
    // states is set and NC otherwise. inputs 0b101 and states 0b001 give "1 NO, 3 NC".
    for (int bit = 0; bit < 16; ++bit) {
        if (!(inputs & (1u << bit)))
            continue;
        if (!out.empty())
            out += ", ";
        out += std::to_string(bit + 1) + ((states & (1u << bit)) ? " NO" : " NC");
    }
    return out.empty() ? "-" : out;
}

std::string SignalText(const TSide& s, const TSignalSlot& slot)
{
    const std::string source = UnitLabel(s, slot.Source);
    // I/O signals show the source and its inputs, and add the kind only when it differs from
    // SigKindInputs. Other signals show line, kind and level.
    if (slot.IsIoSignal()) {
        std::string text = FillArgs(s.Tr(N_("%1, ingressi: %2")), {source, InputsText(slot.InputMask, slot.StateMask)});
        if (slot.Kind() != SigKindInputs)
            text += " (" + KindName(slot.Kind(), s.Tr) + ")";
        return text;
    }
    return FillArgs(s.Tr(N_("%1, linea %2, %3, livello %4")),
                    {source, std::to_string(slot.Line), KindName(slot.Kind(), s.Tr), std::to_string(slot.Level())});
}

std::string SignalKey(const TSide& s, const TSignalSlot& slot)
{
    // Slots with equal keys count as the same signal. The source is keyed through UnitKey, so a
    // source device that moved in the table still matches.
    return UnitKey(s, slot.Source) + "/" + std::to_string(slot.Line) + "/" + std::to_string(slot.SigFlags) + "/" +
           std::to_string(slot.InputMask) + "/" + std::to_string(slot.StateMask);
}

// Weather routing of device i in the words of the ATM page.
std::string AtmText(const TSide& s, int i)
{
    // AtmNone means no routing and the device's own index means it generates events. Another used
    // device's index means it receives from that device, and any other value is shown raw.
    const uint8_t e = s.Cfg.Devices[i].Extra;
    if (e == AtmNone)
        return s.Tr(N_("nessuno"));
    if (e == i)
        return s.Tr(N_("genera eventi"));
    if (e < s.Devices)
        return FillArgs(s.Tr(N_("riceve da %1")), {DeviceLabel(s.Cfg.Devices[e], s.Boards)});
    return std::to_string(e);
}

void AddValue(std::vector<TFieldChange>& fields, const std::string& field, const std::string& from, const std::string& to)
{
    // Only differing pairs are recorded. Both sides go through the same formatting, so equal
    // values compare equal as text.
    if (from != to)
        fields.push_back({TFieldChange::Value, field, from, to});
}

std::vector<TFieldChange> HeaderFields(const TSide& a, const TSide& b)
{
    const TTranslate& tr = b.Tr;
    std::vector<TFieldChange> f;
    AddValue(f, tr(N_("nome")), Quote(FieldToUtf8(a.Cfg.Name, sizeof a.Cfg.Name)),
             Quote(FieldToUtf8(b.Cfg.Name, sizeof b.Cfg.Name)));
    AddValue(f, tr(N_("numero di telefono")), Quote(FieldToUtf8(a.Cfg.Phone, sizeof a.Cfg.Phone)),
             Quote(FieldToUtf8(b.Cfg.Phone, sizeof b.Cfg.Phone)));
    AddValue(f, tr(N_("squilli")), std::to_string(a.Cfg.Rings), std::to_string(b.Cfg.Rings));
    AddValue(f, tr(N_("il modem può chiamare")), YesNo(a.Cfg.Flags & TNetConfig::ModemCanCall, tr),
             YesNo(b.Cfg.Flags & TNetConfig::ModemCanCall, tr));
    AddValue(f, tr(N_("il modem può rispondere")), YesNo(a.Cfg.Flags & TNetConfig::ModemCanAnswer, tr),
             YesNo(b.Cfg.Flags & TNetConfig::ModemCanAnswer, tr));
    const uint32_t modemBits = TNetConfig::ModemCanCall | TNetConfig::ModemCanAnswer;
    // All flag bits except the two modem bits are compared as one hex word, so a change in any of
    // them shows as a single line.
    AddValue(f, tr(N_("altri flag")), Hex(a.Cfg.Flags & ~modemBits, 8), Hex(b.Cfg.Flags & ~modemBits, 8));
    AddValue(f, "Pulse", std::to_string(a.Cfg.Pulse), std::to_string(b.Cfg.Pulse));
    // The password's value is never shown.
    if (PasswordText(a.Cfg) != PasswordText(b.Cfg))
        f.push_back({TFieldChange::Flag, tr(N_("password cambiata")), {}, {}});
    return f;
}

std::vector<TFieldChange> DeviceFields(const TSide& a, int i, const TSide& b, int j, int entryBytes)
{
    const TTranslate& tr = b.Tr;
    const TDeviceEntry& x = a.Cfg.Devices[i];
    const TDeviceEntry& y = b.Cfg.Devices[j];
    std::vector<TFieldChange> f;
    // The type is shown by its catalogue name with the numeric code in parentheses.
    if (x.BoardType != y.BoardType)
        f.push_back({TFieldChange::Value, tr(N_("tipo")),
                     TypeNameText(x.BoardType, a.Boards) + " (" + std::to_string(x.BoardType) + ")",
                     TypeNameText(y.BoardType, b.Boards) + " (" + std::to_string(y.BoardType) + ")"});
    AddValue(f, tr(N_("nome")), Quote(FieldToUtf8(x.Name, sizeof x.Name)), Quote(FieldToUtf8(y.Name, sizeof y.Name)));
    // Extra and Options are compared only when the entry size sent at this firmware reaches past
    // their offsets. Shorter entries do not carry them, so a difference there changes nothing that
    // is written.
    if (entryBytes > static_cast<int>(offsetof(TDeviceEntry, Extra)))
        AddValue(f, "ATM", AtmText(a, i), AtmText(b, j));
    if (entryBytes > static_cast<int>(offsetof(TDeviceEntry, Options))) {
        AddValue(f, tr(N_("disabilitato")), YesNo(x.Disabled(), tr), YesNo(y.Disabled(), tr));
        // Options without the disabled bit, shown as two hex digits.
        const uint8_t other = static_cast<uint8_t>(~TDeviceEntry::OptDisabled);
        AddValue(f, tr(N_("altre opzioni")), Hex(x.Options & other, 2), Hex(y.Options & other, 2));
    }
    return f;
}

// Signals compared as lists without order: what one output lost and gained.
void SignalChanges(const TSide& a, const TRelayEntry& x, const TSide& b, const TRelayEntry& y,
                   std::vector<TFieldChange>& f)
{
    // Multimaps allow the same signal to appear twice on one output. Each occurrence must then be
    // matched once.
    std::multimap<std::string, const TSignalSlot*> before, after;
    for (const TSignalSlot& s : x.Signals)
        if (!s.IsFree())
            before.emplace(SignalKey(a, s), &s);
    for (const TSignalSlot& s : y.Signals)
        if (!s.IsFree())
            after.emplace(SignalKey(b, s), &s);
    // Each old signal consumes one equal new signal, and unmatched old ones are removals. With old
    // {A, A, B} and new {A, C}, one A pairs, A and B are reported removed, and the second loop
    // reports C added.
    for (const TSignalSlot& s : x.Signals) {
        if (s.IsFree())
            continue;
        auto it = after.find(SignalKey(a, s));
        if (it != after.end())
            after.erase(it);
        else
            f.push_back({TFieldChange::Removed, b.Tr(N_("segnalazione")), SignalText(a, s), {}});
    }
    for (const TSignalSlot& s : y.Signals) {
        if (s.IsFree())
            continue;
        auto it = before.find(SignalKey(b, s));
        if (it != before.end())
            before.erase(it);
        else
            f.push_back({TFieldChange::Added, b.Tr(N_("segnalazione")), {}, SignalText(b, s)});
    }
}

std::vector<TFieldChange> OutputFields(const TSide& a, const TRelayEntry& x, const TSide& b, const TRelayEntry& y)
{
    const TTranslate& tr = b.Tr;
    std::vector<TFieldChange> f;
    AddValue(f, tr(N_("nome")), Quote(FieldToUtf8(x.Name, sizeof x.Name)), Quote(FieldToUtf8(y.Name, sizeof y.Name)));
    AddValue(f, tr(N_("polarità invertita")), YesNo(x.Polarity(), tr), YesNo(y.Polarity(), tr));
    AddValue(f, tr(N_("temporizzata")), YesNo(x.Timed(), tr), YesNo(y.Timed(), tr));
    AddValue(f, tr(N_("tempo (s)")), std::to_string(x.Time), std::to_string(y.Time));
    SignalChanges(a, x, b, y, f);
    return f;
}

// Indices of entries by key, each taken once, in table order.
class TMatcher {
public:
    void Add(const std::string& key, int index) { Free[key].push_back(index); }
    // Returns the earliest untaken index for key and marks it taken, or -1 when none is left.
    // Duplicate keys pair in table order: old entries 2 and 5 with key K pair with the first and
    // second new entry keyed K.
    int Take(const std::string& key)
    {
        auto it = Free.find(key);
        if (it == Free.end() || it->second.empty())
            return -1;
        const int index = it->second.front();
        it->second.erase(it->second.begin());
        Taken.push_back(index);
        return index;
    }
    // Linear search over the taken indices.
    bool WasTaken(int index) const { return std::find(Taken.begin(), Taken.end(), index) != Taken.end(); }

private:
    std::map<std::string, std::vector<int>> Free;
    std::vector<int> Taken;
};

bool WrittenBytesDiffer(const TNetConfig& a, const TNetConfig& b, int entryBytes, int relays)
{
    // Compares the header, the first entryBytes of each of the MaxDevices slots whether used or
    // not, and the first relays relay entries. Unused slots, reserved bytes and order therefore
    // count here.
    if (std::memcmp(&a, &b, NetConfigHeaderSize) != 0)
        return true;
    for (int i = 0; i < MaxDevices; ++i)
        if (std::memcmp(&a.Devices[i], &b.Devices[i], static_cast<size_t>(entryBytes)) != 0)
            return true;
    return std::memcmp(a.Relays, b.Relays, static_cast<size_t>(relays) * sizeof(TRelayEntry)) != 0;
}

}  // namespace

std::vector<TChangeItem> ListConfigChanges(const TNetConfig& current, const TNetConfig& next, FirmwareVersion version,
                                           const TBoardsInfoFile& boards, const TTranslate& tr)
{
    const TSide a{current, UsedDeviceCount(current), boards, tr};
    const TSide b{next, UsedDeviceCount(next), boards, tr};
    // Version 0 compares whole device entries and all MaxRelays relay entries.
    const int entryBytes = version ? DeviceEntrySize(version) : static_cast<int>(sizeof(TDeviceEntry));
    const int relays = version ? RelayCount(version) : MaxRelays;
    std::vector<TChangeItem> items;

    if (auto fields = HeaderFields(a, b); !fields.empty())
        items.push_back({TChangeKind::Header, -1, ControllerLabel(b), std::move(fields)});

    TMatcher devices;
    for (int i = 0; i < a.Devices; ++i)
        devices.Add(FormatSerialNumber(current.Devices[i].SerialNumber), i);
    for (int j = 0; j < b.Devices; ++j) {
        // Each new device takes the first unmatched old device with its serial number. A new
        // device with no such match is an addition, reported with its new index.
        const int i = devices.Take(FormatSerialNumber(next.Devices[j].SerialNumber));
        if (i < 0) {
            items.push_back({TChangeKind::DeviceAdded, j, DeviceLabel(next.Devices[j], boards), {}});
        } else if (auto fields = DeviceFields(a, i, b, j, entryBytes); !fields.empty()) {
            items.push_back({TChangeKind::DeviceChanged, j, DeviceLabel(next.Devices[j], boards), std::move(fields)});
        }
    }
    // Old devices never taken are removals, reported with their old index and label.
    for (int i = 0; i < a.Devices; ++i)
        if (!devices.WasTaken(i))
            items.push_back({TChangeKind::DeviceRemoved, i, DeviceLabel(current.Devices[i], boards), {}});

    TMatcher outputs;
    // Only in-use relay entries take part, so free entries are never reported as added or removed.
    for (int k = 0; k < relays; ++k)
        if (!current.Relays[k].IsFree())
            outputs.Add(OutputKey(a, current.Relays[k]), k);
    for (int k = 0; k < relays; ++k) {
        const TRelayEntry& y = next.Relays[k];
        if (y.IsFree())
            continue;
        const int was = outputs.Take(OutputKey(b, y));
        if (was < 0) {
            std::vector<TFieldChange> fields;
            // A new output lists every signal it holds as added, so the item shows its full
            // content.
            for (const TSignalSlot& s : y.Signals)
                if (!s.IsFree())
                    fields.push_back({TFieldChange::Added, tr(N_("segnalazione")), {}, SignalText(b, s)});
            items.push_back({TChangeKind::OutputAdded, k, OutputSubject(b, y), std::move(fields)});
        } else if (auto fields = OutputFields(a, current.Relays[was], b, y); !fields.empty()) {
            items.push_back({TChangeKind::OutputChanged, k, OutputSubject(b, y), std::move(fields)});
        }
    }
    for (int k = 0; k < relays; ++k)
        if (!current.Relays[k].IsFree() && !outputs.WasTaken(k))
            items.push_back({TChangeKind::OutputRemoved, k, OutputSubject(a, current.Relays[k]), {}});

    // OtherBytes appears only when no other item does. It covers reordering, reserved bytes and
    // fields that are not compared one by one.
    if (items.empty() && WrittenBytesDiffer(current, next, entryBytes, relays))
        items.push_back({TChangeKind::OtherBytes, -1, {}, {}});
    return items;
}

std::vector<std::string> ChangeListLines(const std::vector<TChangeItem>& items, const TTranslate& tr, size_t maxLines)
{
    if (items.empty())
        return {tr(N_("Nessuna modifica"))};
    std::vector<std::string> all;
    // Records the item each line came from, so the cut below can find item boundaries.
    std::vector<size_t> itemOfLine;
    for (size_t n = 0; n < items.size(); ++n) {
        const TChangeItem& item = items[n];
        const char* title = nullptr;
        switch (item.Kind) {
        case TChangeKind::Header: title = N_("Impostazioni del controller modificate: %1"); break;
        case TChangeKind::DeviceAdded: title = N_("Dispositivo aggiunto: %1"); break;
        case TChangeKind::DeviceRemoved: title = N_("Dispositivo rimosso: %1"); break;
        case TChangeKind::DeviceChanged: title = N_("Dispositivo modificato: %1"); break;
        case TChangeKind::OutputAdded: title = N_("Uscita aggiunta: %1"); break;
        case TChangeKind::OutputRemoved: title = N_("Uscita rimossa: %1"); break;
        case TChangeKind::OutputChanged: title = N_("Uscita modificata: %1"); break;
        case TChangeKind::OtherBytes: title = N_("Altri byte della configurazione cambiati (ordine o campi riservati)"); break;
        }
        all.push_back(FillArgs(tr(title), {item.Subject}));
        itemOfLine.push_back(n);
        for (const TFieldChange& f : item.Fields) {
            switch (f.Style) {
            case TFieldChange::Value: all.push_back("  " + f.Field + ": " + f.Old + " -> " + f.New); break;
            case TFieldChange::Added: all.push_back("  + " + f.Field + ": " + f.New); break;
            case TFieldChange::Removed: all.push_back("  - " + f.Field + ": " + f.Old); break;
            case TFieldChange::Flag: all.push_back("  " + f.Field); break;
            }
            itemOfLine.push_back(n);
        }
    }
    // maxLines 0 means no limit.
    if (maxLines == 0 || all.size() <= maxLines)
        return all;
    // Cut before the item whose lines would pass the limit, so no item is shown
    // half (unless the first one alone is longer).
    maxLines = std::max<size_t>(maxLines, 2);
    // One line is left for the summary. With maxLines 5 and items of 2, 2 and 3 lines, keep starts
    // at 4. That line begins item 2, so keep stays 4, two items are shown, and the summary reports
    // 1 more change.
    size_t keep = maxLines - 1;
    while (keep > 0 && itemOfLine[keep] == itemOfLine[keep - 1])
        --keep;
    // The first item alone passes the limit: it is cut mid-item and counted as shown.
    if (keep == 0)
        keep = maxLines - 1;
    const size_t shownItems = itemOfLine[keep - 1] + 1;
    all.resize(keep);
    all.push_back(FillArgs(tr(N_("... e altre %1 modifiche")), {std::to_string(items.size() - shownItems)}));
    return all;
}

std::string OutputDescription(const TNetConfig& cfg, const TRelayEntry& relay, const TBoardsInfoFile& boards,
                              const TTranslate& tr)
{
    // Each Description function builds a TSide for one configuration, so its wording matches the
    // change list.
    return OutputSubject(TSide{cfg, UsedDeviceCount(cfg), boards, tr}, relay);
}

std::string SignalDescription(const TNetConfig& cfg, const TSignalSlot& slot, const TBoardsInfoFile& boards,
                              const TTranslate& tr)
{
    return SignalText(TSide{cfg, UsedDeviceCount(cfg), boards, tr}, slot);
}

std::string WeatherDescription(const TNetConfig& cfg, int device, const TBoardsInfoFile& boards, const TTranslate& tr)
{
    return AtmText(TSide{cfg, UsedDeviceCount(cfg), boards, tr}, device);
}

}  // namespace kiv
