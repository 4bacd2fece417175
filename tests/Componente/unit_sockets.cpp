// TTcpSocket and TUdpSocket against loopback peers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TTcpSocket.h"
#include "TUdpSocket.h"
#include "net_listener.h"

using kiv::TTcpSocket;
using kiv::TUdpSocket;
using kivtest::NetListener;

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Returns an empty string on a timeout or any receive error, so those look the same as no data; at
// most 256 bytes are taken.
std::string ReceiveText(TTcpSocket& s, int timeoutMs = 1000)
{
    uint8_t buffer[256];
    int got = 0;
    if (s.WaitReadable(timeoutMs) != 0 || s.Receive(buffer, sizeof buffer, got) != 0)
        return {};
    return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
}

// A name that the resolver rejects without asking a server (label over 63 characters).
const std::string Unresolvable = std::string(70, 'x') + ".invalid";

}  // namespace

TEST(SocketErrorRule, ConnectionLossClosesOthersDoNot)
{
    // Errors meaning the connection is lost close the socket; transient ones, a refused connect,
    // EINVAL and 0 leave it as it is.
    const struct {
        int Error;
        bool Closes;
    } cases[] = {
        {ECONNRESET, true}, {ECONNABORTED, true}, {ENOTCONN, true}, {ETIMEDOUT, true},
        {ENETDOWN, true},   {ENETRESET, true},    {ESHUTDOWN, true}, {EPIPE, true},
        {EAGAIN, false},    {EWOULDBLOCK, false}, {EINTR, false},    {ECONNREFUSED, false},
        {EINVAL, false},    {0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TTcpSocket::ClosesOnError(c.Error), c.Closes) << "errno " << c.Error;
}

TEST(SocketResolve, DottedAddressComesBackWithoutLookup)
{
    // LookupCount counts name lookups, so an unchanged count shows dotted addresses are returned
    // as given without one.
    const unsigned before = TTcpSocket::LookupCount();
    for (const char* dotted : {"127.0.0.1", "192.0.2.7", "10.200.3.4", "255.255.255.255"})
        EXPECT_EQ(TTcpSocket::Resolve(dotted), dotted);
    EXPECT_EQ(TUdpSocket::Resolve("192.0.2.99"), "192.0.2.99");
    EXPECT_EQ(TTcpSocket::LookupCount(), before);
}

TEST(SocketResolve, NamesAreLookedUp)
{
    const unsigned before = TTcpSocket::LookupCount();
    // Resolving a name performs exactly one lookup.
    EXPECT_EQ(TTcpSocket::Resolve("localhost"), "127.0.0.1");
    EXPECT_EQ(TTcpSocket::LookupCount(), before + 1);
    EXPECT_EQ(TTcpSocket::Resolve(Unresolvable), "");
    EXPECT_EQ(TTcpSocket::Resolve(""), "");
}

TEST(TcpSocket, RefusedConnectLeavesItUnconnected)
{
    // Nothing listens on the free port, so the connect in the constructor is refused and the
    // socket stays unconnected.
    TTcpSocket s("127.0.0.1", kivtest::FreeTcpPort());
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(s.Address(), "127.0.0.1");
    // Connect reports the errno of the failure itself.
    EXPECT_EQ(s.Connect(), ECONNREFUSED);
    // Send reports -1 when there is no connection.
    EXPECT_EQ(s.Send("127.0.0.1", Bytes("x"), 1), -1);
}

TEST(TcpSocket, UnresolvableHostFailsWithMinusOne)
{
    TTcpSocket s(Unresolvable, 1);
    EXPECT_FALSE(s.IsConnected());
    // A host that cannot be resolved gives -1 from Connect rather than an errno.
    EXPECT_EQ(s.Connect(), -1);
    // -2 from WaitReadable means there is no connection and none could be made.
    EXPECT_EQ(s.WaitReadable(0), -2);
}

TEST(TcpSocket, ConnectToUnansweringPeerIsBounded)
{
    // A listener whose accept queue is full drops further connection requests,
    // so a connect to it never completes on its own.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // With a backlog of 0 and no accept calls, the queue fills after a few connects.
    ASSERT_EQ(listen(fd, 0), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);

    // The fillers are kept alive so their connections keep the queue full.
    std::vector<std::unique_ptr<TTcpSocket>> fillers;
    bool stuck = false;
    for (int i = 0; i < 4 && !stuck; ++i) {
        const auto start = Clock::now();
        // Each connect is bounded by 300 ms; the first one that does not connect must have waited
        // about that long.
        fillers.push_back(std::make_unique<TTcpSocket>("127.0.0.1", port, 300));
        if (!fillers.back()->IsConnected()) {
            stuck = true;
            EXPECT_GE(MsSince(start), 250);
            EXPECT_LT(MsSince(start), 3000);
            // After such a timeout Connect reports ETIMEDOUT.
            EXPECT_EQ(fillers.back()->Connect(), ETIMEDOUT);
        }
    }
    EXPECT_TRUE(stuck) << "the full listener kept accepting";
    close(fd);
}

TEST(TcpSocket, SendsAndReceivesThroughEchoPeer)
{
    NetListener peer(0, true);
    TTcpSocket s("127.0.0.1", peer.Port());
    ASSERT_TRUE(s.IsConnected());
    // Send returns 0 on success rather than a byte count.
    EXPECT_EQ(s.Send("127.0.0.1", Bytes("hello"), 5), 0);
    EXPECT_EQ(ReceiveText(s), "hello");
    EXPECT_EQ(peer.Received(), "hello");
}

TEST(TcpSocket, SendToAnotherHostThanTheConnectedOneIsRefused)
{
    NetListener peer;
    TTcpSocket s("127.0.0.1", peer.Port());
    ASSERT_TRUE(s.IsConnected());
    // A Send must name the connected host; "localhost" is accepted because it resolves to the
    // connected address.
    EXPECT_EQ(s.Send("127.0.0.2", Bytes("x"), 1), -1);
    EXPECT_EQ(s.Send("localhost", Bytes("y"), 1), 0);  // resolves to the connected address
    ASSERT_TRUE(peer.WaitReceived(1, 1000));
    EXPECT_EQ(peer.Received(), "y");
}

TEST(TcpSocket, NothingWaitingIsWouldBlockAndKeepsTheConnection)
{
    NetListener peer;
    TTcpSocket s("127.0.0.1", peer.Port());
    ASSERT_TRUE(s.IsConnected());
    const auto start = Clock::now();
    // A wait with nothing to read returns -1 after its time.
    EXPECT_EQ(s.WaitReadable(50), -1);
    EXPECT_GE(MsSince(start), 40);
    uint8_t buffer[8];
    int got = -1;
    const int result = s.Receive(buffer, sizeof buffer, got);
    // A receive with nothing waiting reports EAGAIN or EWOULDBLOCK, sets got to 0 and keeps the
    // connection, since those errors do not close it.
    EXPECT_TRUE(result == EAGAIN || result == EWOULDBLOCK) << result;
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(s.IsConnected());
    EXPECT_EQ(peer.Accepted(), 1);
}

TEST(TcpSocket, ResetByPeerClosesAndNextWaitReconnects)
{
    NetListener peer;
    TTcpSocket s("127.0.0.1", peer.Port());
    ASSERT_TRUE(peer.WaitAccepted(1, 1000));
    // The peer resets the connection.
    peer.Reset();
    ASSERT_EQ(s.WaitReadable(1000), 0);  // the reset makes it readable
    uint8_t buffer[8];
    int got = 0;
    // The receive then reports ECONNRESET and closes the socket.
    EXPECT_EQ(s.Receive(buffer, sizeof buffer, got), ECONNRESET);
    EXPECT_FALSE(s.IsConnected());

    // The next wait reconnects, which the listener sees as its second accepted connection.
    EXPECT_EQ(s.WaitReadable(10), -1);  // connected again, nothing to read yet
    EXPECT_TRUE(s.IsConnected());
    ASSERT_TRUE(peer.WaitAccepted(2, 1000));
    ASSERT_TRUE(peer.Send("again"));
    EXPECT_EQ(ReceiveText(s), "again");
}

TEST(TcpSocket, PeerCloseIsTakenAsReset)
{
    NetListener peer;
    TTcpSocket s("127.0.0.1", peer.Port());
    ASSERT_TRUE(peer.WaitAccepted(1, 1000));
    ASSERT_TRUE(peer.Send("last"));
    peer.CloseClient();
    EXPECT_EQ(ReceiveText(s), "last");  // data before the close still arrives
    ASSERT_EQ(s.WaitReadable(1000), 0);
    uint8_t buffer[8];
    int got = 0;
    // An orderly close by the peer is reported as ECONNRESET, the same as a reset.
    EXPECT_EQ(s.Receive(buffer, sizeof buffer, got), ECONNRESET);
    EXPECT_FALSE(s.IsConnected());
    // Without the close it would stay readable for ever; now the next receive connects anew.
    s.Receive(buffer, sizeof buffer, got);
    EXPECT_TRUE(s.IsConnected());
    EXPECT_TRUE(peer.WaitAccepted(2, 1000));
}

TEST(TcpSocket, SendAfterResetFailsAndCloses)
{
    NetListener peer;
    TTcpSocket s("127.0.0.1", peer.Port());
    ASSERT_TRUE(peer.WaitAccepted(1, 1000));
    peer.Reset();
    ASSERT_EQ(s.WaitReadable(1000), 0);
    const int result = s.Send("127.0.0.1", Bytes("x"), 1);
    // After a reset, a send reports ECONNRESET or EPIPE and closes the socket.
    EXPECT_TRUE(result == ECONNRESET || result == EPIPE) << result;
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(s.Send("127.0.0.1", Bytes("x"), 1), -1);  // sends never reconnect
}

TEST(TcpSocket, RefusedReconnectWaitsOutTheLimit)
{
    TTcpSocket s("127.0.0.1", kivtest::FreeTcpPort());
    ASSERT_FALSE(s.IsConnected());
    const auto start = Clock::now();
    // A reconnect that is refused still waits out the full limit before returning -2, and Receive
    // on the unconnected socket returns -2 as well.
    EXPECT_EQ(s.WaitReadable(100), -2);
    EXPECT_GE(MsSince(start), 90);
    uint8_t b;
    int got = 0;
    EXPECT_EQ(s.Receive(&b, 1, got), -2);
}

TEST(UdpSocket, DatagramGoesBetweenTwoPortsWithSender)
{
    TUdpSocket a(kivtest::FreeUdpPort());
    TUdpSocket b(kivtest::FreeUdpPort());
    ASSERT_TRUE(a.IsValid());
    ASSERT_TRUE(b.IsValid());
    std::string resolved;
    // SendTo returns 0 on success and reports the address it resolved.
    EXPECT_EQ(a.SendTo("localhost", b.LocalPort(), Bytes("hello"), 5, &resolved), 0);
    EXPECT_EQ(resolved, "127.0.0.1");
    ASSERT_EQ(b.WaitReadable(1000), 0);
    uint8_t buffer[32];
    int got = 0;
    std::string sender;
    ASSERT_EQ(b.ReceiveFrom(buffer, sizeof buffer, got, sender), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(got)), "hello");
    EXPECT_EQ(sender, "127.0.0.1");
}

