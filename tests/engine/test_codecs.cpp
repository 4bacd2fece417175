// Wire layouts: version-dependent device entries, header answers, status records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "NetCodec.h"

using namespace kiv;

namespace {

// A device entry as a 3.0.6.0 controller sends it: type 8, serial
// 1A.2B3.C4D.5E6.F70, name "Porta", Extra 5, Options 1 (disabled).
const std::vector<uint8_t> Entry21 = {0x08, 0x70, 0x6F, 0x5E, 0x4D, 0x3C, 0x2B, 0x1A, 'P',  'o', 'r',
                                      't',  'a',  0,    0,    0,    0,    0,    0,    0x05, 0x01};

// The first n bytes of the 21-byte entry, which is what a controller with a shorter layout sends
// for the same device. For example, Prefix(19) stops after the name, so it has neither Extra nor
// Options.
std::vector<uint8_t> Prefix(size_t n) { return {Entry21.begin(), Entry21.begin() + n}; }

}  // namespace

// Decodes the whole 21-byte entry and checks each field. Disabled() is true because the last byte,
// Options, is 1.
TEST(DeviceEntryCodec, FixedBytesDecodeToTheFields)
{
    TDeviceEntry entry{};
    ASSERT_TRUE(DecodeDeviceEntry(Entry21, entry));
    EXPECT_EQ(entry.BoardType, 8);
    EXPECT_EQ(FormatSerialNumber(entry.SerialNumber), "1A.2B3.C4D.5E6.F70");
    EXPECT_EQ(FixedText(entry.Name, sizeof entry.Name), "Porta");
    EXPECT_EQ(entry.Extra, 5);
    EXPECT_TRUE(entry.Disabled());
}

TEST(DeviceEntryCodec, EachVersionSendsItsPrefixAndReadsItBack)
{
    const struct {
        uint32_t version;
        size_t size;
        uint8_t extra;    // after decoding the prefix
        uint8_t options;
    } cases[] = {
        {0x03000300, 19, 200, 0},
        {0x030003FF, 19, 200, 0},
        {0x03000400, 20, 5, 0},
        {0x03000500, 20, 5, 0},  // 3.0.5.0 sends index + 20 bytes
        {0x03000600, 21, 5, 1},
        {0x03000701, 21, 5, 1},
    };
    // Decoded once from the full entry, so every firmware version in the table encodes the same
    // record.
    TDeviceEntry full{};
    ASSERT_TRUE(DecodeDeviceEntry(Entry21, full));
    for (const auto& c : cases) {
        SCOPED_TRACE(FormatFirmwareVersion(c.version));
        const std::vector<uint8_t> wire = EncodeDeviceEntry(full, c.version);
        EXPECT_EQ(wire, Prefix(c.size));

        TDeviceEntry back;
        // Filling the record with 0xEE first shows that decoding writes Extra and Options itself.
        // For a 19-byte answer they come back as 200 and 0, not as 0xEE.
        std::memset(&back, 0xEE, sizeof back);
        ASSERT_TRUE(DecodeDeviceEntry(wire, back));
        // The record's first 19 bytes match the wire byte for byte: type (1), serial (7), name
        // (11).
        EXPECT_EQ(std::memcmp(&back, Entry21.data(), 19), 0);
        EXPECT_EQ(back.Extra, c.extra);
        EXPECT_EQ(back.Options, c.options);
    }
}

// None of these lengths is accepted. Re-encoding the record shows every byte still 0x44, so a
// refused entry leaves it untouched.
TEST(DeviceEntryCodec, OtherLengthsAreRefused)
{
    for (size_t n : {0u, 1u, 18u, 22u, 64u}) {
        std::vector<uint8_t> wire(n, 0x33);
        TDeviceEntry entry;
        std::memset(&entry, 0x44, sizeof entry);
        EXPECT_FALSE(DecodeDeviceEntry(wire, entry)) << n;
        const auto bytes = EncodeRecord(entry);
        for (uint8_t b : bytes)
            ASSERT_EQ(b, 0x44);
    }
}

