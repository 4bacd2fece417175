// Serial numbers, firmware versions, phases, error ratios, unit states, events.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_test_util.h"
#include "NetData.h"

using namespace kiv;

namespace {

using kivtest::Sn;

}  // namespace

TEST(SerialNumber, FormatsEighteenCharactersInDottedGroups)
{
    const struct {
        TSerialNumber sn;
        const char* text;
    } cases[] = {
        {Sn(0x1A, 0x2B3C, 0x4D5E6F70), "1A.2B3.C4D.5E6.F70"},
        {ControllerSerial, "FF.00F.F00.000.0FF"},
        {KivMapSerial, "FE.000.000.000.000"},
        {Sn(1, 2, 3), "01.000.200.000.003"},
        {Sn(0, 0, 0), "00.000.000.000.000"},
        {Sn(0xFF, 0xFFFF, 0xFFFFFFFF), "FF.FFF.FFF.FFF.FFF"},
        {Sn(0xab, 0xcdef, 0x0123abcd), "AB.CDE.F01.23A.BCD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSerialNumber(c.sn), c.text) << c.text;
}

TEST(SerialNumber, ParsesAnyTextHoldingFourteenHexDigits)
{
    // Parsing skips any character that is not a hex digit and ignores letter case; x, y, z, '-',
    // spaces and '!' are all skipped.
    const char* texts[] = {"1A.2B3.C4D.5E6.F70", "1a2b3c4d5e6f70", "1A-2B 3C4D5E6F70", "  1a.2B3.c4d.5e6.f70  ",
                           "x1Ay2Bz3C4D5E6F70!"};
    for (const char* text : texts) {
        TSerialNumber sn = Sn(9, 9, 9);
        ASSERT_TRUE(ParseSerialNumber(text, sn)) << text;
        EXPECT_EQ(sn, Sn(0x1A, 0x2B3C, 0x4D5E6F70)) << text;
    }
}

TEST(SerialNumber, RefusesOtherDigitCountsAndKeepsTheTarget)
{
    // These hold 0, 13, 15, 0, 0 and 40 hex digits; only exactly 14 are accepted.
    const char* texts[] = {"", "1A.2B3.C4D.5E6.F7", "1A.2B3.C4D.5E6.F701", "........", "GG.GGG.GGG.GGG.GGG",
                           "1A2B3C4D5E6F70FFFFFFFFFFFFFFFFFFFFFFFFFF"};
    for (const char* text : texts) {
        TSerialNumber sn = Sn(7, 8, 9);
        EXPECT_FALSE(ParseSerialNumber(text, sn)) << text;
        // A refused text leaves the target as it was.
        EXPECT_EQ(sn, Sn(7, 8, 9)) << text;
    }
}

TEST(SerialNumber, TextRoundTrips)
{
    // 0x80000000 checks that the top bit of the third part survives the round trip.
    for (const auto& sn : {ControllerSerial, KivMapSerial, Sn(0x12, 0x3456, 0x789ABCDE), Sn(0, 1, 0x80000000)}) {
        TSerialNumber back{};
        ASSERT_TRUE(ParseSerialNumber(FormatSerialNumber(sn), back));
        EXPECT_EQ(back, sn);
    }
}

TEST(SerialNumber, EqualOnlyWhenAllPartsAre)
{
    EXPECT_EQ(Sn(1, 2, 3), Sn(1, 2, 3));
    EXPECT_FALSE(Sn(1, 2, 3) == Sn(0, 2, 3));
    EXPECT_FALSE(Sn(1, 2, 3) == Sn(1, 0, 3));
    EXPECT_FALSE(Sn(1, 2, 3) == Sn(1, 2, 0));
}

TEST(FirmwareVersionText, FourDecimalBytesMostSignificantFirst)
{
    const struct {
        uint32_t version;
        const char* text;
    } cases[] = {
        {0x03000301, "3.0.3.1"}, {0x03000700, "3.0.7.0"},          {0, "0.0.0.0"},
        {0x0A0B0C0D, "10.11.12.13"}, {0xFFFFFFFF, "255.255.255.255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFirmwareVersion(c.version), c.text);
}

TEST(FirmwareVersionText, LayoutsAndFeaturesChangeAtTheirVersions)
{
    const struct {
        uint32_t version;
        int relays;
        int deviceSize;
        bool changes;
        bool atm;
        bool bitErrors;
    } cases[] = {
        {0x00000000, 170, 19, false, false, false}, {0x03000300, 170, 19, false, false, false},
        {0x03000301, 256, 19, true, false, false},  {0x030003FF, 256, 19, true, false, false},
        {0x03000400, 256, 20, true, true, false},   {0x03000500, 256, 20, true, true, false},
        {0x030005FF, 256, 20, true, true, false},   {0x03000600, 256, 21, true, true, false},
        {0x03000700, 256, 21, true, true, false},   {0x03000701, 256, 21, true, true, true},
        {0x04000000, 256, 21, true, true, true},
    };
    for (const auto& c : cases) {
        // Labels any failure with the version as text.
        SCOPED_TRACE(FormatFirmwareVersion(c.version));
        EXPECT_EQ(RelayCount(c.version), c.relays);
        EXPECT_EQ(DeviceEntrySize(c.version), c.deviceSize);
        EXPECT_EQ(HasChangeMessages(c.version), c.changes);
        EXPECT_EQ(HasAtmRouting(c.version), c.atm);
        EXPECT_EQ(ShowsBitErrors(c.version), c.bitErrors);
    }
}

TEST(Phase, NamesOfTheFiveKnownPhases)
{
    const char* names[] = {"Init phase", "Learn phase", "Relaying", "Watching", "In Service"};
    for (int phase = 0; phase < 5; ++phase)
        EXPECT_EQ(PhaseName(phase), names[phase]);
    // Anything outside 0 to 4 has an empty name.
    for (int phase : {-1, 5, 255, 65535})
        EXPECT_EQ(PhaseName(phase), "") << phase;
}

TEST(UnitBerRatio, ErrorsOverAllFrames)
{
    const struct {
        uint32_t good;
        uint32_t errors;
        double ber;
    } cases[] = {
        {0, 5, 1.0}, {0, 0, 0.0}, {999, 1, 0.001}, {5, 0, 0.0}, {1, 1, 0.5},
        {0xFFFFFFFF, 0xFFFFFFFF, 0.5},  // the sum does not wrap
    };
    for (const auto& c : cases) {
        TUnitStatus status{};
        status.GoodCount = c.good;
        status.ErrorCount = c.errors;
        EXPECT_DOUBLE_EQ(UnitBer(status), c.ber) << c.good << "/" << c.errors;
    }
}

TEST(UnitState, FirstMatchWins)
{
    const struct {
        bool disabled;
        uint8_t present;
        uint32_t alarm, tamper, fault;
        TUnitState state;
    } cases[] = {
        {true, 0, 1, 1, 1, TUnitState::Disabled}, {false, 0, 1, 1, 1, TUnitState::Absent},
        {false, 1, 1, 1, 1, TUnitState::Fault},   {false, 1, 1, 1, 0, TUnitState::Tamper},
        {false, 1, 1, 0, 0, TUnitState::Alarm},   {false, 1, 0, 0, 0, TUnitState::Normal},
        {false, 7, 0, 0, 0x100, TUnitState::Fault},
    };
    for (const auto& c : cases) {
        TUnitStatus status{};
        status.Present = c.present;
        status.AlarmBits = c.alarm;
        status.TamperBits = c.tamper;
        status.FaultBits = c.fault;
        EXPECT_EQ(UnitDisplayState(c.disabled, status), c.state);
    }
}

TEST(SignalEvent, ZeroSerialOrKindZeroIsNoEvent)
{
    const struct {
        TSerialNumber sn;
        uint8_t flags;
        bool isEvent;
    } cases[] = {
        {Sn(0, 0, 0), 0x44, false}, {Sn(1, 0, 0), 0x40, false}, {Sn(1, 0, 0), 0x08, false},
        {Sn(1, 0, 0), 0x04, true},  {Sn(0, 0, 1), 0x0F, true},  {Sn(0, 1, 0), 0x01, true},
    };
    for (const auto& c : cases) {
        TSignalEvent event{};
        event.SerialNumber = c.sn;
        event.EvFlags = c.flags;
        EXPECT_EQ(event.IsEvent(), c.isEvent) << int(c.flags);
    }
}

TEST(SignalEvent, TextFragmentCarriesUpToSixCharacters)
{
    const struct {
        uint8_t line;
        uint8_t flags;
        const char* text;
    } cases[] = {
        {255, 0x39, "abc"},      // 3 characters
        {255, 0x69, "abcdef"},   // 6
        {255, 0xF9, "abcdef"},   // 15, limited to 6
        {255, 0x09, ""},         // 0
        {6, 0x69, ""},           // data block, not text
        {255, 0x61, ""},         // not a data event
        {255, 0x6A, ""},         // kind 2
    };
    for (const auto& c : cases) {
        TSignalEvent event{};
        event.SerialNumber = Sn(1, 2, 3);
        event.Line = c.line;
        event.EvFlags = c.flags;
        std::memcpy(event.Data, "abcdef", 6);
        EXPECT_EQ(event.FragmentText(), c.text) << int(c.line) << "/" << int(c.flags);
    }
}

TEST(CtrlStatus, InputsActiveLowRelaysAndOutputsActiveHigh)
{
    TCtrlStatus status{};
    // Only the low byte of this value survives the next line, 0x7E. Its clear bits 0 and 7 make
    // inputs 1 and 8 active, since inputs are active when their bit is clear.
    status.IoState = 0xFFFFFFFE & ~(1u << 7);  // inputs 1 and 8 active
    status.IoState = (status.IoState & 0x000000FF) | (1u << 16) | (1u << 20) | (1u << 27);
    EXPECT_TRUE(status.InputActive(1));
    EXPECT_FALSE(status.InputActive(2));
    EXPECT_TRUE(status.InputActive(8));
    // Input 9 reads inactive even though bit 8 is clear.
    EXPECT_FALSE(status.InputActive(9));
    // Relays are counted from bit 16 (relay 5 is bit 20) and outputs from bit 24 (output 4 is bit
    // 27); output 0 reads off.
    EXPECT_TRUE(status.RelayOn(1));
    EXPECT_FALSE(status.RelayOn(2));
    EXPECT_TRUE(status.RelayOn(5));
    EXPECT_FALSE(status.RelayOn(6));
    EXPECT_FALSE(status.OutputOn(1));
    EXPECT_TRUE(status.OutputOn(4));
    EXPECT_FALSE(status.OutputOn(0));
}
