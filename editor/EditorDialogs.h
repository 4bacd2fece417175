// The editor dialogs' rules without their windows: what each dialog opens
// with, what its controls allow, and what OK makes of the values. A dialog
// window fills its controls from the values, lets the user change them, and
// on OK hands them to the result function.
#ifndef KIV_EDITORDIALOGS_H
#define KIV_EDITORDIALOGS_H

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EditorEnv.h"
#include "NetData.h"
#include "OutputTree.h"

namespace kiv {

// Stored names hold 10 bytes of the 8-bit code page.
constexpr size_t NameFieldBytes = 10;

// ---------------------------------------------------------------- board dialog ("Scheda")

struct TPartNumberItem {
    int Code = 0;
    std::string Text;  // the type name (UTF-8)
};

struct TBoardDialogValues {
    std::vector<TPartNumberItem> PartNumbers;  // PnCb
    int Selected = -1;                         // index into PartNumbers; -1 none
    std::string Name;                          // NomeEb (UTF-8)
    std::string Serial;                        // SnEb
    bool Disabled = false;                     // DisableBrdCb
};
constexpr int BoardSerialMaxChars = 20;

// The selectable types, walking the catalogue by code from 0 to the first gap.
std::vector<TPartNumberItem> PartNumberItems(const TEditorEnv& env);
// The dialog on an entry. A type the list does not offer is added to it and
// selected, so OK keeps the board's type unless the user picks another.
TBoardDialogValues BoardDialogValues(const TEditorEnv& env, const TDeviceEntry& entry);
// SnEb is painted yellow while this is false.
bool SerialTextValid(std::string_view text);
// OK: the entry with the dialog's values (name cut to 10 bytes of the code
// page); none, and the caller keeps its entry, when the serial number is not
// valid or no part number is selected.
std::optional<TDeviceEntry> BoardDialogResult(const TDeviceEntry& entry, const TBoardDialogValues& values);

// ---------------------------------------------------------------- board selection ("Seleziona scheda")

struct TSelectItem {
    std::string Text;
    int Value = -1;  // SelectController, SelectMap or a device index
};
constexpr int MaskEveryUnit = 0;
constexpr int MaskUnitsWithRelays = 2;
// The list in natural order: the controller, the devices in use and the map
// unit, each when its type qualifies for the mask.
std::vector<TSelectItem> SelectBoardItems(const TNetConfig& cfg, const TEditorEnv& env, int mask);

// ---------------------------------------------------------------- relay dialog ("Editor Uscite")

struct TRelayDialogValues {
    std::string Name;      // NomeEb (UTF-8)
    std::string Serial;    // SnEb, read-only
    bool ShowSerial = true;  // hidden for the controller
    int Rele = 1, ReleMin = 1, ReleMax = 8;  // ReleSe: relay number
    bool ReleEnabled = true;
    int Board = 0, BoardMin = 0, BoardMax = 16;  // BoardSe: expansion board
    bool BoardEnabled = true;
    bool Inverted = false;  // PolaritaRg
    bool Timed = false;     // AbilitaTimerCb
    int Time = 0;           // DurataSb, 0..255
};
constexpr int RelayTimeMax = 255;

// None when the unit has neither own relays nor expansions (the dialog is not shown).
std::optional<TRelayDialogValues> RelayDialogValues(const TRelayRecord& relay, TRelayLimits limits);
// BoardSeChange.
void RelayDialogBoardChanged(TRelayDialogValues& values, TRelayLimits limits);
// OK: "Si inserito un serial number errato!" for an unreadable serial
// number, "L'indirizzo del rele' e' gia' in uso" when another relay of the
// unit has the address (editor and node given); otherwise relay takes the values.
TEditOutcome RelayDialogResult(const TRelayDialogValues& values, TRelayRecord& relay,
                               const TOutputEditor* editor = nullptr, const TOutputNode* self = nullptr);

// ---------------------------------------------------------------- alarm signal dialog ("Edit segnalazione")

struct TAlarmDialogValues {
    int TypeIndex = -1;  // TipoCb: 0 "Allarme", 1 "Manomissione", 2 "Guasto"; -1 none
    int Level = 10;      // LivelloSe, 0..15
    int Line = 0;        // LineaSe
    int LineMax = 0;
};
inline constexpr std::array<const char*, 3> AlarmTypeTexts{N_("Allarme"), N_("Manomissione"), N_("Guasto")};

// Clears the I/O bit of the signal and lowers its line to the highest line.
TAlarmDialogValues AlarmDialogValues(TSignalRecord& signal, int highestLine);
void AlarmDialogResult(const TAlarmDialogValues& values, TSignalRecord& signal);

// The causes dialog ("Cause di segnalazione").
struct TSignalCause {
    const char* Text;
    int TypeIndex;
    int Level;
};
extern const std::array<TSignalCause, 15> SignalCauses;
// The alarm dialog takes a chosen cause's type and level.
void ApplySignalCause(TAlarmDialogValues& values, int cause);

// ---------------------------------------------------------------- I/O signal dialog ("Edit segnalazione di I/O")

struct TIoDialogValues {
    int Inputs = 0;     // items offered, "Input 1" .. ; at most 16 (the mask's bits)
    int Selected = -1;  // InputCb
    bool No = false;    // StatoIngRg: "NC" / "NO"
};
constexpr int IoMaskInputs = 16;

// Sets the I/O bit of the signal; selects its lowest input, or the first
// input when it names none of the offered ones.
TIoDialogValues IoDialogValues(TSignalRecord& signal, int inputs);
std::vector<std::string> IoInputItems(int inputs);
// OK: refused ("Selezionare un ingresso") without an offered input selected.
TEditOutcome IoDialogResult(const TIoDialogValues& values, TSignalRecord& signal);

// ---------------------------------------------------------------- password ("Password" on "Varie")

constexpr int ControllerPasswordMax = 11;
constexpr int ControllerPasswordMin = 6;

}  // namespace kiv

#endif