TEST(HeaderCodec, AnswerLengthDecidesHowMuchIsCopied)
{
    // Each wire byte holds its offset plus one, so any copied byte shows where it came from.
    std::vector<uint8_t> wire(94);
    for (size_t i = 0; i < wire.size(); ++i)
        wire[i] = uint8_t(i + 1);
    const struct {
        size_t length;
        bool accepted;
        size_t copied;
    } cases[] = {{22, true, 22}, {64, true, 64}, {94, true, 64}, {0, false, 0},
                 {21, false, 0}, {63, false, 0}, {65, false, 0}, {95, false, 0}};
    // With 22 bytes, only offsets 0..21 take wire values. With 94 bytes, only the first 64 are
    // copied and offset 64 onward stays 0xCC. Any other tested length is refused with nothing
    // written.
    for (const auto& c : cases) {
        auto cfg = std::make_unique<TNetConfig>();
        std::memset(cfg.get(), 0xCC, sizeof *cfg);
        EXPECT_EQ(DecodeHeader(std::span(wire.data(), c.length), *cfg), c.accepted) << c.length;
        const auto* bytes = reinterpret_cast<const uint8_t*>(cfg.get());
        for (size_t i = 0; i < 200; ++i)
            ASSERT_EQ(bytes[i], i < c.copied ? uint8_t(i + 1) : 0xCC) << c.length << " byte " << i;
    }
}

TEST(HeaderCodec, ShortAnswerKeepsPasswordAndName)
{
    // SetDefaults supplies the password that is checked below. The name is set by hand, and both
    // lie past byte 21.
    auto cfg = std::make_unique<TNetConfig>();
    SetDefaults(*cfg);
    SetFixedText(cfg->Name, sizeof cfg->Name, "Sede", 10);
    std::vector<uint8_t> wire(22, 0);
    wire[20] = 12;  // NumOfDevices
    // A 22-byte answer overwrites only the first 22 bytes, so the password and name set above
    // survive.
    ASSERT_TRUE(DecodeHeader(wire, *cfg));
    EXPECT_EQ(+cfg->NumOfDevices, 12);
    EXPECT_EQ(PasswordText(*cfg), "708219");
    EXPECT_EQ(FixedText(cfg->Name, sizeof cfg->Name), "Sede");

    const auto header = EncodeHeader(*cfg);
    // The encoded header is the record's first 64 bytes as they stand.
    EXPECT_EQ(std::memcmp(header.data(), cfg.get(), 64), 0);
}

TEST(StatusCodec, ControllerStatusNeedsTagThreeAndFiftyFiveBytes)
{
    // Multi-byte fields are read low byte first. For example, bytes 01 02 03 04 at offsets 1–4
    // give IoState 0x04030201.
    std::vector<uint8_t> wire(55, 0);
    wire[0] = 3;
    wire[1] = 0x01;  // IoState = 0x04030201
    wire[2] = 0x02;
    wire[3] = 0x03;
    wire[4] = 0x04;
    wire[9] = 3;     // Phase
    wire[11] = 2;    // EventFlag
    wire[13] = 0x77; // LastEvent serial Low
    wire[21] = 0x4C; // LastEvent EvFlags
    wire[34] = 42;   // MemoryPercent
    wire[35] = 0x10; // MemoryBytes = 0x1000 + ...
    wire[36] = 0x20;
    wire[39] = 3;    // ChangeFlag
    wire[54] = 0xAB; // CtrlSerial High

    TCtrlStatus status{};
    ASSERT_TRUE(DecodeCtrlStatus(wire, status));
    EXPECT_EQ(+status.IoState, 0x04030201u);
    EXPECT_EQ(+status.Phase, 3);
    EXPECT_EQ(status.EventFlag, 2);
    EXPECT_EQ(+status.LastEvent.SerialNumber.Low, 0x77u);
    EXPECT_EQ(status.LastEvent.Kind(), 4);
    EXPECT_EQ(status.LastEvent.Level(), 4);
    EXPECT_EQ(status.MemoryPercent, 42);
    // 0x10 at offset 35 and 0x20 at offset 36, read low first, give 0x2010.
    EXPECT_EQ(+status.MemoryBytes, 0x2010u);
    EXPECT_EQ(status.ChangeFlag, 3);
    EXPECT_EQ(status.CtrlSerial.High, 0xAB);

    // Tag 3 is the only one accepted. For every other tag tested, decoding fails and leaves the
    // output zeroed.
    for (uint8_t tag : {0, 2, 4, 255}) {
        wire[0] = tag;
        TCtrlStatus other{};
        EXPECT_FALSE(DecodeCtrlStatus(wire, other)) << int(tag);
        EXPECT_EQ(+other.IoState, 0u);
    }
    wire[0] = 3;
    // A length of 0 or 54 is refused, and so, below, is 56: the status must be exactly 55 bytes.
    for (size_t n : {0u, 54u}) {
        TCtrlStatus other{};
        EXPECT_FALSE(DecodeCtrlStatus(std::span(wire.data(), n), other)) << n;
    }
    std::vector<uint8_t> longer(wire);
    longer.push_back(0);
    TCtrlStatus other{};
    EXPECT_FALSE(DecodeCtrlStatus(longer, other));
}

