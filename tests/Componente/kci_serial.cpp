// The serial and modem link kinds through the exported functions, on
// pseudo-terminals named in a ports.conf of a temporary XDG_CONFIG_HOME.
// The modem runs with its real pauses here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "test_util.h"
#include "TSerialLine.h"
#include "kci_fixture.h"
#include "modem_fake.h"
#include "serial_pty.h"

using namespace kivtest;
using kivtest::Clock;

namespace {

using kivtest::MsSince;

// Returns the message of the std::exception that kciCreateNewConnection throws, or "(no error)"
// when it returns normally, so tests can compare the text directly.
std::string CreateError(const SLinkParams& p)
{
    try {
        kciCreateNewConnection(&p);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// A substring match on any line; an empty log gives false.
bool LogHas(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// The pid keeps parallel test processes apart; for example, "kci_serial_" with pid 4321 gives
// TempDir() followed by "kci_serial_4321.txt".
std::string LogPath(const char* name)
{
    return std::string(::testing::TempDir()) + name + std::to_string(getpid()) + ".txt";
}

// Maps COM211 to the pty's slave path, so the library opening that COM number opens the pty.
class KciSerial : public KciTest {
protected:
    static constexpr int Com = 211;
    void SetUp() override
    {
        KciTest::SetUp();
        Ports.Map(Com, Pty.SlavePath());
    }
    // gtest runs TearDown, which deletes the connection, before these members are destroyed, so
    // the pty outlives the library's use of it.
    PortMapScope Ports;
    PtyPair Pty;
};

// Same as KciSerial, but COM212 is mapped to the fake modem's line.
class KciModem : public KciTest {
protected:
    static constexpr int Com = 212;
    void SetUp() override
    {
        KciTest::SetUp();
        Ports.Map(Com, Modem.Path());
    }
    SLinkParams Params()
    {
        // The log check in the dial test expects "TMO: 5551234" from this phone number; snprintf
        // truncates to each array's size.
        SLinkParams p = SerialParams(lkModem, Com);
        p.ModemUse = 1;
        p.ConnectWait = 5;
        std::snprintf(p.PhoneNumber, sizeof p.PhoneNumber, "5551234");
        std::snprintf(p.InitString, sizeof p.InitString, "ATZ");
        return p;
    }
    PortMapScope Ports;
    FakeModem Modem;
};

}  // namespace

TEST_F(KciSerial, RequestsTravelOverTheSerialLine)
{
    SerialPeer peer(Pty);
    const std::string log = LogPath("kci_serial_");
    kciSetLog(log.c_str(), 5);
    const SLinkParams p = SerialParams(lkCom, Com, 38400);
    // The connection is created after the log is set, so the creation line appears in the log.
    ASSERT_EQ(kciCreateNewConnection(&p), 1);
    EXPECT_EQ(kciIsValid(), 1);
    EXPECT_EQ(kciIsConnected(), 1);
    EXPECT_EQ(kciWaitToConnect(100), 1);
    kciSetTxTimeout(400);

    // In mode 8, each answer carries Flags 1 and four data bytes starting with the command; five
    // requests go out, 0x30 to 0x34.
    kciSetProtocol(8);
    for (uint8_t cmd = 0x30; cmd < 0x35; ++cmd) {
        SLinkMsg req = Request(cmd, 2, {cmd, 0x02, 0x10, 0x03}), ans{};
        ASSERT_EQ(kciConnectedRequest(&req, &ans), 1) << int(cmd);
        EXPECT_EQ(ans.Cmd, cmd);
        EXPECT_EQ(ans.Flags, 1);
        ASSERT_EQ(ans.Len, 4);
        EXPECT_EQ(ans.Data[0], cmd);
    }
    kciSetProtocol(0);
    SLinkMsg req = Request(0x44, 2, {9}), ans{};
    ASSERT_EQ(kciConnectedRequest(&req, &ans), 1);
    EXPECT_EQ(ans.Flags, 0) << "a short frame answers a short frame";
    // Five requests in mode 8 plus one in mode 0 give the six the peer counts.
    EXPECT_EQ(peer.RequestCount(), 6u);

    kciDeleteConnection();
    const auto lines = ReadCrlfLines(log);
    EXPECT_TRUE(LogHas(lines, "Create New Connection: COM211"));
    std::remove(log.c_str());
}

TEST_F(KciSerial, PortsThatCannotBeOpenedRaiseAndLeaveNoConnection)
{
    const SLinkParams good = SerialParams(lkCom, Com);
    ASSERT_EQ(kciCreateNewConnection(&good), 1);

    // The earlier connection is gone before the new one fails.
    const SLinkParams missing = SerialParams(lkCom, Ports.UnusedPort());
    EXPECT_EQ(CreateError(missing), "CAN NOT OPEN THE COM PORT");
    // A failed create leaves no connection, even though a valid one existed just before.
    EXPECT_EQ(kciIsValid(), 0);

    kiv::TSerialLine holder(Com, 9600, 8, 0);  // free again, and now held by another
    // The same port that opened before now fails because TSerialLine holds it.
    EXPECT_EQ(CreateError(good), "CAN NOT OPEN THE COM PORT");
    EXPECT_EQ(kciIsValid(), 0);
}

TEST_F(KciSerial, SuspendReleasesThePortAndResumeTakesItBack)
{
    SerialPeer peer(Pty);
    const SLinkParams p = SerialParams(lkCom, Com);
    ASSERT_EQ(kciCreateNewConnection(&p), 1);
    // A 40 ms timeout keeps the request that is expected to fail short.
    kciSetTxTimeout(40);
    kciSetProtocol(8);
    kciSuspendConnection();
    // Suspending releases COM211, which the block below shows by opening it with TSerialLine.
    EXPECT_EQ(kciIsValid(), 0);
    {
        kiv::TSerialLine serviceProgram(Com, 9600, 8, 0);
        SLinkMsg req = Request(0x50, 2), ans{};
        // While suspended, the request fails and never reaches the peer, so the peer counts only
        // the request after resume.
        EXPECT_EQ(kciConnectedRequest(&req, &ans), 0);
    }
    // serviceProgram has closed the port at the end of the block, so resume can reopen it.
    kciResumeConnection();
    EXPECT_EQ(kciIsValid(), 1);
    SLinkMsg req = Request(0x51, 2), ans{};
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 1);
    EXPECT_EQ(peer.RequestCount(), 1u);
}

// Dial, exchange, delete. Deleting hangs up with the real pauses; the modem
// says "OK" to the first round, so only one round runs (about 2.6 s).
TEST_F(KciModem, DialExchangeAndOneHangUpRoundOnDelete)
{
    const std::string log = LogPath("kci_modem_");
    kciSetLog(log.c_str(), 10);
    const SLinkParams p = Params();
    ASSERT_EQ(kciCreateNewConnection(&p), 1);
    // Up to 15 s is allowed to cover the modem's dial delay and the link's ConnectWait of 5.
    ASSERT_EQ(kciWaitToConnect(15000), 1);
    EXPECT_EQ(kciIsValid(), 1);
    EXPECT_EQ(Modem.Count("ATDT5551234"), 1);
    kciSetTxTimeout(1000);
    kciSetProtocol(8);
    SLinkMsg req = Request(0x21, 2, {1, 2, 3}), ans{};
    ASSERT_EQ(kciConnectedRequest(&req, &ans), 1);
    EXPECT_EQ(ans.Cmd, 0x21);

    // A baseline is taken so that only the hang-up sent by the delete is counted.
    const int hangUps = Modem.Count("ATH0");
    const auto start = Clock::now();
    kciDeleteConnection();
    const auto took = MsSince(start);
    // One hang-up round takes about 2.6 s, so a second round would pass 2 × 2600 = 5200 ms.
    EXPECT_GE(took, 2400);
    EXPECT_LT(took, 2 * 2600);
    EXPECT_EQ(Modem.Count("ATH0"), hangUps + 1);
    EXPECT_FALSE(Modem.InDataMode());

    const auto lines = ReadCrlfLines(log);
    EXPECT_TRUE(LogHas(lines, "Create New Connection: COM212 Modem: 1 TMO: 5551234"));
    EXPECT_TRUE(LogHas(lines, "Modem answer is CONNECT"));
    EXPECT_TRUE(LogHas(lines, "Modem: Terminate"));
    std::remove(log.c_str());
}

TEST_F(KciModem, AMissingPortDoesNotRaiseButIsInvalid)
{
    SLinkParams p = Params();
    p.ComPort = Ports.UnusedPort();
    // For the modem kind, a missing port does not throw; the failure shows up only as a failed
    // wait and kciIsValid 0.
    ASSERT_EQ(kciCreateNewConnection(&p), 1);
    EXPECT_EQ(kciWaitToConnect(300), 0);
    EXPECT_EQ(kciIsValid(), 0);
    SLinkMsg req = Request(0x21, 2), ans{};
    kciSetTxTimeout(20);
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 0);
}
