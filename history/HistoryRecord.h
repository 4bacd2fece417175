// History records: the unit of the controller's event history, of "Events.Dat"
// and of history files. A 7-byte header (seconds since 1990-01-01 00:00:00
// controller time, milliseconds, body length) and a body whose first byte is
// the record type. Qt-free; the event log turns decoded records into rows.
#ifndef KIV_HISTORYRECORD_H
#define KIV_HISTORYRECORD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "CtrlProtocol.h"
#include "DateTime.h"
#include "NetData.h"

namespace kiv {

struct THistoryHeader {
    uint32_t Seconds = 0;
    uint16_t Milliseconds = 0;
    uint8_t BodyLength = 0;
};

// Record types (body byte 0).
enum : uint8_t {
    HistPowerOn = 0x01,
    HistEvent = 0x02,
    HistIoEvent = 0x03,
    HistNoSendIo = 0x50,
    HistSendIo = 0x51,
    HistChangeConfig = 0x52,
    HistLearn = 0x53,
    HistIoSignal = 0x54,
    HistWeather = 0x55,
    HistEnableLog = 0xE0,
    HistDisableLog = 0xE1,
};

// A body of this length carries a whole event after its type byte (type 0x51).
constexpr int HistoryEventBodySize = 1 + EventSize;

THistoryHeader DecodeHistoryHeader(std::span<const uint8_t, HistoryHeaderSize> bytes);
std::array<uint8_t, HistoryHeaderSize> EncodeHistoryHeader(const THistoryHeader& header);
// One record's bytes: header then body; the header's length is the body's (at most 255).
std::vector<uint8_t> EncodeHistoryRecord(uint32_t seconds, uint16_t milliseconds, std::span<const uint8_t> body);

// 1990-01-01 00:00:00 plus (seconds + milliseconds / 1000) / 86400 days.
TDateTime HistoryRecordTime(const THistoryHeader& header);

// What a record means for the event log.
struct THistoryEntry {
    enum TKind : uint8_t {
        NoRow,        // body length 0 or an unknown type
        TextRow,      // Text holds the untranslated text
        EventRow,     // from Event
        IoSignalRow,  // from Event
        WeatherRow,   // a change-message row (kind 2) from Change
    };
    TKind Kind = NoRow;
    uint8_t Type = 0;
    TDateTime Time = 0;
    const char* Text = "";
    TSignalEvent Event{};
    TChangesMsg Change{};
};

// Decodes one record. Body bytes past the body's end read as zero, so a
// short body never reads past its data.
THistoryEntry DecodeHistoryRecord(const THistoryHeader& header, std::span<const uint8_t> body);

// Walks records stored back to back (a history file's records, "Events.Dat").
class THistoryReader {
public:
    explicit THistoryReader(std::span<const uint8_t> data) : Data(data) {}
    // The next record; false at the end of the data or at a record that runs
    // past it (Broken() tells which). Body is a view into the data.
    bool Next(THistoryHeader& header, std::span<const uint8_t>& body);
    // The data ended inside a record.
    bool Broken() const { return IsBroken; }
    // Offset of the next record (or of the broken one).
    size_t Position() const { return Pos; }

private:
    std::span<const uint8_t> Data;
    size_t Pos = 0;
    bool IsBroken = false;
};

}  // namespace kiv

#endif
