// Every request's main path, as the program sends it through kci, and the
// answer the program accepts.
#include "sim_fixture.h"

#include "NetCodec.h"

using namespace kivtest;
using namespace kiv;

namespace {

// Fixture for the request tests. Each test starts the simulator, logs on where it needs to, and
// checks the answers that come back through kci.
class SimRequests : public SimTest {};

// Reads four bytes as a little-endian value. For example, the bytes 01 07 00 03 give 0x03000701.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Inverse of U32. For example, 1000000000 (0x3B9ACA00) becomes {0x00, 0xCA, 0x9A, 0x3B}.
std::vector<uint8_t> LE32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

}  // namespace

TEST_F(SimRequests, ReadsAnswerFromTheStoredConfiguration)
{
    StartSim();
    // Snapshot taken before any request, so the answers below can be compared against what the
    // simulated controller has stored.
    const TNetConfig cfg = Ctrl->StoredConfig();

    // The status read is made before logging on, and it is still answered.
    auto status = Record<TCtrlStatus>(AskOk(ccReadStatus, {}, 55));
    EXPECT_EQ(status.Tag, 3);
    EXPECT_EQ(Val(status.Phase), phWatching);
    EXPECT_EQ(status.CtrlSerial, Ctrl->Serial());
    EXPECT_EQ(U32(AskOk(ccReadVersion, {}, 4).Data), 0x03000701u);
    Login();
    EXPECT_EQ(AskOk(ccSetOnline, {1}, 1).Data[0], 1);

    // 3.0.7.1: 94-byte header, 21-byte device entries, 256 outputs.
    TNetConfig header{};
    ASSERT_TRUE(DecodeHeader(std::span(AskOk(ccReadHeader, {}, 94).Data, 94), header));
    EXPECT_EQ(Val(header.NumOfDevices), 6);
    EXPECT_EQ(PasswordText(header), "708219");
    // Indexes 0 and 5 are the first and last of the six devices the header announces.
    for (uint8_t i : {0, 5}) {
        auto device = Record<TDeviceEntry>(AskOk(ccReadDevice, {i}, 21));
        EXPECT_EQ(device.SerialNumber, cfg.Devices[i].SerialNumber);
        EXPECT_EQ(device.BoardType, cfg.Devices[i].BoardType);
    }
    auto relay = AskOk(ccReadRelay, {0, 0}, 127);
    EXPECT_EQ(std::memcmp(relay.Data, &cfg.Relays[0], 127), 0);
    // Relay index 255, the last of the 256 outputs, is sent with a second index byte of zero and
    // still gets a full 127-byte answer.
    AskOk(ccReadRelay, {255, 0}, 127);

    // Unit index 0 is the controller itself.
    auto own = Record<TUnitStatus>(AskOk(ccReadUnitStatus, {0}, 44));
    EXPECT_EQ(own.SerialNumber, Ctrl->Serial());
    EXPECT_EQ(own.Present, 1);
    // Unit indexes run one ahead of the device entries: unit 6 is Devices[5].
    auto last = Record<TUnitStatus>(AskOk(ccReadUnitStatus, {6}, 44));
    EXPECT_EQ(last.SerialNumber, cfg.Devices[5].SerialNumber);

    // Nothing waiting: an empty event and an empty change message.
    EXPECT_FALSE(Record<TSignalEvent>(AskOk(ccReadEvent, {}, 15)).IsEvent());
    EXPECT_EQ(Val(Record<TChangesMsg>(AskOk(ccReadChange, {}, 25)).MsgKind), 0);
}

TEST_F(SimRequests, ClockLevelIoRefreshAndHistoryRequests)
{
    StartSim();
    Login();
    // The clock value travels as four little-endian bytes.
    AskOk(ccWriteClock, LE32(1000000000), 0);
    const uint32_t now = U32(AskOk(ccReadClock, {}, 4).Data);
    EXPECT_GE(now, 1000000000u);
    // Allows up to a minute to pass between setting the clock and reading it back.
    EXPECT_LT(now, 1000000000u + 60);

    // SetSecurityLevel: bytes 3-4 carry the level, answered with bit 2 of byte 0 set.
    auto level = AskOk(ccSetSecurityLevel, {0x01, 0, 254, 2, 0, 0, 0}, 7);
    EXPECT_TRUE(level.Data[0] & 0x04);
    EXPECT_EQ(level.Data[3] | level.Data[4] << 8, 2);

    // SetIo on the controller's relay 1: its bit in the status follows.
    TSignalEvent io{};
    // The event is addressed to the controller's own serial number, so the relay it names is one
    // of the controller's.
    io.SerialNumber = Ctrl->Serial();
    io.EvFlags = 0x0A;
    io.Data[0] = 0x01;  // mask: relay 1
    io.Data[2] = 0x01;  // state: on
    AskOk(ccSetIo, Bytes(&io, sizeof io), 0);
    // Relay 1 appears as bit 16 of the status's I/O state.
    EXPECT_TRUE(Val(ReadStatus().IoState) & (1u << 16));
    // Inputs of the map unit, as the Set I/O window sends them.
    io.SerialNumber = KivMapSerial;
    // The same event is reused with only the serial changed; the test checks only that the request
    // is accepted.
    AskOk(ccSetIo, Bytes(&io, sizeof io), 0);

    AskOk(ccRefreshSignals, {}, 0);
    auto info = Ask(ccHistoryInfo);
    ASSERT_TRUE(info.has_value());
    EXPECT_GE(info->Len, 5);
    // After the refresh the first four bytes of the history info, the value that clearing resets,
    // are no longer zero.
    EXPECT_GT(U32(info->Data), 0u);
    auto first = Ask(ccHistoryRecord);
    ASSERT_TRUE(first.has_value());
    // Byte 7 of a record holds its type; the first record is the power-on entry.
    EXPECT_EQ(first->Data[7], kivsim::HistPowerOnType);
    AskOk(ccClearHistory, {}, 0);
    EXPECT_EQ(U32(Ask(ccHistoryInfo)->Data), 0u);
    // Going offline, like going online, is answered with one byte.
    AskOk(ccSetOnline, {0}, 1);
}

