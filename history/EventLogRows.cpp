/*
 * Turns network records into grid rows. Each Make*Row function writes all five cells of a TLogRow
 * and sets its colour code. RowColor later maps that code to a user colour, and StoredText writes
 * it before "#" in the description column. Event kinds serve directly as colour codes, while I/O
 * signals, text rows and change messages use codes 100 to 102. Unit names come through an optional
 * TLogUnitNames; without one, the serial number or the unit number is shown.
 */
#include "EventLogRows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "LittleEndian.h"
#include "Orslocalize.h"

namespace kiv {


std::string TLogRow::StoredText(int column) const
{
    // For example, code 102 with description "x" is stored as "102#x". A row without a code stores
    // the bare description.
    if (column == ColDesc && ColorCode != NoCode)
        return std::to_string(ColorCode) + "#" + Cells[ColDesc];
    return Cells[static_cast<size_t>(column)];
}

void TLogRow::Clear()
{
    for (std::string& cell : Cells)
        cell.clear();
    ColorCode = NoCode;
}

std::optional<int32_t> RowColor(int code, const TLogColors& colors)
{
    // The tamper and fault restores share one colour, and the three start kinds share the alarm
    // colour. Any code not listed gets no colour.
    switch (code) {
    case KindAlarmRestore: return colors.AlarmRestoreColor;
    case KindTamperRestore:
    case KindFaultRestore: return colors.RestoreColor;
    case KindAlarm:
    case KindTamper:
    case KindFault: return colors.AlarmColor;
    case CodeIoSignal: return colors.IoSigColor;
    case CodeGeneral: return colors.GenSigColor;
    case CodeChange: return colors.ChangesColor;
    default: return std::nullopt;
    }
}

std::array<std::string, LogColumns> LogColumnTitles()
{
    return {_("Data/ora").toStdString(), _("Scheda").toStdString(), _("Linea").toStdString(), _("Tipo/Desc.").toStdString(), _("L/V").toStdString()};
}

std::string EventUnitText(const TSignalEvent& event, TLogUnitNames* names)
{
    // An empty name from the lookup falls back to the formatted serial number, just as a null
    // names pointer does.
    if (names) {
        std::string name = names->UnitDisplayName(event.SerialNumber);
        if (!name.empty())
            return name;
    }
    return FormatSerialNumber(event.SerialNumber);
}

std::string EventLineText(const TSignalEvent& event)
{
    // For data events, Line carries the block's byte count (see the DataKindBlock text), so the
    // line cell is left empty.
    if (event.DataEvent())
        return {};
    if (event.Line == 0 || event.Line == 255)
        return "N/A";
    return std::to_string(event.Line);
}

std::string EventKindText(const TSignalEvent& event)
{
    const uint8_t kind = event.Kind();
    if (!event.DataEvent()) {
        switch (kind) {
        case KindAlarmRestore: return "Ripristino allarme";
        case KindTamperRestore: return "Ripristino manom.";
        case KindFaultRestore: return "Ripristino guasto";
        case KindAlarm: return "Inizio allarme";
        case KindTamper: return "Inizio manom.";
        case KindFault: return "Inizio guasto";
        default: break;
        }
    } else {
        switch (kind) {
        case DataKindBlock: return "Dati:" + std::to_string(event.Line) + " byte";
        case DataKindOutputs: return "Uscite Dig.";
        case DataKindInputs: return "Ingressi Dig.";
        case DataKindOutputState: return "Stato uscite Dig.";
        default: break;
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "??[0x%02X]", unsigned(kind));
    return text;
}

std::string WeatherText(uint8_t atmFlags)
{
    std::string text;
    // Rain and wind together give "Pioggia Vento", rain alone leaves a trailing space, and neither
    // flag gives "Ripristino".
    if (atmFlags & TChangesMsg::AtmRain)
        text = _("Pioggia").toStdString() + " ";
    if (atmFlags & TChangesMsg::AtmWind)
        text += _("Vento").toStdString();
    if (!(atmFlags & (TChangesMsg::AtmRain | TChangesMsg::AtmWind)))
        text = _("Ripristino").toStdString();
    return text;
}

std::string ChangeUnitPrefix(const TChangesMsg& msg, TLogUnitNames* names)
{
    // One rule for every unit number: the controller by its word, a device
    // the attached configuration names by its name, any other unit (no
    // controller attached, an entry not in use, a number past the table) by
    // its number, so no row starts with a bare ":" or with nothing.
    if (msg.Unit == 0)
        return _("Controller").toStdString() + ":";
    // Unit numbers are 1-based, so unit N looks up device entry N-1, and only units 1 to
    // MaxDevices reach the table.
    if (names && msg.Unit <= MaxDevices) {
        std::string name = names->UnitDisplayName(names->DeviceSerial(msg.Unit - 1));
        if (!name.empty())
            return name + ":";
    }
    return _("Unita'").toStdString() + " " + std::to_string(msg.Unit) + ":";
}

void MakeEventRow(TLogRow& row, const TSignalEvent& event, const std::string& timeText, TLogUnitNames* names)
{
    row.Cells[ColTime] = timeText;
    row.Cells[ColUnit] = EventUnitText(event, names);
    row.Cells[ColLine] = EventLineText(event);
    // EventKindText returns the untranslated Italian text, and it is used as the translation key
    // here.
    row.Cells[ColDesc] = _(EventKindText(event).c_str()).toStdString();
    row.Cells[ColValue] = std::to_string(event.Level());
    row.ColorCode = event.Kind();
}

void MakeIoSignalRow(TLogRow& row, const TSignalEvent& event, const std::string& timeText, TLogUnitNames* names)
{
    row.Cells[ColTime] = timeText;
    row.Cells[ColUnit] = EventUnitText(event, names);
    row.Cells[ColLine] = EventLineText(event);
    row.Cells[ColDesc] = _(EventKindText(event).c_str()).toStdString();
    char values[16];
    // The first four data bytes are read as two little-endian words; for example, bytes 34 12 CD
    // AB give "1234#ABCD".
    std::snprintf(values, sizeof values, "%04X#%04X", unsigned(GetLe16(event.Data)),
                  unsigned(GetLe16(event.Data + 2)));
    row.Cells[ColValue] = values;
    row.ColorCode = CodeIoSignal;
}

void MakeTextRow(TLogRow& row, const std::string& text, const std::string& timeText)
{
    row.Cells[ColTime] = timeText;
    row.Cells[ColUnit].clear();
    row.Cells[ColLine].clear();
    row.Cells[ColDesc] = text;
    row.Cells[ColValue].clear();
    row.ColorCode = CodeGeneral;
}

bool ChangeMakesRow(const TChangesMsg& msg)
{
    return msg.MsgKind == TChangesMsg::KindSecurityLevel || msg.MsgKind == TChangesMsg::KindWeather;
}

void MakeChangeRow(TLogRow& row, const TChangesMsg& msg, const std::string& timeText, TLogUnitNames* names)
{
    const std::string prefix = ChangeUnitPrefix(msg, names);
    row.Cells[ColTime] = timeText;
    row.Cells[ColValue].clear();
    row.ColorCode = CodeChange;
    if (msg.MsgKind == TChangesMsg::KindSecurityLevel) {
        row.Cells[ColUnit] = prefix + " " + _("Cambio livello di sicurezza").toStdString();
        // A security level change puts the new level in the line column and the code value in the
        // description column.
        row.Cells[ColLine] = std::to_string(msg.LevelValue);
        row.Cells[ColDesc] = std::to_string(msg.CodeValue);
    } else {
        // Any message kind other than a security level change is written as a weather row, so
        // callers filter with ChangeMakesRow first.
        row.Cells[ColUnit] = prefix + " " + _("Evento di ATM").toStdString();
        row.Cells[ColLine].clear();
        row.Cells[ColDesc] = WeatherText(msg.AtmFlags);
    }
}

}  // namespace kiv
