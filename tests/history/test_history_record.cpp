// History records: header layout, time, what each type decodes to, and the
// walk over records stored back to back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HistoryRecord.h"

using namespace kiv;

namespace {

// Converts a brace list into a body vector.
std::vector<uint8_t> Body(std::initializer_list<uint8_t> bytes) { return bytes; }

// The header is at 1000 seconds and 250 ms. The body length is narrowed to one byte.
THistoryHeader Header(size_t bodyLength) { return {1000, 250, static_cast<uint8_t>(bodyLength)}; }

// Type byte, then a whole event: serial 01.000.000.000.005 (Low 5, High 1), line, flags, data.
std::vector<uint8_t> EventBody(uint8_t type, uint8_t line, uint8_t flags)
{
    // Body bytes 1 to 4 are Low (5), 5 to 6 the middle field (0) and 7 High (1), which matches
    // TSerialNumber{5, 0, 1}. Then come the line at byte 8, the flags at byte 9 and six data
    // bytes.
    return {type, 5, 0, 0, 0, 0, 0, 1, line, flags, 0xFF, 0x00, 0x03, 0x00, 0, 0};
}

}  // namespace

// The seconds 78 56 34 12 read little-endian as 0x12345678, and the milliseconds F4 01 as 0x01F4 =
// 500. The last byte is the body length, and encoding gives the same seven bytes back.
TEST(HistoryRecord, HeaderIsLittleEndianAndRoundTrips)
{
    const uint8_t bytes[7] = {0x78, 0x56, 0x34, 0x12, 0xF4, 0x01, 9};
    const THistoryHeader h = DecodeHistoryHeader(std::span<const uint8_t, 7>(bytes));
    EXPECT_EQ(h.Seconds, 0x12345678u);
    EXPECT_EQ(h.Milliseconds, 500);
    EXPECT_EQ(h.BodyLength, 9);
    const auto again = EncodeHistoryHeader(h);
    EXPECT_EQ(0, std::memcmp(again.data(), bytes, 7));
}

// Zero seconds is 1 January 1990 at midnight, with the milliseconds carried separately. 86400 +
// 3661 seconds is one day plus 1 h 1 min 1 s, so 2 January at 01:01:01.
TEST(HistoryRecord, TimeCountsFrom1990WithMilliseconds)
{
    const TDateTimeParts p = DecodeDateTime(HistoryRecordTime({0, 500, 1}));
    EXPECT_EQ(p.Year, 1990);
    EXPECT_EQ(p.Month, 1);
    EXPECT_EQ(p.Day, 1);
    EXPECT_EQ(p.Hour * 3600 + p.Minute * 60 + p.Second, 0);
    EXPECT_EQ(p.Millisecond, 500);
    const TDateTimeParts q = DecodeDateTime(HistoryRecordTime({86400 + 3661, 0, 1}));
    EXPECT_EQ(q.Day, 2);
    EXPECT_EQ(q.Hour, 1);
    EXPECT_EQ(q.Minute, 1);
    EXPECT_EQ(q.Second, 1);
}

// The row kind comes from the type byte and sometimes from the body length. 0x51 with exactly a
// 16-byte event is an I/O row, but a shorter or longer body gives only the text "Send sig. I/O".
// An unknown type byte or an empty body gives no row.
TEST(HistoryRecord, EachTypeDecodesAsTheEventLogShowsIt)
{
    struct Case {
        const char* Name;
        std::vector<uint8_t> Body;
        THistoryEntry::TKind Kind;
        const char* Text;
    };
    const Case cases[] = {
        {"power-on", Body({0x01}), THistoryEntry::TextRow, "Power-on"},
        {"event", EventBody(0x02, 3, 0x24), THistoryEntry::EventRow, ""},
        {"I/O event", EventBody(0x03, 0, 0x0A), THistoryEntry::IoSignalRow, ""},
        {"no send I/O", Body({0x50}), THistoryEntry::TextRow, "No send I/O"},
        {"send I/O with an event", EventBody(0x51, 0, 0x0C), THistoryEntry::IoSignalRow, ""},
        {"send I/O, short", Body({0x51, 1, 2, 3}), THistoryEntry::TextRow, "Send sig. I/O"},
        {"send I/O, long", [] { auto b = EventBody(0x51, 0, 0x0C); b.push_back(0); return b; }(),
         THistoryEntry::TextRow, "Send sig. I/O"},
        {"change config", Body({0x52}), THistoryEntry::TextRow, "Change config"},
        {"learn", Body({0x53, 9, 9}), THistoryEntry::TextRow, "KIV-NET Learn"},
        {"I/O signal", EventBody(0x54, 0, 0x0B), THistoryEntry::IoSignalRow, ""},
        {"weather", Body({0x55, 1, 0, 0}), THistoryEntry::WeatherRow, ""},
        {"enable log", Body({0xE0}), THistoryEntry::TextRow, "Enable Log"},
        {"disable log", Body({0xE1}), THistoryEntry::TextRow, "Disable Log"},
        {"unknown type", Body({0x77, 1, 2}), THistoryEntry::NoRow, ""},
        {"no body", Body({}), THistoryEntry::NoRow, ""},
    };
    for (const Case& c : cases) {
        const THistoryEntry e = DecodeHistoryRecord(Header(c.Body.size()), c.Body);
        EXPECT_EQ(e.Kind, c.Kind) << c.Name;
        EXPECT_STREQ(e.Text, c.Text) << c.Name;
        if (c.Kind != THistoryEntry::NoRow) {
            // The time comes from the header's seconds and milliseconds, so a header with another
            // body length gives the same value.
            EXPECT_DOUBLE_EQ(e.Time, HistoryRecordTime(Header(0))) << c.Name;
        }
    }
}

