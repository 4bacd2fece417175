// The link kinds: frame modes echoed, several endpoints at once, hostile
// bytes, enciphered UDP across network namespaces.
#include "sim_fixture.h"
#include "netns_pair.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "TKivComCodec.h"
#include "TKivCriptCodec.h"


using namespace kivtest;
using namespace kiv;

namespace {

class SimLinks : public SimTest {};

// A raw TCP client speaking plain frames, to see the bytes the link hides.
class RawClient {
public:
    explicit RawClient(uint16_t port)
    {
        Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        Connected = connect(Fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        int one = 1;
        setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawClient() { close(Fd); }
    void SendRaw(const std::vector<uint8_t>& bytes) { send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void Send(const SLinkMsg& m)
    {
        uint8_t buf[700];
        const int n = Codec.Encode(m, buf, sizeof buf);
        SendRaw(std::vector<uint8_t>(buf, buf + n));
    }
    std::optional<SLinkMsg> Receive(int timeoutMs = 2000)
    {
        SLinkMsg m{};
        for (;;) {
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return std::nullopt;
            uint8_t b;
            if (recv(Fd, &b, 1, 0) != 1)
                return std::nullopt;
            if (Codec.Decode(&b, 1, m))
                return m;
        }
    }
    bool Connected = false;

private:
    int Fd;
    TKivComCodec Codec;
};

SLinkMsg Msg(uint8_t cmd, uint8_t flags, uint8_t prot, std::vector<uint8_t> data = {})
{
    return Request(cmd, flags, std::move(data), prot);
}

}  // namespace

TEST_F(SimLinks, AnswersComeInTheFrameModeOfTheRequest)
{
    StartSim();
    RawClient raw(Port);
    ASSERT_TRUE(raw.Connected);
    struct Case {
        uint8_t Flags, Prot;
        uint8_t AnswerFlags, AnswerProt;
    };
    // Plain frames: mode 1 or 2 send the extended header, which the answer
    // echoes with the sequence bits; mode 0 gets a short frame.
    const Case cases[] = {{2, 0x85, 1, 0x85}, {1, 0x07, 1, 0x07}, {0, 0x00, 0, 0x00}, {2, 0xC3, 1, 0xC3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Prot));
        raw.Send(Msg(ccReadVersion, c.Flags, c.Prot));
        auto a = raw.Receive();
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->Cmd, ccReadVersion);
        EXPECT_EQ(a->Flags, c.AnswerFlags);
        EXPECT_EQ(a->Prot, c.AnswerProt);
        EXPECT_EQ(a->Len, 4);
    }
}

TEST_F(SimLinks, TwoFramesInOneSegmentAreBothAnswered)
{
    StartSim();
    RawClient raw(Port);
    uint8_t buf[200];
    TKivComCodec codec;
    std::vector<uint8_t> both;
    for (uint8_t seq : {1, 2}) {
        const int n = codec.Encode(Msg(ccReadStatus, 2, uint8_t(0x80 | seq)), buf, sizeof buf);
        both.insert(both.end(), buf, buf + n);
    }
    raw.SendRaw(both);
    for (uint8_t seq : {1, 2}) {
        auto a = raw.Receive();
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->Prot & 7, seq);
    }
}

TEST_F(SimLinks, HostileBytesNeitherStopNorConfuseIt)
{
    StartSim();
    RawClient raw(Port);
    kivsim::TSimRandom random(7);
    std::vector<uint8_t> junk(20000);
    for (auto& b : junk)
        b = static_cast<uint8_t>(random.Next());
    // Frames that lie about their length, unfinished stuffing, a bare start.
    const std::vector<uint8_t> liars[] = {
        {0x03, 0x02, 0xE8, 0x40, 0x00, 0x03},
        {0x03, 0x02, 0xFF, 0x80, 0x00, 0x40, 0x00, 0x03},
        {0x03, 0x02, 0x05, 0x40, 0x10},
        {0x02, 0x02, 0x02},
    };
    raw.SendRaw(junk);
    for (const auto& l : liars)
        raw.SendRaw(l);
    raw.SendRaw({0x03, 0x03});
    raw.Send(Msg(ccReadVersion, 2, 0x86));
    std::optional<SLinkMsg> a;
    // Junk may decode as stray frames; the real request's answer is the one with its sequence bits.
    for (int i = 0; i < 50 && (!a || a->Prot != 0x86); ++i)
        a = raw.Receive();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->Prot, 0x86);
    EXPECT_GT(Ctrl->Counters().BadFrames, 0u);

    // The link library still gets its answers on a fresh connection.
    Login();
    AskOk(ccReadDevice, {0}, 21);
}