TEST(UdpSocket, NothingWaitingTimesOutAndReportsWouldBlock)
{
    TUdpSocket s(kivtest::FreeUdpPort());
    ASSERT_TRUE(s.IsValid());
    EXPECT_EQ(s.WaitReadable(30), -1);
    uint8_t buffer[8];
    int got = -1;
    std::string sender = "stale";
    // On failure the receive still clears got and sender and records its result in LastError.
    const int result = s.ReceiveFrom(buffer, sizeof buffer, got, sender);
    EXPECT_TRUE(result == EAGAIN || result == EWOULDBLOCK) << result;
    EXPECT_EQ(s.LastError(), result);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(sender, "");
}

TEST(UdpSocket, LongDatagramIsCutAndItsRestDropped)
{
    TUdpSocket a(kivtest::FreeUdpPort());
    TUdpSocket b(kivtest::FreeUdpPort());
    a.SendTo("127.0.0.1", b.LocalPort(), Bytes("abcdef"), 6);
    a.SendTo("127.0.0.1", b.LocalPort(), Bytes("XY"), 2);
    uint8_t buffer[4];
    int got = 0;
    std::string sender;
    ASSERT_EQ(b.WaitReadable(1000), 0);
    // A three-byte buffer keeps "abc"; the rest of that datagram is dropped, so the next receive
    // gets "XY", not "def".
    ASSERT_EQ(b.ReceiveFrom(buffer, 3, got, sender), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    ASSERT_EQ(b.WaitReadable(1000), 0);
    ASSERT_EQ(b.ReceiveFrom(buffer, 4, got, sender), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(got)), "XY");
}

