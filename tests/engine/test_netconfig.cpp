// Defaults, relay clearing, device search and display names of a configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine_test_util.h"
#include "NetData.h"
#include "TBoardsInfoFile.h"

using namespace kiv;

namespace {

// Every byte is set to value, so any byte a function under test does not write still reads value
// afterwards.
std::unique_ptr<TNetConfig> Filled(uint8_t value)
{
    auto cfg = std::make_unique<TNetConfig>();
    std::memset(cfg.get(), value, sizeof *cfg);
    return cfg;
}

// Raw byte view for comparing configurations one byte at a time.
const uint8_t* Bytes(const TNetConfig& cfg) { return reinterpret_cast<const uint8_t*>(&cfg); }

using kivtest::Sn;

}  // namespace

TEST(Defaults, OverwriteEveryByte)
{
    // The 0xAB fill means each checked default must really be written by SetDefaults and cannot
    // come from zeroed memory.
    auto cfg = Filled(0xAB);
    SetDefaults(*cfg);
    EXPECT_EQ(+cfg->NumOfDevices, 0);
    EXPECT_EQ(+cfg->Flags, 2u);
    EXPECT_EQ(Bytes(*cfg)[45], 9);
    EXPECT_EQ(cfg->Rings, 8);
    EXPECT_EQ(PasswordText(*cfg), "708219");
    EXPECT_EQ(FixedText(cfg->Name, sizeof cfg->Name), "");
    EXPECT_EQ(cfg->Pulse, 0);
    EXPECT_EQ(cfg->Reserved33, 0);
    EXPECT_EQ(cfg->Reserved36776, 0);
    for (const auto& device : cfg->Devices) {
        EXPECT_EQ(device.Extra, 200);
        EXPECT_EQ(device.BoardType, 0);
        EXPECT_TRUE(device.SerialNumber.IsZero());
        EXPECT_EQ(device.Options, 0);
    }
    for (const auto& relay : cfg->Relays) {
        EXPECT_TRUE(relay.IsFree());
        EXPECT_EQ(+relay.RelayBits, 0);
        EXPECT_EQ(relay.Time, 0);
        for (const auto& slot : relay.Signals) {
            EXPECT_TRUE(slot.IsFree());
            EXPECT_EQ(slot.Line, 0);
            EXPECT_EQ(+slot.InputMask, 0);
        }
    }
}

TEST(ClearRelayEntry, FreesOwnerAndSlotsOnly)
{
    auto cfg = Filled(0x11);
    auto before = std::make_unique<TNetConfig>(*cfg);
    ASSERT_TRUE(ClearRelay(*cfg, 7));
    const TRelayEntry& relay = cfg->Relays[7];
    EXPECT_EQ(relay.Board, 255);
    for (const auto& slot : relay.Signals)
        EXPECT_EQ(slot.Source, 255);
    // Everything else, in the entry and outside it, is as it was.
    const size_t at = offsetof(TNetConfig, Relays) + 7 * sizeof(TRelayEntry);
    for (size_t i = 0; i < sizeof(TNetConfig); ++i) {
        // The bytes ClearRelay may change: the entry's first byte, and the first byte of each
        // 7-byte slot from entry offset 4 up to 116. Those are offsets 4, 11, … 109, sixteen slots
        // in all.
        const bool cleared = i == at || (i >= at + 4 && i < at + 116 && (i - at - 4) % 7 == 0);
        if (!cleared) {
            // ASSERT stops at the first changed byte instead of reporting every following one.
            ASSERT_EQ(Bytes(*cfg)[i], Bytes(*before)[i]) << "byte " << i;
        }
    }
}

TEST(ClearRelayEntry, RefusesIndicesOutsideTheTable)
{
    auto cfg = Filled(0x22);
    auto before = std::make_unique<TNetConfig>(*cfg);
    // Indices 0 and 255 are accepted below, so the table runs from 0 to 255 and these three fall
    // outside it.
    for (int index : {-1, 256, 1000}) {
        EXPECT_FALSE(ClearRelay(*cfg, index));
        // A refused index must leave every byte untouched.
        EXPECT_EQ(std::memcmp(cfg.get(), before.get(), sizeof *cfg), 0);
    }
    EXPECT_TRUE(ClearRelay(*cfg, 0));
    EXPECT_TRUE(ClearRelay(*cfg, 255));
}

