// Enciphered UDP end to end. Both ends need the controller's port, so the
// peer lives in a network namespace of the test's own, joined by a veth pair.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "TKivCriptCodec.h"
#include "kci_fixture.h"
#include "netns_pair.h"
#include "peer_answer.h"

using namespace kivtest;

namespace {

// The client sends to the peer's address on port 3001, and the intruder also binds port 3001, on a
// second far address.
constexpr const char* ClientAddr = NetnsClientAddr;
constexpr const char* PeerAddr = NetnsFarAddr;
constexpr const char* IntruderAddr = NetnsFarAddr2;
constexpr uint16_t ControllerPort = 3001;

// Skips without root; otherwise it builds the namespace pair and starts the answering peer inside
// the controller namespace.
class KciUdp : public KciTest {
protected:
    void SetUp() override
    {
        if (!NetnsPair::AsRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        ASSERT_TRUE(NetnsPair::Available()) << "running as root, but iproute2 is missing";
        Net = std::make_unique<NetnsPair>("u");
        ASSERT_TRUE(Net->Ok()) << "running as root, but the network namespaces could not be made";
        Client = Net->Client();
        Controller = Net->Far();
        // The peer must use the same key as the library, or enciphered frames would not decode on
        // either side.
        Key = LibraryKey();
        InNamespace(Controller, [&] {
            Peer = std::make_unique<AnswerPeer>(AnswerPeer::Udp, true, ControllerPort, PeerAddr, &Key);
        });
        // The base SetUp runs last, once the peer is listening.
        KciTest::SetUp();
    }
    void TearDown() override
    {
        // The library connection is deleted first, then the peer's socket is closed, and only then
        // are the namespaces removed.
        KciTest::TearDown();
        Peer.reset();
        Net.reset();
    }
    std::unique_ptr<NetnsPair> Net;
    std::string Client, Controller;
    kiv::TCriptKey Key{};
    std::unique_ptr<AnswerPeer> Peer;
};

}  // namespace

TEST_F(KciUdp, EncipheredDatagramsAreExchanged)
{
    InNamespace(Client, [&] {
        auto p = NetParams(lkBfUdp, PeerAddr, ControllerPort);
        ASSERT_EQ(kciCreateNewConnection(&p), 1);
        EXPECT_EQ(kciIsValid(), 1);
        kciSetProtocol(8);
        // Three commands, each expected back with three data bytes that start with the command.
        for (uint8_t cmd : {0x40, 0x41, 0x42}) {
            SLinkMsg req = Request(cmd, 2, {cmd, 1, 2}), ans{};
            ASSERT_EQ(kciConnectedRequest(&req, &ans), 1);
            EXPECT_EQ(ans.Cmd, cmd);
            EXPECT_EQ(ans.Len, 3);
            EXPECT_EQ(ans.Data[0], cmd);
        }
    });
    EXPECT_EQ(Peer->RequestCount(), 3u);
}

TEST_F(KciUdp, AnswersFromAnotherHostAreDropped)
{
    const std::string path =
        std::string(::testing::TempDir()) + "kci_udp_intruder_" + std::to_string(getpid()) + ".txt";
    // The real peer stays silent for four requests, so the only answers that arrive come from the
    // intruder.
    Peer->Script({PeerAction::Silent, PeerAction::Silent, PeerAction::Silent, PeerAction::Silent});
    std::atomic<bool> stop{false};
    std::thread intruder;
    InNamespace(Controller, [&] {
        // A socket stays in the network namespace where it was created, so the thread started
        // below still sends from the controller side.
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(ControllerPort);
        inet_pton(AF_INET, IntruderAddr, &from.sin_addr);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        intruder = std::thread([fd, &stop, this] {
            kiv::TKivCriptCodec codec(Key, false);
            SLinkMsg forged = Request(0x40, 2, {0xEE});
            uint8_t frame[64];
            // The forged frame is enciphered with the correct key, so only its source address sets
            // it apart.
            const int n = codec.Encode(forged, frame, sizeof frame);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(ControllerPort);
            inet_pton(AF_INET, ClientAddr, &to.sin_addr);
            // A well-formed answer with the sequence bits of the first request.
            while (!stop) {
                // Resent every 30 ms, so several forged datagrams arrive within the client's 200
                // ms timeout.
                sendto(fd, frame, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            close(fd);
        });
    });
    InNamespace(Client, [&] {
        kciSetLog(path.c_str(), 10);
        auto p = NetParams(lkBfUdp, PeerAddr, ControllerPort);
        ASSERT_EQ(kciCreateNewConnection(&p), 1);
        kciSetProtocol(8);
        kciSetTxTimeout(200);
        SLinkMsg req = Request(0x40, 2), ans{};
        EXPECT_EQ(kciConnectedRequest(&req, &ans), 0) << "a forged answer from a third host was taken";
        kciDeleteConnection();
    });
    // The intruder is stopped only after the client has finished and deleted its connection.
    stop = true;
    intruder.join();
    auto lines = ReadCrlfLines(path);
    bool dropped = false;
    for (const auto& l : lines)
        dropped |= l.find("[10]") != std::string::npos && l.find(IntruderAddr) != std::string::npos;
    EXPECT_TRUE(dropped) << "the dropped datagrams are logged at level 10";
    std::remove(path.c_str());
}