TEST(UdpSocket, SendFailures)
{
    TUdpSocket s(kivtest::FreeUdpPort());
    std::string resolved = "stale";
    // An empty host fails with -1 and clears the resolved address.
    EXPECT_EQ(s.SendTo("", 1000, Bytes("x"), 1, &resolved), -1);
    EXPECT_EQ(resolved, "");
    const int result = s.SendTo(Unresolvable, 1000, Bytes("x"), 1, &resolved);
    EXPECT_NE(result, 0);
    EXPECT_EQ(s.LastError(), result);
}

TEST(UdpSocket, TakenPortLeavesItInvalid)
{
    kivtest::NetUdpPeer holder("0.0.0.0");
    ASSERT_TRUE(holder.IsValid());
    TUdpSocket s(holder.Port());
    EXPECT_FALSE(s.IsValid());
    EXPECT_EQ(s.LastError(), EADDRINUSE);
    // The invalid socket reports -2 when waiting or receiving, and its sends fail.
    EXPECT_EQ(s.WaitReadable(0), -2);
    uint8_t b;
    int got = 0;
    std::string sender;
    EXPECT_EQ(s.ReceiveFrom(&b, 1, got, sender), -2);
    EXPECT_NE(s.SendTo("127.0.0.1", holder.Port(), &b, 1), 0);
}
