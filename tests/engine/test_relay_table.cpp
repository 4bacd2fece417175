// Rebuilding the relay table from the editor's output list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "RelayTable.h"

using namespace kiv;

namespace {

using kivtest::Sn;

// DevA and DevB become device entries 0 and 1 in SetUp. RealCtrl is known only when passed to the
// build, and Stranger appears in no table.
const TSerialNumber DevA = Sn(0x10, 1, 1);
const TSerialNumber DevB = Sn(0x10, 2, 2);
const TSerialNumber RealCtrl = Sn(0x20, 0x1234, 0x56789ABC);
const TSerialNumber Stranger = Sn(0x30, 3, 3);

// An output item owned by owner, with the given relay bits, name and time.
TOutputListItem Output(const TSerialNumber& owner, uint16_t bits, const std::string& name = "Uscita", uint8_t time = 0)
{
    TOutputListItem item;
    item.Kind = TOutputListItem::Output;
    item.Serial = owner;
    item.RelayBits = bits;
    item.Name = name;
    item.Time = time;
    return item;
}

// A signal item from source on line, with the given flags and masks.
TOutputListItem Signal(const TSerialNumber& source, uint8_t line = 1, uint8_t flags = 0xA4, uint16_t inputs = 0,
                       uint16_t states = 0)
{
    TOutputListItem item;
    item.Kind = TOutputListItem::Signal;
    item.Serial = source;
    item.Line = line;
    item.SigFlags = flags;
    item.InputMask = inputs;
    item.StateMask = states;
    return item;
}

class RelayTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg = std::make_unique<TNetConfig>();
        SetDefaults(*cfg);
        cfg->NumOfDevices = 2;
        cfg->Devices[0].SerialNumber = DevA;
        cfg->Devices[1].SerialNumber = DevB;
        // A previous table that the build must replace entirely.
        for (int k = 0; k < MaxRelays; ++k) {
            cfg->Relays[k].Board = 1;
            cfg->Relays[k].RelayBits = 0xF123;
            cfg->Relays[k].Time = 9;
            for (auto& slot : cfg->Relays[k].Signals)
                slot = TSignalSlot{0, 2, 3, 4, 5};
            SetFixedText(cfg->Relays[k].Name, 11, "vecchio", 10);
        }
    }

    // Expects the build to fail with exactly this message and leave cfg as it was.
    void ExpectFailure(const std::vector<TOutputListItem>& list, const std::string& message)
    {
        auto before = std::make_unique<TNetConfig>(*cfg);
        try {
            BuildRelayTable(*cfg, nullptr, list);
            ADD_FAILURE() << "no error, expected " << message;
        } catch (const ERelayTableError& e) {
            EXPECT_EQ(std::string(e.what()), message);
            // The message must be exactly Text, Separator and Detail joined together.
            EXPECT_EQ(e.Text + e.Separator + e.Detail, message);
        }
        EXPECT_EQ(std::memcmp(cfg.get(), before.get(), sizeof *cfg), 0) << "configuration changed";
    }

    std::unique_ptr<TNetConfig> cfg;
};

}  // namespace

TEST_F(RelayTableTest, OutputsAndSignalsFillEntriesInListOrder)
{
    std::vector<TOutputListItem> list = {
        Output(DevB, 0x0C25 | 0xF000, "Sirena esterna", 30),  // bits 12-15 dropped, name cut to 10
        Signal(DevA, 2, 0x54),
        Signal(ControllerSerial, 0, 0x64),
        Signal(KivMapSerial, 0, 0x0B, 0x00FF, 0x000F),
        {},  // an item of another kind is skipped
        Output(ControllerSerial, 0x0013, "Luce"),
        Signal(DevB, 3, 0x35),
    };
    BuildRelayTable(*cfg, nullptr, list);

    // Board and Source hold the device-table index of the serial number: DevB gives 1, DevA gives
    // 0.
    const TRelayEntry& first = cfg->Relays[0];
    EXPECT_EQ(first.Board, 1);
    EXPECT_EQ(+first.RelayBits, 0x0C25);
    EXPECT_EQ(first.ReleIndex(), 5);
    EXPECT_EQ(first.ReleBoard(), 2);
    EXPECT_TRUE(first.Polarity());
    EXPECT_TRUE(first.Timed());
    EXPECT_EQ(first.Time, 30);
    EXPECT_EQ(FixedText(first.Name, 11), "Sirena est");
    EXPECT_EQ(first.Name[10], 0);
    EXPECT_EQ(first.Signals[0].Source, 0);
    EXPECT_EQ(first.Signals[0].Line, 2);
    EXPECT_EQ(first.Signals[0].SigFlags, 0x54);
    // The controller and map serials map to the UnitController and UnitMap codes, not to device
    // indices.
    EXPECT_EQ(first.Signals[1].Source, UnitController);
    EXPECT_EQ(first.Signals[2].Source, UnitMap);
    EXPECT_EQ(+first.Signals[2].InputMask, 0x00FF);
    EXPECT_EQ(+first.Signals[2].StateMask, 0x000F);
    for (int s = 3; s < SignalsPerRelay; ++s) {
        EXPECT_TRUE(first.Signals[s].IsFree());
        EXPECT_EQ(first.Signals[s].Line, 0);  // the old table's bytes are gone
    }

    const TRelayEntry& second = cfg->Relays[1];
    EXPECT_EQ(second.Board, UnitController);
    EXPECT_EQ(second.Address(), 0x0013);
    EXPECT_EQ(second.Signals[0].Source, 1);

    // Entries beyond those the list used are freed completely, names included.
    for (int k = 2; k < MaxRelays; ++k) {
        EXPECT_TRUE(cfg->Relays[k].IsFree());
        EXPECT_EQ(+cfg->Relays[k].RelayBits, 0);
        EXPECT_EQ(cfg->Relays[k].Name[0], 0);
    }
    EXPECT_EQ(+cfg->NumOfDevices, 2);  // the header stays
}

