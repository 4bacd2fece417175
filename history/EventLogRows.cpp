#include "EventLogRows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "LogTr.h"

namespace kiv {

std::string TLogRow::StoredText(int column) const
{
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
    return {Tr("Data/ora"), Tr("Scheda"), Tr("Linea"), Tr("Tipo/Desc."), Tr("L/V")};
}

std::string EventUnitText(const TSignalEvent& event, TLogUnitNames* names)
{
    if (names) {
        std::string name = names->UnitDisplayName(event.SerialNumber);
        if (!name.empty())
            return name;
    }
    return FormatSerialNumber(event.SerialNumber);
}

std::string EventLineText(const TSignalEvent& event)
{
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
    if (atmFlags & TChangesMsg::AtmRain)
        text = Tr("Pioggia") + " ";
    if (atmFlags & TChangesMsg::AtmWind)
        text += Tr("Vento");
    if (!(atmFlags & (TChangesMsg::AtmRain | TChangesMsg::AtmWind)))
        text = Tr("Ripristino");
    return text;
}

std::string ChangeUnitPrefix(const TChangesMsg& msg, TLogUnitNames* names)
{
    if (names && msg.Unit >= 1 && msg.Unit <= MaxDevices)
        return names->UnitDisplayName(names->DeviceSerial(msg.Unit - 1)) + ":";
    if (msg.Unit == 0)
        return Tr("Controller") + ":";
    return {};
}

void MakeEventRow(TLogRow& row, const TSignalEvent& event, const std::string& timeText, TLogUnitNames* names)
{
    row.Cells[ColTime] = timeText;
    row.Cells[ColUnit] = EventUnitText(event, names);
    row.Cells[ColLine] = EventLineText(event);
    row.Cells[ColDesc] = Tr(EventKindText(event).c_str());
    row.Cells[ColValue] = std::to_string(event.Level());
    row.ColorCode = event.Kind();
}

void MakeIoSignalRow(TLogRow& row, const TSignalEvent& event, const std::string& timeText, TLogUnitNames* names)
{
    row.Cells[ColTime] = timeText;
    row.Cells[ColUnit] = EventUnitText(event, names);
    row.Cells[ColLine] = EventLineText(event);
    row.Cells[ColDesc] = Tr(EventKindText(event).c_str());
    char values[16];
    std::snprintf(values, sizeof values, "%04X#%04X", unsigned(event.Data[0] | event.Data[1] << 8),
                  unsigned(event.Data[2] | event.Data[3] << 8));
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
        row.Cells[ColUnit] = prefix + " " + Tr("Cambio livello di sicurezza");
        row.Cells[ColLine] = std::to_string(msg.LevelValue);
        row.Cells[ColDesc] = std::to_string(msg.CodeValue);
    } else {
        row.Cells[ColUnit] = prefix + " " + Tr("Evento di ATM");
        row.Cells[ColLine].clear();
        row.Cells[ColDesc] = WeatherText(msg.AtmFlags);
    }
}

TDateTime HistoryRecordTime(uint32_t seconds, uint16_t milliseconds)
{
    static const TDateTime epoch = EncodeDateTime(1990, 1, 1);
    return epoch + (seconds + milliseconds / 1000.0) / 86400.0;
}

THistoryLogEntry DecodeHistoryRecord(uint32_t seconds, uint16_t milliseconds, uint8_t bodyLength,
                                     std::span<const uint8_t> body)
{
    THistoryLogEntry entry;
    if (bodyLength == 0)
        return entry;
    const size_t have = std::min<size_t>(bodyLength, body.size());
    auto byteAt = [&](size_t i) -> uint8_t { return i < have ? body[i] : 0; };
    auto eventAt1 = [&] {
        uint8_t bytes[sizeof(TSignalEvent)];
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = byteAt(1 + i);
        TSignalEvent event;
        std::memcpy(&event, bytes, sizeof event);
        return event;
    };
    auto text = [&](const char* italian) {
        entry.Kind = THistoryLogEntry::TextRow;
        entry.Text = Tr(italian);
    };
    entry.Time = HistoryRecordTime(seconds, milliseconds);
    switch (byteAt(0)) {
    case 0x01: text("Power-on"); break;
    case 0x02:
        entry.Kind = THistoryLogEntry::EventRow;
        entry.Event = eventAt1();
        break;
    case 0x03:
    case 0x54:
        entry.Kind = THistoryLogEntry::IoSignalRow;
        entry.Event = eventAt1();
        break;
    case 0x50: text("No send I/O"); break;
    case 0x51:
        if (bodyLength == 16) {
            entry.Kind = THistoryLogEntry::IoSignalRow;
            entry.Event = eventAt1();
        } else {
            text("Send sig. I/O");
        }
        break;
    case 0x52: text("Change config"); break;
    case 0x53: text("KIV-NET Learn"); break;
    case 0x55:
        entry.Kind = THistoryLogEntry::ChangeRow;
        entry.Change.Unit = byteAt(3);
        entry.Change.MsgKind = TChangesMsg::KindWeather;
        entry.Change.AtmFlags = byteAt(1);
        break;
    case 0xE0: text("Enable Log"); break;
    case 0xE1: text("Disable Log"); break;
    default: break;
    }
    return entry;
}

}  // namespace kiv