TEST(StatusCodec, UnitStatusAndChangeMessageFieldsSitAtTheirOffsets)
{
    std::vector<uint8_t> unit(44, 0);
    unit[7] = 1;
    unit[12] = 0x02;  // line 1 in alarm
    unit[16] = 0x01;
    unit[20] = 0x10;
    unit[24] = 0xE7;  // GoodCount 999
    unit[25] = 0x03;
    unit[28] = 1;     // ErrorCount 1
    TUnitStatus status{};
    // A unit status is 44 bytes, and 43 is refused below.
    ASSERT_TRUE(DecodeRecord(unit, status));
    EXPECT_EQ(status.Present, 1);
    EXPECT_EQ(+status.AlarmBits, 2u);
    EXPECT_EQ(+status.TamperBits, 1u);
    EXPECT_EQ(+status.FaultBits, 0x10u);
    // GoodCount 999 (bytes E7 03) with ErrorCount 1 gives 1 / (999 + 1) = 0.001.
    EXPECT_DOUBLE_EQ(UnitBer(status), 0.001);
    EXPECT_FALSE(DecodeRecord(std::span(unit.data(), 43), status));

    std::vector<uint8_t> change(25, 0);
    change[1] = 7;    // Unit: device entry 6
    change[3] = 2;    // weather
    change[5] = 3;    // rain and wind
    change[7] = 4;
    change[8] = 9;
    TChangesMsg msg{};
    // The change message is 25 bytes: Unit at 1, MsgKind at 3, AtmFlags at 5, LevelValue at 7,
    // CodeValue at 8.
    ASSERT_TRUE(DecodeRecord(change, msg));
    EXPECT_EQ(+msg.Unit, 7);
    EXPECT_EQ(+msg.MsgKind, TChangesMsg::KindWeather);
    EXPECT_EQ(msg.AtmFlags, TChangesMsg::AtmRain | TChangesMsg::AtmWind);
    EXPECT_EQ(msg.LevelValue, 4);
    EXPECT_EQ(msg.CodeValue, 9);
    EXPECT_TRUE(msg.IsMessage());
    change[3] = 0;
    ASSERT_TRUE(DecodeRecord(change, msg));
    // MsgKind 2 counts as a message and 0 does not.
    EXPECT_FALSE(msg.IsMessage());

    // Re-encoding gives back the same 25 bytes.
    const auto back = EncodeRecord(msg);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), change);
}

TEST(RelayEntryBits, FieldsOfTheSixteenBitWord)
{
    const struct {
        uint16_t bits;
        int index, board;
        bool polarity, timed;
    } cases[] = {
        {0x0000, 0, 0, false, false}, {0x000F, 15, 0, false, false}, {0x03F0, 0, 63, false, false},
        {0x0400, 0, 0, true, false},  {0x0800, 0, 0, false, true},   {0xFFFF, 15, 63, true, true},
        {0x0123, 3, 18, false, false},
    };
    // The word splits into fields. Bits 0–3 are the index (0x000F gives 15). Bits 4–9 are the
    // board (0x03F0 gives 63). Bit 10 is polarity and bit 11 is timed. For example, 0x0123 gives
    // index 3 and board 0x12 = 18.
    for (const auto& c : cases) {
        TRelayEntry relay{};
        relay.RelayBits = c.bits;
        EXPECT_EQ(relay.ReleIndex(), c.index) << c.bits;
        EXPECT_EQ(relay.ReleBoard(), c.board) << c.bits;
        EXPECT_EQ(relay.Polarity(), c.polarity) << c.bits;
        EXPECT_EQ(relay.Timed(), c.timed) << c.bits;
    }
}