TEST_F(SimLinks, EndpointsOfEveryKindAnswerAtOnceEachWithItsOwnLogOn)
{
    StartSim(lkBfTcp);
    const uint16_t plain = Server->ListenTcp(0, false);
    const uint16_t bftcp = Port;
    Login();
    AskOk(ccReadDevice, {0}, 21);

    kciDeleteConnection();
    Port = plain;
    Connect(lkTcp);
    kciSetTxTimeout(40);
    EXPECT_FALSE(Ask(ccReadDevice, {0}).has_value()) << "another port, another log-on";
    kciSetTxTimeout(1000);
    Login();
    AskOk(ccReadDevice, {0}, 21);

    // The enciphered port is still logged on, also over a new connection.
    kciDeleteConnection();
    Port = bftcp;
    Connect(lkBfTcp);
    AskOk(ccReadDevice, {0}, 21);
    EXPECT_EQ(Ctrl->Counters().Connections, 3u);
}

TEST_F(SimLinks, ItsOwnEncipheredFramesCarryItsOwnSalt)
{
    StartSim(lkBfTcp);
    // A client frame and the answer: the salts (first six bytes) differ.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(Port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    TKivCriptCodec codec(Key, true);
    uint8_t out[64], in[64];
    const int n = codec.Encode(Msg(ccReadVersion, 2, 0x81), out, sizeof out);
    ASSERT_EQ(send(fd, out, size_t(n), 0), n);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    const ssize_t got = recv(fd, in, sizeof in, 0);
    close(fd);
    ASSERT_GT(got, 6);
    EXPECT_NE(std::memcmp(in, out, 6), 0);
    SLinkMsg a{};
    ASSERT_TRUE(codec.Decode(in, int(got), a));
    EXPECT_EQ(a.Cmd, ccReadVersion);
    EXPECT_EQ(a.Prot, 0x81);
    EXPECT_EQ(a.Flags & 7, 2);
}

// ------------------------------------------------------------ UDP

namespace {

constexpr const char* ClientAddr = NetnsClientAddr;
constexpr const char* SimAddr = NetnsFarAddr;
constexpr const char* SimAddr2 = NetnsFarAddr2;
constexpr uint16_t ControllerPort = 3001;

// The link binds the controller's port on its own side too, so the simulator
// lives in a network namespace of the test's own.
class SimUdp : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        if (!NetnsPair::AsRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        ASSERT_TRUE(NetnsPair::Available()) << "running as root, but iproute2 is missing";
        Net = std::make_unique<NetnsPair>("s");
        ASSERT_TRUE(Net->Ok()) << "running as root, but the network namespaces could not be made";
        Client = Net->Client();
        Sim = Net->Far();
    }
    void TearDown() override
    {
        SimTest::TearDown();
        Net.reset();
    }
    // The simulator's sockets are made inside its namespace; its loop may run anywhere.
    void StartUdpSim(const std::string& bind)
    {
        Ctrl = std::make_unique<TSimController>(Opt);
        Key = LibraryKey();
        Server = std::make_unique<TSimServer>(*Ctrl, Key);
        InNamespace(Sim, [&] { Server->ListenUdp(ControllerPort, bind); });
        Server->Start();
    }
    void Exchange(const char* target)
    {
        InNamespace(Client, [&] {
            auto p = NetParams(lkBfUdp, target, ControllerPort);
            ASSERT_EQ(kciCreateNewConnection(&p), 1);
            ASSERT_EQ(kciIsValid(), 1);
            kciSetProtocol(8);
            kciSetTxTimeout(1200);
            Login();
            auto device = AskOk(ccReadDevice, {5}, 21);
            const TNetConfig cfg = Ctrl->StoredConfig();
            EXPECT_EQ(std::memcmp(device.Data, &cfg.Devices[5], 21), 0);
            EXPECT_EQ(ReadStatus().CtrlSerial, Ctrl->Serial());
            kciDeleteConnection();
        });
    }
    std::unique_ptr<NetnsPair> Net;
    std::string Client, Sim;
};

}  // namespace

