// The TCP and UDP devices against loopback peers.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "LinkLog.h"
#include "TKivTcpDevice.h"
#include "TKivUdpDevice.h"
#include "TTcpSocket.h"
#include "net_listener.h"

using kiv::TKivTcpDevice;
using kiv::TKivUdpDevice;
using kivtest::NetListener;
using kivtest::NetUdpPeer;

namespace {

using Clock = std::chrono::steady_clock;

// Every field is zeroed first, so any field not set here reads as zero. The host name is copied up
// to the field's width.
SLinkParams Params(uint8_t kind, const char* host, int port)
{
    SLinkParams p;
    std::memset(&p, 0, sizeof p);
    std::strncpy(p.HostName, host, sizeof p.HostName);
    p.HostPort = port;
    p.LinkKind = kind;
    return p;
}

// Views the string's characters as bytes without copying, so the pointer is only good while the
// string lives.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Makes one Read into a 256-byte buffer. The text's length is whatever Read returned, so an empty
// result means Read gave 0.
std::string ReadText(kiv::TKivDev& d)
{
    uint8_t buffer[256];
    const int got = d.Read(buffer, sizeof buffer);
    return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
}

// Reads until something comes or about a second has passed.
std::string ReadSome(kiv::TKivDev& d)
{
    // Makes at most ten Read calls. The one-second bound holds only if each empty Read waits out
    // the device's read time rather than returning at once.
    for (int i = 0; i < 10; ++i)
        if (auto text = ReadText(d); !text.empty())
            return text;
    return {};
}

// How often Read returns within the given time: a device that spins
// returns thousands of times, one that waits its read time a handful.
int ReadsWithin(kiv::TKivDev& d, int ms)
{
    // Every call is counted, whether it brought data or not. The bytes read are thrown away; only
    // the number of returns matters.
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    int reads = 0;
    uint8_t buffer[64];
    while (Clock::now() < end) {
        d.Read(buffer, sizeof buffer);
        ++reads;
    }
    return reads;
}

// Runs the log for the duration of a test and hands back its file text.
class LogCapture {
public:
    // The process id in the file name keeps test processes that run side by side from sharing one
    // log file. Logging starts as soon as the object is built.
    explicit LogCapture(int level) : Path("/tmp/kiv_devlog_" + std::to_string(getpid()) + ".txt")
    {
        kiv::StartLog(Path.c_str(), level);
    }
    // The file is removed whether or not Stop was called.
    ~LogCapture() { std::remove(Path.c_str()); }
    // Stops the log before reading the file, so the text holds everything logged since
    // construction.
    std::string Stop()
    {
        kiv::StopLog();
        std::ifstream in(Path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string Path;
};

}  // namespace

// Each device constructor must throw a runtime_error for a kind it does not serve, rather than
// building an unusable object.
TEST(NetDevices, WrongKindsRaiseInvalidDevice)
{
    // Kinds 3 and 4 (lkTcp, lkBfTcp) are left out because the TCP device accepts them. The UDP
    // list below likewise leaves out its own kind 5.
    for (uint8_t kind : {0, 1, 2, 5, 6}) {
        try {
            TKivTcpDevice d(Params(kind, "127.0.0.1", 1));
            ADD_FAILURE() << "TCP device took kind " << int(kind);
        } catch (const std::runtime_error& e) {
            // rfind with a start position of 0 can only match at the front, so the result is 0
            // exactly when the message begins with the prefix.
            EXPECT_EQ(std::string(e.what()).rfind("Invalid Device - ", 0), 0u) << e.what();
        }
    }
    for (uint8_t kind : {0, 1, 2, 3, 4}) {
        try {
            TKivUdpDevice d(Params(kind, "127.0.0.1", 1));
            ADD_FAILURE() << "UDP device took kind " << int(kind);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Invalid Device - ", 0), 0u) << e.what();
        }
    }
}

TEST(TcpDevice, BothStreamKindsConnect)
{
    NetListener peer;
    // One listener takes the connections of both devices, one after the other.
    for (uint8_t kind : {lkTcp, lkBfTcp}) {
        TKivTcpDevice d(Params(kind, "127.0.0.1", peer.Port()));
        EXPECT_TRUE(d.IsValid()) << int(kind);
        EXPECT_TRUE(d.IsConnected()) << int(kind);
    }
}

TEST(TcpDevice, FailedConnectLeavesItInvalidWithoutException)
{
    // FreeTcpPort gives a port with nobody listening, so the connect fails. The test then checks
    // that the constructor swallows the failure and that every I/O call does nothing: Write
    // returns 0, Read returns empty and ReadByte returns -1.
    TKivTcpDevice d(Params(lkTcp, "127.0.0.1", kivtest::FreeTcpPort()));
    EXPECT_FALSE(d.IsValid());
    EXPECT_FALSE(d.IsConnected());
    EXPECT_EQ(d.Write(Bytes("abc"), 3), 0);
    EXPECT_EQ(ReadText(d), "");
    EXPECT_EQ(d.ReadByte(), -1);
}

TEST(TcpDevice, WritesAndReadsThroughEchoPeer)
{
    NetListener peer(0, true);
    TKivTcpDevice d(Params(lkBfTcp, "127.0.0.1", peer.Port()));
    ASSERT_TRUE(d.IsValid());
    EXPECT_EQ(d.Write(Bytes("abc"), 3), 3);
    EXPECT_EQ(ReadSome(d), "abc");
}

TEST(TcpDevice, ReadByteGivesHighBytesUnsigned)
{
    NetListener peer;
    TKivTcpDevice d(Params(lkTcp, "127.0.0.1", peer.Port()));
    // Waiting for the accept first makes sure the peer has a client socket to send on.
    ASSERT_TRUE(peer.WaitAccepted(1, 1000));
    // Both bytes would be negative as signed char. ReadByte must return 255 and 128 so that -1
    // stays reserved for "no data".
    ASSERT_TRUE(peer.Send("\xFF\x80"));
    EXPECT_EQ(d.ReadByte(), 0xFF);
    EXPECT_EQ(d.ReadByte(), 0x80);
    EXPECT_EQ(d.ReadByte(), -1);
}

// A dotted address needs no lookup. A name costs one lookup to connect and one per Write, so two
// writes give before + 3.
TEST(TcpDevice, HostNameIsLookedUpAtEverySendDottedNever)
{
    NetListener peer;
    {
        const unsigned before = kiv::TTcpSocket::LookupCount();
        TKivTcpDevice d(Params(lkTcp, "127.0.0.1", peer.Port()));
        EXPECT_EQ(d.Write(Bytes("a"), 1), 1);
        EXPECT_EQ(d.Write(Bytes("b"), 1), 1);
        EXPECT_EQ(kiv::TTcpSocket::LookupCount(), before);
        // Waiting for both bytes before the device is destroyed keeps the peer's running total in
        // order: 2 here, 4 in the next block, "abcd" at the end.
        EXPECT_TRUE(peer.WaitReceived(2, 1000));
    }
    {
        const unsigned before = kiv::TTcpSocket::LookupCount();
        TKivTcpDevice d(Params(lkTcp, "localhost", peer.Port()));
        ASSERT_TRUE(d.IsValid());
        EXPECT_EQ(d.Write(Bytes("c"), 1), 1);
        EXPECT_EQ(d.Write(Bytes("d"), 1), 1);
        EXPECT_EQ(kiv::TTcpSocket::LookupCount(), before + 3);  // connect and two sends
        EXPECT_TRUE(peer.WaitReceived(4, 1000));
    }
    EXPECT_EQ(peer.Received(), "abcd");
}

TEST(TcpDevice, ResetByPeerClosesAndNextReadReconnects)
{
    NetListener peer;
    TKivTcpDevice d(Params(lkTcp, "127.0.0.1", peer.Port()));
    ASSERT_TRUE(peer.WaitAccepted(1, 1000));
    // A reset makes the device's next Read fail. The device then closes its socket, returns
    // nothing and reports itself invalid.
    peer.Reset();
    EXPECT_EQ(ReadText(d), "");
    EXPECT_FALSE(d.IsValid());

    EXPECT_EQ(ReadText(d), "");  // connects again; nothing sent yet
    EXPECT_TRUE(d.IsValid());
    ASSERT_TRUE(peer.WaitAccepted(2, 1000));
    ASSERT_TRUE(peer.Send("back"));
    EXPECT_EQ(ReadSome(d), "back");
}

TEST(TcpDevice, PeerCloseIsHandledLikeResetWithoutSpinning)
{
    NetListener peer;
    TKivTcpDevice d(Params(lkTcp, "127.0.0.1", peer.Port()));
    ASSERT_TRUE(peer.WaitAccepted(1, 1000));
    // An orderly close must lead to exactly one reconnect. Fewer than 20 reads in 500 ms means
    // each Read still waits about 25 ms or more instead of returning at once.
    peer.CloseClient();
    EXPECT_EQ(ReadText(d), "");
    EXPECT_LT(ReadsWithin(d, 500), 20);
    EXPECT_TRUE(d.IsValid());
    EXPECT_EQ(peer.Accepted(), 2);  // one new connection, not one per read
}

TEST(TcpDevice, PeerGoneForGoodDoesNotSpin)
{
    NetListener peer;
    TKivTcpDevice d(Params(lkTcp, "127.0.0.1", peer.Port()));
    ASSERT_TRUE(peer.WaitAccepted(1, 1000));
    // With no listener every reconnect fails, yet the reads must still wait their read time and
    // not spin on failed connects.
    peer.StopListening();
    EXPECT_LT(ReadsWithin(d, 500), 20);
    EXPECT_FALSE(d.IsValid());
}

TEST(TcpDevice, ReconnectsWhenThePeerComesBack)
{
    const uint16_t port = kivtest::FreeTcpPort();
    // The device is built before the listener exists, so it starts invalid. The first Read after
    // the listener appears connects it.
    TKivTcpDevice d(Params(lkTcp, "127.0.0.1", port));
    ASSERT_FALSE(d.IsValid());
    NetListener peer(port, true);
    EXPECT_EQ(ReadText(d), "");
    EXPECT_TRUE(d.IsValid());
    EXPECT_EQ(d.Write(Bytes("hi"), 2), 2);
    EXPECT_EQ(ReadSome(d), "hi");
}

TEST(TcpDevice, PurgeDropsPendingInput)
{
    NetListener peer;
    TKivTcpDevice d(Params(lkTcp, "127.0.0.1", peer.Port()));
    ASSERT_TRUE(peer.WaitAccepted(1, 1000));
    ASSERT_TRUE(peer.Send(std::string(150, 'z')));  // more than one scratch buffer
    // The pause lets all 150 bytes reach the socket, so Purge has to drain more than one buffer's
    // worth.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    d.Purge();
    EXPECT_EQ(ReadText(d), "");
    EXPECT_TRUE(d.IsValid());
    ASSERT_TRUE(peer.Send("new"));
    EXPECT_EQ(ReadSome(d), "new");
}

TEST(TcpDevice, PurgeReconnectsAClosedSocket)
{
    NetListener peer;
    TKivTcpDevice d(Params(lkTcp, "127.0.0.1", peer.Port()));
    ASSERT_TRUE(peer.WaitAccepted(1, 1000));
    peer.Reset();
    EXPECT_EQ(ReadText(d), "");
    ASSERT_FALSE(d.IsValid());
    // The exchange purges before it writes, so its write already goes out.
    d.Purge();
    EXPECT_TRUE(d.IsValid());
    EXPECT_EQ(d.Write(Bytes("req"), 3), 3);
    EXPECT_TRUE(peer.WaitReceived(3, 1000));
}

TEST(TcpDevice, SuspendClosesAndResumeConnectsAgain)
{
    NetListener peer;
    TKivTcpDevice d(Params(lkTcp, "127.0.0.1", peer.Port()));
    ASSERT_TRUE(peer.WaitAccepted(1, 1000));
    d.Suspend();
    // A second Suspend must be harmless. Below, every call made while suspended, Purge and Flush
    // included, must leave the socket closed.
    d.Suspend();
    EXPECT_FALSE(d.IsValid());
    EXPECT_FALSE(d.IsConnected());
    EXPECT_TRUE(peer.WaitPeerCloses(1, 1000));
    EXPECT_EQ(d.Write(Bytes("x"), 1), 0);
    EXPECT_EQ(ReadText(d), "");
    EXPECT_EQ(d.ReadByte(), -1);
    d.Purge();
    d.Flush();
    EXPECT_EQ(peer.Accepted(), 1);  // nothing reconnects while suspended

    d.Resume();
    EXPECT_TRUE(d.IsValid());
    EXPECT_TRUE(peer.WaitAccepted(2, 1000));
    d.Resume();  // not suspended: no new connection
    EXPECT_EQ(d.Write(Bytes("y"), 1), 1);
    EXPECT_TRUE(peer.WaitReceived(1, 1000));
    EXPECT_EQ(peer.Accepted(), 2);
}

// On loopback the device's own port is the controller's port, so what it
// writes to 127.0.0.1 comes back to itself from 127.0.0.1.
class UdpDeviceTest : public ::testing::Test {
protected:
    // Port is declared before Device, so it is set first; the device's initializer relies on it.
    uint16_t Port = kivtest::FreeUdpPort();
    TKivUdpDevice Device{Params(lkBfUdp, "127.0.0.1", Port)};