TEST(FindDeviceEntry, FirstEqualSerialWithinTheLimit)
{
    auto cfg = std::make_unique<TNetConfig>();
    SetDefaults(*cfg);
    cfg->Devices[3].SerialNumber = Sn(1, 2, 3);
    // The same serial number in entries 3 and 5; the search must return the first.
    cfg->Devices[5].SerialNumber = Sn(1, 2, 3);
    cfg->Devices[199].SerialNumber = Sn(9, 9, 9);
    const struct {
        TSerialNumber sn;
        int limit;
        int index;
    } cases[] = {
        {Sn(1, 2, 3), 200, 3}, {Sn(9, 9, 9), 200, 199}, {Sn(9, 9, 9), 199, -1}, {Sn(1, 2, 3), 3, -1},
        {Sn(1, 2, 3), 4, 3},   {Sn(4, 4, 4), 200, -1},  {Sn(1, 2, 3), 5000, 3}, {Sn(1, 2, 3), -5, -1},
    };
    // The limit is the number of entries searched. 199 stops before entry 199, 3 stops before
    // entry 3 and 4 reaches it. 5000 still finds entry 3, and -5 searches nothing.
    for (const auto& c : cases)
        EXPECT_EQ(FindDevice(*cfg, c.sn, c.limit), c.index) << c.limit;
}

TEST(DeviceCount, NeverAboveTheTable)
{
    auto cfg = std::make_unique<TNetConfig>();
    SetDefaults(*cfg);
    // The used count is NumOfDevices clamped to the 200-entry table: 201 and 65535 both give 200.
    for (auto [stored, used] : {std::pair{0, 0}, {17, 17}, {200, 200}, {201, 200}, {65535, 200}}) {
        cfg->NumOfDevices = uint16_t(stored);
        EXPECT_EQ(UsedDeviceCount(*cfg), used);
    }
}

TEST(Password, ElevenCharactersEndInTheReservedByte)
{
    auto cfg = Filled(0x5A);
    // Eleven characters fill Password completely, so its terminator must land in Reserved33, which
    // then reads 0.
    SetPassword(*cfg, "12345678901");
    EXPECT_EQ(std::memcmp(cfg->Password, "12345678901", 11), 0);
    EXPECT_EQ(cfg->Reserved33, 0);
    EXPECT_EQ(PasswordText(*cfg), "12345678901");

    auto short_ = Filled(0x5A);
    SetPassword(*short_, "abc");
    EXPECT_EQ(PasswordText(*short_), "abc");
    EXPECT_EQ(short_->Reserved33, 0x5A);  // carried unchanged

    // Sixteen characters are cut to the eleven the field holds.
    SetPassword(*short_, "abcdefghijklmnop");
    EXPECT_EQ(PasswordText(*short_), "abcdefghijk");
}

TEST(DisplayName, NamedOrTypeNameAndSerial)
{
    TBoardsInfoFile boards;
    SBoardInfoFileData record{};
    std::strcpy(record.Name, "X");
    record.TypeCode = 8;
    // Catalogue record for type code 8, named "X".
    boards.Boards[8] = record;

    TDeviceEntry entry{};
    entry.BoardType = 8;
    entry.SerialNumber = Sn(1, 2, 3);
    // Without a name of its own, the entry shows the catalogue name and the serial, whichever flag
    // is passed.
    EXPECT_EQ(DeviceDisplayName(entry, true, boards), "X 01.000.200.000.003");
    EXPECT_EQ(DeviceDisplayName(entry, false, boards), "X 01.000.200.000.003");

    entry.BoardType = 9;  // not in the catalogue
    // A type code missing from the catalogue shows "0" in place of a catalogue name.
    EXPECT_EQ(DeviceDisplayName(entry, false, boards), "0 01.000.200.000.003");

    std::strcpy(entry.Name, "Porta");
    // With the flag, a named entry shows its name, " - " and the serial; without it, the name
    // alone.
    EXPECT_EQ(DeviceDisplayName(entry, true, boards), "Porta - 01.000.200.000.003");
    EXPECT_EQ(DeviceDisplayName(entry, false, boards), "Porta");

    // A name that fills its field without a terminator stops at the field's end.
    std::memcpy(entry.Name, "ABCDEFGHIJK", 11);
    // A non-zero byte after the full name field, so a read past the field's 11 bytes would show up
    // as a trailing Z.
    entry.Extra = 'Z';
    EXPECT_EQ(DeviceDisplayName(entry, false, boards), "ABCDEFGHIJK");
}