TEST_F(SimUdp, EncipheredDatagramsAreAnsweredAtTheControllersPort)
{
    StartUdpSim(SimAddr);
    Exchange(SimAddr);
    EXPECT_GE(Ctrl->Counters().Answers, 3u);
}

// Bound to every address, it answers from the address it was asked at: the
// link takes answers only from the host it talks to.
TEST_F(SimUdp, AnswersLeaveFromTheAddressTheRequestCameTo)
{
    StartUdpSim("0.0.0.0");
    Exchange(SimAddr2);
    EXPECT_EQ(Ctrl->Counters().Unanswered, 0u);
}

// Over enciphered UDP the link asks again after a lost answer, one that came
// too late and one with the previous request's sequence bits.
TEST_F(SimUdp, SpoiledAnswersAreAskedForAgain)
{
    const struct {
        const char* Fault;
        kivsim::TFaultMode Mode;
    } cases[] = {
        {"drop cmd=0x5D", kivsim::TFaultMode::Drop},
        {"oldseq cmd=0x5D", kivsim::TFaultMode::OldSeq},
        {"delay ms=2000 cmd=0x5D", kivsim::TFaultMode::Delay},  // past the first wait of 600 ms
    };
    StartUdpSim(SimAddr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fault);
        const uint64_t before = Ctrl->Counters().PerCommand[ccReadDevice];
        ASSERT_EQ(Ctl(std::string("fault ") + c.Fault), "OK\n");
        Exchange(SimAddr);
        EXPECT_EQ(Ctrl->Counters().Faults[c.Mode], 1u);
        EXPECT_EQ(Ctrl->Counters().PerCommand[ccReadDevice] - before, 2u) << "one more attempt";
    }
}

// Nothing comes back at all: the request fails within its attempts' waits,
// and the next one, answered, goes through.
TEST_F(SimUdp, ARequestWithoutAnyAnswerTimesOut)
{
    StartUdpSim(SimAddr);
    InNamespace(Client, [&] {
        auto p = NetParams(lkBfUdp, SimAddr, ControllerPort);
        ASSERT_EQ(kciCreateNewConnection(&p), 1);
        kciSetProtocol(8);
        kciSetTxTimeout(200);
        Login();
        ASSERT_EQ(Ctl("fault drop cmd=0x40 count=4"), "OK\n");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Ask(ccReadStatus).has_value());
        // Four attempts waiting 100, 200, 400 and 800 ms, with pauses between.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(Ctrl->Counters().Faults[kivsim::TFaultMode::Drop], 4u);
        EXPECT_TRUE(Ask(ccReadStatus).has_value()) << "the link is still good";
        kciDeleteConnection();
    });
}

TEST_F(SimUdp, ADelayedAnswerStillGoesOut)
{
    StartUdpSim(SimAddr);
    ASSERT_EQ(Ctl("fault delay ms=150 cmd=0x5D"), "OK\n");
    Exchange(SimAddr);
    EXPECT_EQ(Ctrl->Counters().Faults[kivsim::TFaultMode::Delay], 1u);
    EXPECT_EQ(Ctrl->Counters().PerCommand[ccReadDevice], 1u) << "answered within the first attempt's wait";
}