    void LearnController()
    {
        ASSERT_EQ(Device.Write(Bytes("ping"), 4), 4);
        ASSERT_EQ(ReadSome(Device), "ping");
    }
};

TEST_F(UdpDeviceTest, WritesToTheControllerPortAndReadsItsAnswer)
{
    ASSERT_TRUE(Device.IsValid());
    EXPECT_TRUE(Device.IsConnected());
    LearnController();
    NetUdpPeer controller("127.0.0.1");
    ASSERT_TRUE(controller.SendTo("127.0.0.1", Port, "answer"));
    EXPECT_EQ(ReadSome(Device), "answer");
}

TEST_F(UdpDeviceTest, DatagramsFromOtherHostsAreDroppedAndLogged)
{
    LearnController();
    // Logging starts after LearnController, so the text checked below comes only from the two
    // datagrams that follow.
    LogCapture log(10);
    NetUdpPeer intruder("127.0.0.2");
    NetUdpPeer controller("127.0.0.1");  // another source port: ports are not checked
    ASSERT_TRUE(intruder.IsValid());
    ASSERT_TRUE(intruder.SendTo("127.0.0.1", Port, "forged"));
    ASSERT_TRUE(controller.SendTo("127.0.0.1", Port, "real"));
    EXPECT_EQ(ReadSome(Device), "real");
    EXPECT_NE(log.Stop().find("TKivUdpDevice: datagram from 127.0.0.2 dropped"), std::string::npos);
}

TEST_F(UdpDeviceTest, NothingIsTakenBeforeTheFirstSend)
{
    NetUdpPeer controller("127.0.0.1");
    // Nothing has been written yet, so this datagram must not be returned.
    ASSERT_TRUE(controller.SendTo("127.0.0.1", Port, "early"));
    EXPECT_EQ(ReadText(Device), "");
}

TEST_F(UdpDeviceTest, PurgeDiscardsEveryQueuedDatagram)
{
    LearnController();
    NetUdpPeer controller("127.0.0.1");
    ASSERT_TRUE(controller.SendTo("127.0.0.1", Port, "one"));
    ASSERT_TRUE(controller.SendTo("127.0.0.1", Port, "two"));
    // The pause makes sure both datagrams are queued before Purge, which must drop all of them and
    // not only the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Device.Purge();
    EXPECT_EQ(ReadText(Device), "");
    ASSERT_TRUE(controller.SendTo("127.0.0.1", Port, "three"));
    EXPECT_EQ(ReadSome(Device), "three");
}

TEST_F(UdpDeviceTest, ReadByteTakesTheFirstByteOfADatagram)
{
    LearnController();
    EXPECT_EQ(Device.ReadByte(), -1);
    NetUdpPeer controller("127.0.0.1");
    ASSERT_TRUE(controller.SendTo("127.0.0.1", Port, "\x90rest"));
    EXPECT_EQ(Device.ReadByte(), 0x90);
    EXPECT_EQ(Device.ReadByte(), -1);  // a datagram is read whole: the rest went with it
}

TEST_F(UdpDeviceTest, NameIsLookedUpAtEverySend)
{
    // This device is bound to its own free port and sends to itself through "localhost". Each send
    // costs one lookup, so two writes give before + 2.
    TKivUdpDevice named(Params(lkBfUdp, "localhost", kivtest::FreeUdpPort()));
    const unsigned before = kiv::TTcpSocket::LookupCount();
    EXPECT_EQ(named.Write(Bytes("a"), 1), 1);
    EXPECT_EQ(named.Write(Bytes("b"), 1), 1);
    EXPECT_EQ(kiv::TTcpSocket::LookupCount(), before + 2);
    // One Read takes one datagram, so only "a" comes back here.
    EXPECT_EQ(ReadSome(named), "a");  // localhost resolved to the sender's address
}

TEST_F(UdpDeviceTest, SuspendFreesThePortAndResumeBindsAgain)
{
    LearnController();
    Device.Suspend();
    EXPECT_FALSE(Device.IsValid());
    EXPECT_EQ(Device.Write(Bytes("x"), 1), 0);
    EXPECT_EQ(ReadText(Device), "");
    EXPECT_EQ(Device.ReadByte(), -1);
    Device.Purge();
    {
        // Binding the same port on the wildcard address proves that Suspend released it. The inner
        // scope closes this socket before Resume binds the port again.
        NetUdpPeer other("0.0.0.0", Port);
        EXPECT_TRUE(other.IsValid());
    }
    Device.Resume();
    EXPECT_TRUE(Device.IsValid());
    LearnController();
}

TEST(UdpDevice, TakenPortMakesItInvalidUntilResumedOnAFreePort)
{
    // The holder occupies the port first, so the device's bind fails. Once the holder is released,
    // Suspend followed by Resume binds the port successfully.
    auto holder = std::make_unique<NetUdpPeer>("0.0.0.0");
    ASSERT_TRUE(holder->IsValid());
    TKivUdpDevice d(Params(lkBfUdp, "127.0.0.1", holder->Port()));
    EXPECT_FALSE(d.IsValid());
    EXPECT_FALSE(d.IsConnected());
    EXPECT_EQ(d.Write(Bytes("x"), 1), 0);
    holder.reset();
    d.Suspend();
    d.Resume();
    EXPECT_TRUE(d.IsValid());
}

// An exchange reads until its wait runs out: a device with nothing to wait on
// must still take its read time, or the exchange spins at full speed.
TEST(NetDevices, ReadWithoutATransportTakesTheReadWait)
{
    NetListener peer;
    TKivTcpDevice tcp(Params(lkTcp, "127.0.0.1", peer.Port()));
    tcp.Suspend();
    auto holder = std::make_unique<NetUdpPeer>("0.0.0.0");
    TKivUdpDevice unbound(Params(lkBfUdp, "127.0.0.1", holder->Port()));
    ASSERT_FALSE(unbound.IsValid());
    // Both devices go through the TKivDev interface. At most 4 reads in 300 ms means each Read
    // without a transport takes about 75 ms on average.
    for (kiv::TKivDev* d : std::initializer_list<kiv::TKivDev*>{&tcp, &unbound}) {
        uint8_t buf[16];
        const auto start = std::chrono::steady_clock::now();
        int reads = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
            EXPECT_EQ(d->Read(buf, sizeof buf), 0);
            ++reads;
        }
        EXPECT_LE(reads, 4);
    }
}
