// The stored configuration across restarts, and the layouts of each firmware version.
#include "sim_fixture.h"

#include <fstream>

using namespace kivtest;
using namespace kiv;

namespace {

class SimConfig : public SimTest {};

// Returns the index bytes followed by the record bytes, the payload shape the write commands take.
// For example, {200, 0} plus a relay record gives two index bytes and then the record. The index
// is taken by value, so the caller's vector is untouched.
std::vector<uint8_t> WithIndex(std::vector<uint8_t> index, std::vector<uint8_t> bytes)
{
    index.insert(index.end(), bytes.begin(), bytes.end());
    return index;
}

}  // namespace

TEST_F(SimConfig, AStoredConfigurationOutlivesTheSimulator)
{
    StartSim();
    Login();
    EnterService();
    // Starts from the stored configuration so that every field the test does not set keeps its
    // stored value when the header is written back.
    TNetConfig cfg = Ctrl->StoredConfig();
    SetPassword(cfg, "nuova");
    cfg.NumOfDevices = 2;
    // Only the first 64 bytes of the header are sent, and the later comparison checks only those
    // 64.
    AskOk(ccWriteHeader, Bytes(&cfg, 64), 0);
    SetFixedText(cfg.Devices[0].Name, 11, "Ingresso", 10);
    // Device 0 is written as a 21-byte record behind a one-byte index.
    AskOk(ccWriteDevice, WithIndex({0}, Bytes(&cfg.Devices[0], 21)), 0);
    TRelayEntry r{};
    r.Board = 1;
    // Relays 1 and 2 (bits value 3) switch on a timer, with Time set to 45.
    r.RelayBits = 3 | TRelayEntry::TimedBit;
    r.Time = 45;
    // Every signal slot is marked free first, so only slot 4 carries a real source after the next
    // line.
    for (auto& s : r.Signals)
        s.Source = UnitFree;
    r.Signals[4] = {0, 2, KindAlarm, 0, 0};
    SetFixedText(r.Name, 11, "Sirena 2", 10);
    // Relay 200 is addressed by the two index bytes {200, 0}.
    AskOk(ccWriteRelay, WithIndex({200, 0}, Bytes(&r, sizeof r)), 0);
    // Nothing written above outlives the restart unless this store command is sent.
    AskOk(ccStoreConfig, {}, 0);

    RestartSim();
    // A login answered with a single byte 0 is a refusal, so the old password no longer works
    // after the restart.
    EXPECT_EQ(AskOk(ccLogin, Text0("708219"), 1).Data[0], 0) << "the old password is gone";
    Login("nuova");
    TNetConfig header{};
    // The reply is 94 bytes long, but only the 64 bytes that were written are copied for
    // comparison.
    std::memcpy(&header, AskOk(ccReadHeader, {}, 94).Data, 64);
    EXPECT_EQ(Val(header.NumOfDevices), 2);
    EXPECT_EQ(FixedText(Record<TDeviceEntry>(AskOk(ccReadDevice, {0}, 21)).Name, 11), "Ingresso");
    auto relay = AskOk(ccReadRelay, {200, 0}, 127);
    // Compares the whole relay record byte for byte with the record that was sent.
    EXPECT_EQ(std::memcmp(relay.Data, &r, sizeof r), 0);
    // With NumOfDevices at 2, unit 2 still answers with a 44-byte status, while unit 3 is refused
    // as out of range.
    AskOk(ccReadUnitStatus, {2}, 44);
    EXPECT_EQ(AskOk(ccReadUnitStatus, {3}, 1).Data[0], kivsim::RefOutOfRange) << "two devices now";
    // The store left a record in the history, which is kept too.
    bool changed = false;
    for (const auto& rec : Ctrl->History())
        changed |= rec[7] == kivsim::HistChangeConfigType;
    EXPECT_TRUE(changed);
}

