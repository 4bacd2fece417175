/*
 * Reads and writes the 7-byte little-endian history record header, builds whole records, and turns
 * a header plus its body into a THistoryEntry for the event log. THistoryReader walks a buffer of
 * records stored back to back, handing out each header and a body view in turn. All body reads in
 * the decoder go through CopyBody and BodyByte, so bytes past the body's end read as zero. Once
 * the reader meets a record that does not fit, it stays broken and returns nothing more.
 */
#include "HistoryRecord.h"

#include <algorithm>
#include <cstring>

#include "LittleEndian.h"

namespace kiv {

namespace {

// Body bytes [from, from + size) into dest, zeros where the body is shorter.
void CopyBody(std::span<const uint8_t> body, size_t from, void* dest, size_t size)
{
    // Zeroing first leaves the tail zero when the body is shorter than size; when from is at or
    // past the body's end nothing is copied and dest stays all zero.
    std::memset(dest, 0, size);
    if (body.size() > from)
        std::memcpy(dest, body.data() + from, std::min(size, body.size() - from));
}

// An index past the body's end reads as 0 instead of touching memory past the data.
uint8_t BodyByte(std::span<const uint8_t> body, size_t i) { return i < body.size() ? body[i] : 0; }

}  // namespace

THistoryHeader DecodeHistoryHeader(std::span<const uint8_t, HistoryHeaderSize> b)
{
    THistoryHeader h;
    // Bytes 0-3 are the seconds, bytes 4-5 the milliseconds, both lowest byte first, and byte 6
    // the body length.
    h.Seconds = GetLe32(b.data());
    h.Milliseconds = GetLe16(b.data() + 4);
    h.BodyLength = b[6];
    return h;
}

std::array<uint8_t, HistoryHeaderSize> EncodeHistoryHeader(const THistoryHeader& h)
{
    // Same layout as DecodeHistoryHeader, lowest byte first: Seconds 0x01020304 becomes 04 03 02
    // 01.
    return {static_cast<uint8_t>(h.Seconds),      static_cast<uint8_t>(h.Seconds >> 8),
            static_cast<uint8_t>(h.Seconds >> 16), static_cast<uint8_t>(h.Seconds >> 24),
            static_cast<uint8_t>(h.Milliseconds), static_cast<uint8_t>(h.Milliseconds >> 8),
            h.BodyLength};
}

std::vector<uint8_t> EncodeHistoryRecord(uint32_t seconds, uint16_t milliseconds, std::span<const uint8_t> body)
{
    // The header holds the length in one byte, so a longer body is cut: a 300-byte body keeps 255
    // bytes and gives a 262-byte record.
    const size_t n = std::min<size_t>(body.size(), 255);
    const auto header = EncodeHistoryHeader({seconds, milliseconds, static_cast<uint8_t>(n)});
    std::vector<uint8_t> r(HistoryHeaderSize + n);
    std::memcpy(r.data(), header.data(), HistoryHeaderSize);
    // Skipping the copy for an empty body avoids passing a possibly null data pointer to memcpy.
    if (n)
        std::memcpy(r.data() + HistoryHeaderSize, body.data(), n);
    return r;
}

TDateTime HistoryRecordTime(const THistoryHeader& h)
{
    // Worked example: Seconds 86400 and Milliseconds 500 give the base date plus (86400 + 0.5) /
    // 86400, about 1.0000058 days.
    return ControllerSecondsToDateTime(0) + (h.Seconds + h.Milliseconds / 1000.0) / 86400.0;
}

THistoryEntry DecodeHistoryRecord(const THistoryHeader& header, std::span<const uint8_t> body)
{
    THistoryEntry e;
    // Bytes past BodyLength are not seen; a body shorter than BodyLength stays short, and later
    // reads past it yield zeros.
    body = body.first(std::min<size_t>(body.size(), header.BodyLength));
    // An empty record returns NoRow with Type and Time still 0.
    if (header.BodyLength == 0 || body.empty())
        return e;
    e.Type = body[0];
    e.Time = HistoryRecordTime(header);
    auto text = [&](const char* t) {
        e.Kind = THistoryEntry::TextRow;
        e.Text = t;
    };
    auto event = [&](THistoryEntry::TKind kind) {
        e.Kind = kind;
        // The event starts after the type byte, at body byte 1; a short body leaves the rest of
        // Event zero.
        CopyBody(body, 1, &e.Event, sizeof e.Event);
    };
    switch (e.Type) {
    case HistPowerOn:
        text("Power-on");
        break;
    case HistEvent:
        event(THistoryEntry::EventRow);
        break;
    case HistIoEvent:
    case HistIoSignal:
        event(THistoryEntry::IoSignalRow);
        break;
    case HistNoSendIo:
        text("No send I/O");
        break;
    case HistSendIo:
        // Type 0x51 becomes an I/O signal row only when the body is exactly one type byte plus a
        // whole event; any other length gives the text row.
        if (header.BodyLength == HistoryEventBodySize)
            event(THistoryEntry::IoSignalRow);
        else
            text("Send sig. I/O");
        break;
    case HistChangeConfig:
        text("Change config");
        break;
    case HistLearn:
        text("KIV-NET Learn");
        break;
    case HistWeather:
        e.Kind = THistoryEntry::WeatherRow;
        // Unit comes from body byte 3 and the atmospheric flags from byte 1; byte 2 is not read.
        e.Change.Unit = BodyByte(body, 3);
        e.Change.MsgKind = TChangesMsg::KindWeather;
        e.Change.AtmFlags = BodyByte(body, 1);
        break;
    case HistEnableLog:
        text("Enable Log");
        break;
    case HistDisableLog:
        text("Disable Log");
        break;
    // Unknown types keep NoRow, though Type and Time have already been filled.
    default:
        break;
    }
    return e;
}

bool THistoryReader::Next(THistoryHeader& header, std::span<const uint8_t>& body)
{
    // A broken reader returns false on every later call.
    if (IsBroken || Pos >= Data.size())
        return false;
    // Fewer than 7 bytes left: Pos stays at the start of the partial record, so Position() points
    // at it.
    if (Data.size() - Pos < HistoryHeaderSize) {
        IsBroken = true;
        return false;
    }
    const THistoryHeader h = DecodeHistoryHeader(Data.subspan(Pos).first<HistoryHeaderSize>());
    // The subtraction cannot wrap because the check above guarantees at least a header's bytes
    // remain.
    if (Data.size() - Pos - HistoryHeaderSize < h.BodyLength) {
        IsBroken = true;
        return false;
    }
    header = h;
    body = Data.subspan(Pos + HistoryHeaderSize, h.BodyLength);
    // Worked example: at Pos 0 with a 10-byte body, the next record starts at Pos 17.
    Pos += HistoryHeaderSize + h.BodyLength;
    return true;
}

}  // namespace kiv