TEST_F(RelayTableTest, TheControllerIsNamedInThreeWays)
{
    const TSerialNumber high255 = Sn(0xFF, 7, 7);
    // The controller is recognised three ways: by the serial passed in, by the ControllerSerial
    // constant, and by a serial whose first part is 0xFF.
    BuildRelayTable(*cfg, &RealCtrl, {Output(RealCtrl, 1), Output(ControllerSerial, 2), Output(high255, 3)});
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(cfg->Relays[k].Board, UnitController) << k;

    // Without a controller serial number, the real one is an unknown unit.
    ExpectFailure({Output(RealCtrl, 1)}, std::string(MsgBadAddress) + ": " + FormatSerialNumber(RealCtrl));
}

TEST_F(RelayTableTest, AllRelayEntriesCanBeFilled)
{
    std::vector<TOutputListItem> list;
    for (int k = 0; k < MaxRelays; ++k)
        list.push_back(Output(DevA, uint16_t(k & 0x3FF)));
    BuildRelayTable(*cfg, nullptr, list);
    for (int k = 0; k < MaxRelays; ++k) {
        EXPECT_EQ(cfg->Relays[k].Board, 0);
        EXPECT_EQ(+cfg->Relays[k].RelayBits, uint16_t(k & 0x3FF));
    }
}

TEST_F(RelayTableTest, ListsThatDoNotFitLeaveTheTableUnchanged)
{
    // Two message forms are in use: MsgRelayConfig, a space and a serial; and MsgBadAddress, ": "
    // and a serial.
    const std::string relayError = std::string(MsgRelayConfig) + " ";

    std::vector<TOutputListItem> tooManyOutputs;
    for (int k = 0; k <= MaxRelays; ++k)
        tooManyOutputs.push_back(Output(DevB, uint16_t(k)));
    // One output more than MaxRelays fails, naming the owner of the output that did not fit.
    ExpectFailure(tooManyOutputs, relayError + FormatSerialNumber(DevB));

    std::vector<TOutputListItem> tooManySignals = {Output(DevA, 4)};
    for (int s = 0; s < 17; ++s)
        tooManySignals.push_back(Signal(DevB, uint8_t(s)));
    // Seventeen signals on one output fail, and the message names the output's owner, DevA, not
    // the signals' source.
    ExpectFailure(tooManySignals, relayError + FormatSerialNumber(DevA));

    ExpectFailure({Output(Stranger, 1)}, std::string(MsgBadAddress) + ": " + FormatSerialNumber(Stranger));
    ExpectFailure({Output(DevA, 1), Signal(Stranger)}, std::string(MsgBadAddress) + ": " + FormatSerialNumber(Stranger));
    // A signal that comes before any output fails, naming the signal's own serial.
    ExpectFailure({Signal(DevA)}, relayError + FormatSerialNumber(DevA));  // no output before it
}

TEST_F(RelayTableTest, SixteenSignalsFit)
{
    std::vector<TOutputListItem> list = {Output(DevA, 4)};
    // Exactly SignalsPerRelay signals fit; the seventeenth case above fails.
    for (int s = 0; s < SignalsPerRelay; ++s)
        list.push_back(Signal(DevB, uint8_t(s)));
    BuildRelayTable(*cfg, nullptr, list);
    for (int s = 0; s < SignalsPerRelay; ++s)
        EXPECT_EQ(cfg->Relays[0].Signals[s].Line, s);
}

TEST_F(RelayTableTest, OutputsSharingAnAddressKeepTheirOwnSignals)
{
    // Two outputs with the same owner and bits still get separate entries, and each keeps only the
    // signal that follows it.
    BuildRelayTable(*cfg, nullptr, {Output(DevA, 0x11, "uno"), Signal(DevB, 1), Output(DevA, 0x11, "due"), Signal(DevB, 2)});
    EXPECT_EQ(cfg->Relays[0].Signals[0].Line, 1);
    EXPECT_TRUE(cfg->Relays[0].Signals[1].IsFree());
    EXPECT_EQ(cfg->Relays[1].Signals[0].Line, 2);
}

TEST_F(RelayTableTest, AnEmptyListFreesEveryEntry)
{
    BuildRelayTable(*cfg, nullptr, {});
    auto expected = std::make_unique<TNetConfig>(*cfg);
    SetDefaults(*expected);
    // Only the relay arrays are compared, since SetUp changed the header and the build must not
    // touch it.
    EXPECT_EQ(std::memcmp(cfg->Relays, expected->Relays, sizeof cfg->Relays), 0);
}