TEST_F(SimRequests, WritesGoToTheWorkingCopyAndStoreMakesThemStored)
{
    StartSim();
    Login();
    // The writes below are made with the controller in the service phase.
    EnterService();
    EXPECT_EQ(Val(ReadStatus().Phase), phService);

    TNetConfig cfg = Ctrl->StoredConfig();
    SetFixedText(cfg.Name, sizeof cfg.Name, "Scuola", 10);
    // Only the first 64 bytes of the configuration are sent. The name change must fall within them
    // for the check after storing to pass.
    AskOk(ccWriteHeader, Bytes(&cfg, 64), 0);
    TDeviceEntry d = cfg.Devices[1];
    SetFixedText(d.Name, sizeof d.Name, "Palestra", 10);
    auto dev = Bytes(&d, sizeof d);
    // The device index is a single byte placed before the entry.
    dev.insert(dev.begin(), 1);
    AskOk(ccWriteDevice, dev, 0);
    TRelayEntry r = cfg.Relays[7];
    r.Board = UnitController;
    r.RelayBits = 2;
    SetFixedText(r.Name, sizeof r.Name, "Luci", 10);
    auto rel = Bytes(&r, sizeof r);
    // The relay index goes before the entry as two bytes, low byte first.
    rel.insert(rel.begin(), {7, 0});
    AskOk(ccWriteRelay, rel, 0);

    // Written, not yet stored.
    EXPECT_NE(FixedText(Ctrl->StoredConfig().Name, 11), "Scuola");
    // Until this store, the stored configuration still holds the old name, as checked just above.
    AskOk(ccStoreConfig, {}, 0);
    const TNetConfig stored = Ctrl->StoredConfig();
    EXPECT_EQ(FixedText(stored.Name, 11), "Scuola");
    EXPECT_EQ(FixedText(stored.Devices[1].Name, 11), "Palestra");
    EXPECT_EQ(FixedText(stored.Relays[7].Name, 11), "Luci");
    EXPECT_EQ(ReadStatus().ChangeFlag, FlagWaiting) << "a stored configuration is announced";

    // Firmware requests: begin, a block, check.
    AskOk(ccFirmwareBegin, {1, 0, 200}, 0);
    // The block starts with two zero bytes, followed by 200 data bytes of 0x11, for 202 bytes in
    // all.
    std::vector<uint8_t> block{0, 0};
    block.resize(202, 0x11);
    AskOk(ccFirmwareBlock, block, 0);
    auto check = Ask(ccFirmwareCheck);
    ASSERT_TRUE(check.has_value());
    // The check answer is 24 bytes. Only its first two fields are checked: the count and the
    // 16-bit sum.
    ASSERT_EQ(check->Len, 24);
    EXPECT_EQ(check->Data[0] | check->Data[1] << 8, 1);
    // The sum of the data is 200 × 0x11 = 3400 (0x0D48), kept to 16 bits.
    EXPECT_EQ(check->Data[2] | check->Data[3] << 8, (200 * 0x11) & 0xFFFF);

    AskOk(ccServiceMode, {0}, 0);
    EXPECT_EQ(Val(ReadStatus().Phase), phWatching);
}

TEST_F(SimRequests, RelayAndAcquisitionAreAnswered)
{
    StartSim();
    Login();
    const TSerialNumber board = Ctrl->StoredConfig().Devices[2].SerialNumber;
    // The first byte of Serial8 starts (1) or stops (0) relaying to the board with that serial.
    AskOk(ccRelay, Serial8(1, board), 0);
    EXPECT_EQ(Val(ReadStatus().Phase), phRelaying);
    AskOk(ccRelay, Serial8(0, board), 0);
    EXPECT_EQ(Val(ReadStatus().Phase), phWatching);
    AskOk(ccForceAcquisition, {}, 0);
    // A forced acquisition leaves the controller in the simulator's learning phase, not in
    // watching.
    EXPECT_EQ(Val(ReadStatus().Phase), kivsim::ccPhaseLearn);
}