TEST_F(SimConfig, AStateDirectoryThatCannotBeUsedIsReported)
{
    struct Case {
        const char* Name;
        std::function<void(const std::string&)> Spoil;
        const char* Message;
    };
    const Case cases[] = {
        {"short configuration", [](const std::string& d) { std::ofstream(d + "/config.bin") << "short"; }, "36777"},
        {"bad version", [](const std::string& d) { std::ofstream(d + "/controller.txt") << "version=x\nserial=03.000.000.001.001\n"; }, "version"},
        {"unknown key", [](const std::string& d) { std::ofstream(d + "/controller.txt", std::ios::app) << "colour=red\n"; }, "colour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        { TSimController fresh(FastOptions(dir.Path)); }
        c.Spoil(dir.Path);
        try {
            // Building a controller on the spoiled directory must throw. Reaching the next line
            // means the bad state was accepted.
            TSimController spoiled(FastOptions(dir.Path));
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // The error text must name the problem, for example the expected length 36777 for a
            // short config.bin.
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
        // --reset-state starts afresh.
        auto o = FastOptions(dir.Path);
        // Even on the spoiled directory, ResetState must let the controller start without
        // throwing.
        o.ResetState = true;
        EXPECT_NO_THROW(TSimController again(o));
    }
}

// Each firmware version reaches its own layouts.
TEST_F(SimConfig, EveryVersionDependentLayoutIsReachable)
{
    struct Case {
        const char* Version;
        uint32_t Value;
        int HeaderLen, DeviceLen, Relays;
        bool Changes, Counters;
    };
    const Case cases[] = {
        {"3.0.1.0", 0x03000100, 22, 19, 170, false, false},
        {"3.0.3.1", 0x03000301, 64, 19, 256, true, false},
        {"3.0.4.0", 0x03000400, 64, 20, 256, true, false},
        {"3.0.6.0", 0x03000600, 94, 21, 256, true, false},
        {"3.0.7.0", 0x03000700, 94, 21, 256, true, false},
        {"3.0.7.1", 0x03000701, 94, 21, 256, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Version);
        TempDir dir;
        // A new directory for each case keeps one version's stored state from being loaded by the
        // next.
        Opt = FastOptions(dir.Path);
        Opt.Version = c.Value;
        StartSim();
        // Taken before login, so the 500 ms wait further down counts from the simulator's start.
        const auto started = std::chrono::steady_clock::now();
        Login();
        AskOk(ccReadHeader, {}, c.HeaderLen);
        auto device = AskOk(ccReadDevice, {4}, c.DeviceLen);
        const TNetConfig stored = Ctrl->StoredConfig();
        // The device reply must match the first DeviceLen bytes of the stored device record.
        EXPECT_EQ(std::memcmp(device.Data, &stored.Devices[4], size_t(c.DeviceLen)), 0);
        // Reads the last relay. When there are 256 relays, uint8_t(255) is that last index.
        AskOk(ccReadRelay, {uint8_t(c.Relays - 1), 0}, 127);
        // A relay one past the end can be addressed in a byte only when the count is below 256.
        if (c.Relays < 256) {
            EXPECT_EQ(AskOk(ccReadRelay, {uint8_t(c.Relays), 0}, 1).Data[0], kivsim::RefOutOfRange);
        }

        EnterService();
        AskOk(ccWriteDevice, WithIndex({4}, std::vector<uint8_t>(device.Data, device.Data + c.DeviceLen)), 0);
        // Picks a length that is always wrong: 21 becomes 19, and 19 or 20 become one more.
        const int other = c.DeviceLen == 21 ? 19 : c.DeviceLen + 1;
        EXPECT_EQ(AskOk(ccWriteDevice, WithIndex({4}, std::vector<uint8_t>(size_t(other))), 1).Data[0],
                  kivsim::RefBadLength);
        // Payload {0} leaves service mode before the control commands run.
        AskOk(ccServiceMode, {0}, 0);

        ASSERT_EQ(Ctl("level 1").substr(0, 2), "OK");
        EXPECT_EQ(ReadStatus().ChangeFlag != 0, c.Changes);
        ASSERT_EQ(Ctl("noise 1 0.5"), "OK\n");
        auto counts = [&] {
            const auto u = Record<TUnitStatus>(AskOk(ccReadUnitStatus, {1}, 44));
            return std::pair(Val(u.GoodCount), Val(u.ErrorCount));
        };
        if (c.Counters) {
            EXPECT_TRUE(WaitFor([&] { return counts().first != 0 && counts().second != 0; }));
        } else {
            // Boards exchange 20 frames a second: by now a counting firmware shows some.
            std::this_thread::sleep_until(started + std::chrono::milliseconds(500));
            EXPECT_EQ(counts(), std::pair(0u, 0u));
        }
        // Both the connection and the simulator are closed, so the next case starts them again on
        // its own directory.
        kciDeleteConnection();
        StopSim();
    }
}

TEST_F(SimConfig, AHeaderLengthCanBeChosen)
{
    // Forces the 22-byte header whatever the firmware version would choose.
    Opt.HeaderLen = 22;
    StartSim();
    Login();
    auto h = AskOk(ccReadHeader, {}, 22);
    // Offset 20 of the short header is expected to hold 6.
    EXPECT_EQ(h.Data[20], 6) << "NumOfDevices is in the short header";
}