// Event fields are read from the body after its type byte, so data byte 0 is body byte 10.
TEST(HistoryRecord, EventBodiesCarryTheEventAfterTheTypeByte)
{
    const auto body = EventBody(0x02, 3, 0x24);
    const THistoryEntry e = DecodeHistoryRecord(Header(body.size()), body);
    EXPECT_EQ(e.Event.SerialNumber, (TSerialNumber{5, 0, 1}));
    EXPECT_EQ(e.Event.Line, 3);
    // Flags 0x24 give the alarm kind at level 2 through the event's own Kind() and Level().
    EXPECT_EQ(e.Event.Kind(), KindAlarm);
    EXPECT_EQ(e.Event.Level(), 2);
    EXPECT_EQ(e.Event.Data[0], 0xFF);
    EXPECT_EQ(e.Event.Data[2], 0x03);
}

// Byte 1 gives the atmospheric flags and byte 3 gives the unit, here 3 and 7.
TEST(HistoryRecord, WeatherTakesFlagsFromByte1AndUnitFromByte3)
{
    const auto body = Body({0x55, 3, 0, 7});
    const THistoryEntry e = DecodeHistoryRecord(Header(body.size()), body);
    EXPECT_EQ(e.Change.MsgKind, TChangesMsg::KindWeather);
    EXPECT_EQ(e.Change.AtmFlags, 3);
    EXPECT_EQ(e.Change.Unit, 7);
}

// Fields beyond the body read as zero. {0x02, 5} is still an event row, with serial Low 5 and
// everything else 0.
TEST(HistoryRecord, ShortBodiesReadZerosNotPastTheirEnd)
{
    // An event record cut after the serial's first byte; a weather record of its type alone.
    const std::vector<uint8_t> data = {0x02, 5};
    const THistoryEntry e = DecodeHistoryRecord(Header(data.size()), std::span(data));
    EXPECT_EQ(e.Kind, THistoryEntry::EventRow);
    EXPECT_EQ(e.Event.SerialNumber, (TSerialNumber{5, 0, 0}));
    EXPECT_EQ(e.Event.EvFlags, 0);
    const std::vector<uint8_t> weather = {0x55};
    const THistoryEntry w = DecodeHistoryRecord(Header(1), weather);
    EXPECT_EQ(w.Change.Unit, 0);
    EXPECT_EQ(w.Change.AtmFlags, 0);
    // A header that claims more than the body holds decodes only what is there.
    const THistoryEntry x = DecodeHistoryRecord(Header(16), data);
    EXPECT_EQ(x.Kind, THistoryEntry::EventRow);
}

// Records lie back to back, each header followed straight by its body. The reader hands out each
// body with the header's length and stops exactly at the end of the data.
TEST(HistoryRecord, ReaderWalksRecordsAndSkipsNothing)
{
    std::vector<uint8_t> data;
    for (auto r : {EncodeHistoryRecord(1, 0, Body({0x01})), EncodeHistoryRecord(2, 0, Body({})),
                   EncodeHistoryRecord(3, 7, EventBody(0x02, 1, 0x14))})
        data.insert(data.end(), r.begin(), r.end());
    THistoryReader reader(data);
    THistoryHeader h;
    std::span<const uint8_t> body;
    std::vector<uint32_t> seconds;
    while (reader.Next(h, body)) {
        seconds.push_back(h.Seconds);
        EXPECT_EQ(body.size(), h.BodyLength);
    }
    EXPECT_EQ(seconds, (std::vector<uint32_t>{1, 2, 3})) << "a record without body is followed right after its header";
    EXPECT_FALSE(reader.Broken());
    EXPECT_EQ(reader.Position(), data.size());
}

TEST(HistoryRecord, ReaderStopsAtARecordThatRunsPastTheData)
{
    const auto whole = EncodeHistoryRecord(1, 0, Body({0x01}));
    const auto event = EncodeHistoryRecord(2, 0, EventBody(0x02, 1, 0x14));
    // The cuts fall inside the second header (1 and 6 bytes), right after it with the 16-byte body
    // missing (7), and one byte short of the body's end.
    for (size_t cut : {size_t(1), size_t(6), size_t(7), event.size() - 1}) {
        std::vector<uint8_t> data = whole;
        data.insert(data.end(), event.begin(), event.begin() + static_cast<std::ptrdiff_t>(cut));
        THistoryReader reader(data);
        THistoryHeader h;
        std::span<const uint8_t> body;
        int n = 0;
        while (reader.Next(h, body))
            ++n;
        EXPECT_EQ(n, 1) << "cut " << cut;
        EXPECT_TRUE(reader.Broken()) << "cut " << cut;
        // The reader stays at the end of the last whole record, 8 bytes in, and does not step into
        // the partial one.
        EXPECT_EQ(reader.Position(), whole.size()) << "cut " << cut;
    }
}
