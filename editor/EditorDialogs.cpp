/*
 * Turns device, relay and signal records into dialog values and back again. Each dialog has a
 * function that fills the values from a record and another that writes them back after validation.
 * The board and relay result functions work on a copy and leave the record unchanged on refusal.
 * Opening an alarm or I/O signal dialog already changes the record's flags.
 */
#include "EditorDialogs.h"

#include <algorithm>

#include "FieldText.h"
#include "TBoardsInfoFile.h"
#include "TextOrder.h"

namespace kiv {

// ---------------------------------------------------------------- board dialog

std::vector<TPartNumberItem> PartNumberItems(const TEditorEnv& env)
{
    std::vector<TPartNumberItem> items;
    const auto& boards = env.Catalogue();
    // Codes are walked upward from 0 until the first one the catalogue lacks, so the list is in
    // ascending code order, which the upper_bound below relies on.
    for (int code = 0; boards.Contains(code); ++code)
        if (boards.IsUserSelectable(code))
            items.push_back({code, CodePageToUtf8(boards.TypeName(code))});
    return items;
}

TBoardDialogValues BoardDialogValues(const TEditorEnv& env, const TDeviceEntry& entry)
{
    TBoardDialogValues values;
    values.PartNumbers = PartNumberItems(env);
    auto& items = values.PartNumbers;
    auto it = std::find_if(items.begin(), items.end(), [&](const TPartNumberItem& i) { return i.Code == entry.BoardType; });
    // The board's own type is inserted at its code position when the user may not pick it. With an
    // empty list nothing is inserted, and Selected becomes -1.
    if (it == items.end() && !items.empty()) {
        // A type the user may not pick for a new board (out of production, say)
        // still stays the board's type.
        const TPartNumberItem own{entry.BoardType, CodePageToUtf8(env.Catalogue().TypeName(entry.BoardType))};
        it = items.insert(std::upper_bound(items.begin(), items.end(), own,
                                           [](const TPartNumberItem& a, const TPartNumberItem& b) { return a.Code < b.Code; }),
                          own);
    }
    values.Selected = it == items.end() ? -1 : static_cast<int>(it - items.begin());
    values.Name = FieldToUtf8(entry.Name, sizeof entry.Name);
    values.Serial = FormatSerialNumber(entry.SerialNumber);
    values.Disabled = entry.Disabled();
    return values;
}

bool SerialTextValid(std::string_view text)
{
    TSerialNumber sn{};
    return ParseSerialNumber(text, sn);
}

std::optional<TDeviceEntry> BoardDialogResult(const TDeviceEntry& entry, const TBoardDialogValues& values)
{
    TSerialNumber sn{};
    // Returns nothing for an unparsable serial or a selection outside the list. Otherwise every
    // other field of the entry is kept, and only the disabled bit of Options changes.
    if (!ParseSerialNumber(values.Serial, sn))
        return std::nullopt;
    if (values.Selected < 0 || values.Selected >= static_cast<int>(values.PartNumbers.size()))
        return std::nullopt;
    TDeviceEntry result = entry;
    CopyToField(values.Name, result.Name);
    if (values.Disabled)
        result.Options |= TDeviceEntry::OptDisabled;
    else
        result.Options &= uint8_t(~TDeviceEntry::OptDisabled);
    result.BoardType = uint8_t(values.PartNumbers[static_cast<size_t>(values.Selected)].Code);
    result.SerialNumber = sn;
    return result;
}

// ---------------------------------------------------------------- board selection

std::vector<TSelectItem> SelectBoardItems(const TNetConfig& cfg, const TEditorEnv& env, int mask)
{
    std::vector<TSelectItem> items;
    const auto& boards = env.Catalogue();
    // The controller, the devices in use and the map are each offered only when their board type
    // qualifies under the mask. The natural sort can place the controller and the map anywhere in
    // the list.
    if (boards.BoardQualifies(ControllerBoardType, mask))
        items.push_back({env.Tr(TextController), SelectController});
    const int used = UsedDeviceCount(cfg);
    for (int i = 0; i < used; ++i)
        if (boards.BoardQualifies(cfg.Devices[i].BoardType, mask))
            items.push_back({DeviceText(env, cfg.Devices[i]), i});
    if (boards.BoardQualifies(MapUnitBoardCode, mask))
        items.push_back({env.Tr(TextKivMap), SelectMap});
    std::stable_sort(items.begin(), items.end(),
                     [](const TSelectItem& a, const TSelectItem& b) { return NaturalLess(a.Text, b.Text); });
    return items;
}

// ---------------------------------------------------------------- relay dialog

namespace {

// The expansion spin box offers 0..16; a board with fewer expansions offers its own count.
int BoardMaxOf(TRelayLimits limits) { return std::clamp(limits.Expansions, 0, 16); }

}  // namespace

void RelayDialogBoardChanged(TRelayDialogValues& values, TRelayLimits limits)
{
    const int own = std::clamp(limits.OwnRelays, 0, 16);
    // Board 0 means the unit's own relays; any expansion offers 8. A board with no own relays is
    // moved to expansion 1. ReleEnabled is set only for an expansion and never cleared here.
    if (values.Board != 0) {
        values.ReleMax = 8;
        values.ReleEnabled = true;
    } else {
        values.ReleMax = own;
        if (own == 0) {
            values.Board = 1;
            values.ReleMax = 8;
        }
    }
    // For example, 4 own relays on board 0 and Rele 7 give ReleMax 4, so Rele becomes 4 when
    // ReleMin is below that.
    values.Rele = std::clamp(values.Rele, values.ReleMin, std::max(values.ReleMin, values.ReleMax));
}

std::optional<TRelayDialogValues> RelayDialogValues(const TRelayRecord& relay, TRelayLimits limits)
{
    const int own = std::clamp(limits.OwnRelays, 0, 16);
    const int expansions = BoardMaxOf(limits);
    // Returns nothing when the unit has neither own relays nor expansions. ReleIndex is 0-based,
    // while the dialog's Rele counts from 1.
    if (own == 0 && expansions == 0)
        return std::nullopt;
    TRelayDialogValues values;
    values.Inverted = relay.Polarity;
    values.Name = NameText(relay.Name);
    values.Serial = FormatSerialNumber(relay.SerialNumber);
    values.ShowSerial = !(relay.SerialNumber == ControllerSerial);
    values.Timed = relay.Timed;
    values.Time = relay.Time;
    values.BoardMin = own == 0 ? 1 : 0;
    values.BoardMax = expansions;
    values.Rele = relay.ReleIndex + 1;
    values.Board = relay.ReleBoard;
    // The relay limits are set before the board is clamped. With no expansions there must be own
    // relays, so board 0 is valid and the spin box is locked.
    RelayDialogBoardChanged(values, limits);
    if (expansions == 0) {
        values.Board = 0;
        values.BoardEnabled = false;
    } else {
        values.BoardEnabled = true;
        values.Board = std::clamp(values.Board, values.BoardMin, values.BoardMax);
    }
    return values;
}

TEditOutcome RelayDialogResult(const TRelayDialogValues& values, TRelayRecord& relay, const TOutputEditor* editor,
                               const TOutputNode* self)
{
    TSerialNumber sn{};
    if (!ParseSerialNumber(values.Serial, sn))
        return TEditOutcome::Refused(MsgWrongSerial);
    // All changes go into a copy, which is committed only after the address check. Rele 1..16
    // becomes index 0..15, and Board keeps its low six bits.
    TRelayRecord next = relay;
    next.SerialNumber = sn;
    next.Polarity = values.Inverted;
    next.Name = FieldName(values.Name, NameFieldBytes);
    next.Timed = values.Timed;
    next.Time = uint8_t(std::clamp(values.Time, 0, RelayTimeMax));
    next.ReleIndex = uint8_t(std::clamp(values.Rele - 1, 0, 15));
    next.ReleBoard = uint8_t(values.Board & 0x3F);
    // self is passed so that the relay is not found at its own address. Without an editor the
    // check is skipped.
    if (editor && editor->RelayAtAddress(next.SerialNumber, next.Address(), self))
        return TEditOutcome::Refused(MsgAddressInUse);
    relay = std::move(next);
    return TEditOutcome::Ok();
}

// ---------------------------------------------------------------- alarm signal dialog

const std::array<TSignalCause, 15> SignalCauses{{
    {N_("Preallarme"), 0, 5},
    {N_("Taglio sporadico"), 0, 7},
    {N_("Allarme intrusione"), 0, 10},
    {N_("Manomissione Kiv Net"), 1, 2},
    {N_("Taglio cavi"), 1, 13},
    {N_("Tamper"), 1, 14},
    {N_("Mancanza rete"), 2, 3},
    {N_("Accensione"), 2, 5},
    {N_("Batteria bassa"), 2, 6},
    {N_("Batteria assente"), 2, 4},
    {N_("Sovratemperatura"), 2, 7},
    {N_("Fusibile"), 2, 10},
    {N_("Sovraccarico"), 2, 12},
    {N_("Corto circuito"), 2, 14},
    {N_("Apparato Guasto"), 2, 2},
}};

TAlarmDialogValues AlarmDialogValues(TSignalRecord& signal, int highestLine)
{
    // Opening the dialog clears the I/O flag in the record itself. A stored level of 0 is shown as
    // 10, and a line past the highest one is lowered in the record.
    signal.SigFlags &= uint8_t(~SigIoFlag);
    TAlarmDialogValues values;
    const int kind = signal.Kind();
    values.TypeIndex = kind >= KindAlarm && kind <= KindFault ? kind - KindAlarm : -1;
    values.Level = signal.Level() != 0 ? signal.Level() : 10;
    values.LineMax = std::clamp(highestLine, 0, 255);
    if (values.LineMax < signal.Line)
        signal.Line = uint8_t(values.LineMax);
    values.Line = signal.Line;
    return values;
}

void AlarmDialogResult(const TAlarmDialogValues& values, TSignalRecord& signal)
{
    // The type index is shifted into the kind: type 2 gives 6, and -1 gives 3. The level goes to
    // the upper four bits, so kind 5 with level 10 gives 0xA5. All other flag bits, the I/O flag
    // among them, are dropped.
    const int kind = (values.TypeIndex + 4) % 8;
    const int level = std::clamp(values.Level, 0, 15);
    signal.SigFlags = uint8_t(kind | level << 4);
    signal.Line = uint8_t(std::clamp(values.Line, 0, 255));
}

void ApplySignalCause(TAlarmDialogValues& values, int cause)
{
    // A cause outside the table is ignored. A valid cause sets type and level but leaves the line
    // as it is.
    if (cause < 0 || cause >= static_cast<int>(SignalCauses.size()))
        return;
    values.TypeIndex = SignalCauses[static_cast<size_t>(cause)].TypeIndex;
    values.Level = SignalCauses[static_cast<size_t>(cause)].Level;
}

// ---------------------------------------------------------------- I/O signal dialog

TIoDialogValues IoDialogValues(TSignalRecord& signal, int inputs)
{
    // Opening the dialog sets the I/O flag. The lowest set bit of InputMask picks the input only
    // when that input exists; otherwise input 0 is chosen when the board has inputs.
    signal.SigFlags |= SigIoFlag;
    TIoDialogValues values;
    values.Inputs = std::clamp(inputs, 0, IoMaskInputs);
    for (int n = 0; n < IoMaskInputs; ++n) {
        if (signal.InputMask & (1u << n)) {
            if (n < values.Inputs) {
                values.Selected = n;
                values.No = (signal.StateMask & (1u << n)) != 0;
            }
            break;
        }
    }
    if (values.Selected < 0 && values.Inputs > 0)
        values.Selected = 0;
    return values;
}

std::vector<std::string> IoInputItems(int inputs)
{
    std::vector<std::string> items;
    // Labels count from 1, while Selected counts from 0.
    for (int n = 1; n <= std::clamp(inputs, 0, IoMaskInputs); ++n)
        items.push_back("Input " + std::to_string(n));
    return items;
}

TEditOutcome IoDialogResult(const TIoDialogValues& values, TSignalRecord& signal)
{
    if (values.Selected < 0 || values.Selected >= std::min(values.Inputs, IoMaskInputs))
        return TEditOutcome::Refused(MsgNoInputChosen);
    // The upper four bits are kept. The low bits become the I/O flag and the inputs kind, with
    // exactly one input in the mask, and StateMask set to it when No is chosen.
    signal.SigFlags = uint8_t((signal.SigFlags & 0xF0) | SigIoFlag | SigKindInputs);
    signal.InputMask = uint16_t(1u << values.Selected);
    signal.StateMask = values.No ? signal.InputMask : 0;
    return TEditOutcome::Ok();
}

}  // namespace kiv
