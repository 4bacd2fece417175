// What decides the text, colour and picture of an event log row: plain
// functions over the network records, so the grid and its windows only bind.
#ifndef KIV_EVENTLOGROWS_H
#define KIV_EVENTLOGROWS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "DateTime.h"
#include "NetData.h"
#include "TUsrOptions.h"

namespace kiv {

constexpr int LogColumns = 5;
enum : int { ColTime = 0, ColUnit = 1, ColLine = 2, ColDesc = 3, ColValue = 4 };

// Colour codes written before "#" in the description column.
enum : int {
    CodeIoSignal = 100,
    CodeGeneral = 101,
    CodeChange = 102,
};

// One row of the grid. The colour code is kept apart from the description;
// the stored text of the description column is code "#" description.
struct TLogRow {
    static constexpr int NoCode = -1;
    std::array<std::string, LogColumns> Cells;
    int ColorCode = NoCode;

    bool IsEmpty() const { return ColorCode == NoCode; }
    // The cell's text as the grid holds it (and as it is saved).
    std::string StoredText(int column) const;
    // Keeps the strings' buffers so a ring slot can be refilled without allocating.
    void Clear();
};

// Row colours, 0x00BBGGRR, as the user options keep them.
struct TLogColors {
    int32_t AlarmColor = DefaultAlarmColor;
    int32_t RestoreColor = DefaultRestoreColor;
    int32_t TitleColor = DefaultTitleColor;
    int32_t AlarmRestoreColor = DefaultAlarmRestoreColor;
    int32_t IoSigColor = DefaultIoSigColor;
    int32_t GenSigColor = DefaultGenSigColor;
    int32_t ChangesColor = DefaultChangesColor;

    static TLogColors FromOptions(const TUsrOptions& options)
    {
        return {options.AlarmColor,        options.RestoreColor, options.TitleColor, options.AlarmRestoreColor,
                options.IoSigColor,        options.GenSigColor,  options.ChangesColor};
    }
};

// The row colour of a colour code; none for codes without a colour (the
// grid's own colour is used then).
std::optional<int32_t> RowColor(int code, const TLogColors& colors);

// Column titles, translated.
std::array<std::string, LogColumns> LogColumnTitles();

// What the rows need to know about the attached controller.
class TLogUnitNames {
public:
    virtual ~TLogUnitNames() = default;
    // Empty for a serial number that names no unit of the network.
    virtual std::string UnitDisplayName(const TSerialNumber& serial) = 0;
    // Serial number of device entry index (0..199) of the controller's configuration.
    virtual TSerialNumber DeviceSerial(int index) = 0;
};

// Column texts of an event. `names` is null when no controller is attached.
std::string EventUnitText(const TSignalEvent& event, TLogUnitNames* names);
std::string EventLineText(const TSignalEvent& event);
// Untranslated kind text ("Inizio allarme", "Dati:6 byte", "??[0x07]").
std::string EventKindText(const TSignalEvent& event);
// Translated weather text of the weather flags.
std::string WeatherText(uint8_t atmFlags);
// The unit of a change message: "Controller:" for unit 0, "<device name>:"
// for a device that the attached controller's configuration names, and
// "Unita' <number>:" for every other unit number.
std::string ChangeUnitPrefix(const TChangesMsg& msg, TLogUnitNames* names);

// Fill `row` (every cell is written). The time text is given formatted.
void MakeEventRow(TLogRow& row, const TSignalEvent& event, const std::string& timeText, TLogUnitNames* names);
void MakeIoSignalRow(TLogRow& row, const TSignalEvent& event, const std::string& timeText, TLogUnitNames* names);
void MakeTextRow(TLogRow& row, const std::string& text, const std::string& timeText);
// Only kinds 1 and 2 make a row.
bool ChangeMakesRow(const TChangesMsg& msg);
void MakeChangeRow(TLogRow& row, const TChangesMsg& msg, const std::string& timeText, TLogUnitNames* names);

}  // namespace kiv

#endif
