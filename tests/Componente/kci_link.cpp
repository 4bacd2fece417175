// The link engine through the exported functions, against a peer that misbehaves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "test_util.h"
#include "kci_fixture.h"
#include "peer_answer.h"

using namespace kivtest;
using kivtest::Clock;

namespace {

using kivtest::MsSince;
using kivtest::Slack;

// A port on which nothing listens.
uint16_t FreePort()
{
    // Binding to port 0 on loopback lets the system pick an unused port, which is read back and
    // freed by closing, leaving nothing listening there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

std::string TempPath(const char* name)
{
    // The process id in the name keeps parallel runs of the test binary from sharing a log file.
    return std::string(::testing::TempDir()) + name + std::to_string(getpid()) + ".txt";
}

bool LogHas(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// Each test gets its own TCP peer; its false second argument is the one the enciphered tests set
// to true with a key. Connect points a new connection at the peer's port and sets a 200 ms
// time-out unless told otherwise.
class KciTcp : public KciTest {
protected:
    void Connect(uint8_t kind = lkTcp, int32_t txTimeout = 200)
    {
        auto p = NetParams(kind, "127.0.0.1", Peer.Port());
        ASSERT_EQ(kciCreateNewConnection(&p), 1);
        ASSERT_EQ(kciIsValid(), 1);
        kciSetTxTimeout(txTimeout);
    }
    AnswerPeer Peer{AnswerPeer::Tcp, false};
};

}  // namespace

TEST_F(KciTcp, AnswerIsAcceptedAndDataComesBack)
{
    Connect();
    // Protocol 8 sends extended frames, and the peer's default answer repeats the command and
    // data, so the answer comes back with Flags 1 and the same four bytes.
    kciSetProtocol(8);
    SLinkMsg req = Request(0x40, 2, {1, 2, 0x10, 3}), ans{};
    ASSERT_EQ(kciConnectedRequest(&req, &ans), 1);
    EXPECT_EQ(ans.Cmd, 0x40);
    EXPECT_EQ(ans.Flags, 1);
    ASSERT_EQ(ans.Len, 4);
    EXPECT_EQ(std::vector<uint8_t>(ans.Data, ans.Data + 4), (std::vector<uint8_t>{1, 2, 0x10, 3}));
}

TEST_F(KciTcp, NoAnswerRetriesFourTimesWithDoublingWaits)
{
    Connect();
    kciSetProtocol(8);
    // With Connect's 200 ms time-out the first wait is 100 ms, half of it, as the "TxTimeout: 100"
    // entry in the log test also shows; Slack widens only the upper bound for slow machines.
    Peer.Script({PeerAction::Silent, PeerAction::Silent, PeerAction::Silent, PeerAction::Silent});
    SLinkMsg req = Request(0x41, 2, {7}), ans{};
    const auto start = Clock::now();
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 0);
    const auto elapsed = MsSince(start);
    // 100 + 200 + 400 + 800 ms of waiting and four 140 ms pauses.
    EXPECT_GE(elapsed, 2060);
    EXPECT_LT(elapsed, 2060 + Slack(1440));
    auto seen = Peer.Requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& r : seen)
        EXPECT_EQ(r.Raw, seen[0].Raw) << "every attempt repeats the same frame";
}

TEST_F(KciTcp, AnswerWithOldSequenceIsIgnoredThenRightOneAccepted)
{
    const std::string path = TempPath("kci_oldseq");
    // Level 20 lets the level-15 link entries into the log.
    kciSetLog(path.c_str(), 20);
    Connect();
    kciSetProtocol(8);
    // An answer carrying a stale sequence is logged as "bad msc" and ignored within the same
    // attempt, so the right answer that follows is accepted without a resend.
    Peer.Script({PeerAction::OldSeqThenAnswer});
    SLinkMsg req = Request(0x42, 2), ans{};
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 1);
    EXPECT_EQ(Peer.RequestCount(), 1u);
    kciDeleteConnection();
    auto lines = ReadCrlfLines(path);
    EXPECT_TRUE(LogHas(lines, "TKivLink::Send bad msc"));
    EXPECT_TRUE(LogHas(lines, "TKivLink::Send ok"));
    std::remove(path.c_str());
}

// One way the peer answers, the expected return, the number of requests the peer sees and a log
// text that must appear.
struct JudgeCase {
    const char* name;
    PeerAction action;
    uint8_t result;
    size_t requests;  // attempts the peer sees
    const char* logText;
};

class KciJudge : public KciTcp, public ::testing::WithParamInterface<JudgeCase> {};

TEST_P(KciJudge, AnswerIsJudged)
{
    const JudgeCase& c = GetParam();
    const std::string path = TempPath(c.name);
    kciSetLog(path.c_str(), 15);
    Connect();
    kciSetProtocol(8);
    // The same action is scripted for all four possible attempts, so a refused answer is refused
    // every time.
    Peer.Script({c.action, c.action, c.action, c.action});
    SLinkMsg req = Request(0x50, 2, {9}), ans{};
    const auto start = Clock::now();
    EXPECT_EQ(kciConnectedRequest(&req, &ans), c.result);
    if (c.result == 0) {
        // Four silent attempts take at least 2060 ms, so staying under 1500 ms shows each refusal
        // ends its attempt without waiting out the time-out.
        EXPECT_LT(MsSince(start), Slack(1500)) << "a refused answer ends each attempt at once";
    }
    EXPECT_EQ(Peer.RequestCount(), c.requests);
    kciDeleteConnection();
    EXPECT_TRUE(LogHas(ReadCrlfLines(path), c.logText));
    std::remove(path.c_str());
}

// An acknowledgement with another code and an answer sent in pieces are accepted on the first
// attempt; another code or a short frame is refused four times. The name field also names the test
// and its log file.
INSTANTIATE_TEST_SUITE_P(
    Cases, KciJudge,
    ::testing::Values(JudgeCase{"ack", PeerAction::AckOtherCode, 1, 1, "TKivLink::Send ACK"},
                      JudgeCase{"unknown", PeerAction::OtherCode, 0, 4, "TKivLink::Send Unknow"},
                      JudgeCase{"koprot", PeerAction::ShortFrame, 0, 4, "TKivLink::Send ko prot"},
                      JudgeCase{"split", PeerAction::Split, 1, 1, "TKivLink::Send ok"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KciTcp, ModeZeroMatchesOnCodeOnlyAndSkipsOtherCodes)
{
    Connect();
    // With mode 0 an answer is matched on its command code only, and one with another code is
    // skipped in the same attempt.
    Peer.Script({PeerAction::UnknownThenAnswer});
    SLinkMsg req = Request(0x43, 0), ans{};
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 1);
    EXPECT_EQ(ans.Cmd, 0x43);
    EXPECT_EQ(Peer.RequestCount(), 1u);
}

TEST_F(KciTcp, DefaultForcesShortFramesAndChangesOnlyFlags)
{
    Connect();
    // Flags 0x82 lose their low mode bits and become 0x80, since no protocol was set.
    SLinkMsg req = Request(0x44, 0x82, {5, 6}, 0x80), ans{};
    SLinkMsg before = req;
    ASSERT_EQ(kciConnectedRequest(&req, &ans), 1);
    EXPECT_EQ(req.Flags, 0x80) << "mode bits forced to 0, other bits kept";
    // After setting the expected Flags, a byte compare of the whole record shows no other field of
    // the caller's record changed.
    before.Flags = 0x80;
    EXPECT_EQ(std::memcmp(&req, &before, sizeof req), 0) << "only Flags of the caller's record changes";
    auto seen = Peer.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Msg.Flags, 0) << "sent as a short frame";
    EXPECT_EQ(seen[0].Msg.Prot, 0);
}

TEST_F(KciTcp, ProtocolEightLeavesModeAndSequenceGoesIntoCopy)
{
    Connect();
    kciSetProtocol(8);
    std::vector<int> seq;
    for (int i = 0; i < 9; ++i) {
        // The last argument gives Prot 0x80; the link puts its sequence number in the low three
        // bits of the copy it sends.
        SLinkMsg req = Request(0x45, 2, {}, 0x80), ans{};
        SLinkMsg before = req;
        ASSERT_EQ(kciConnectedRequest(&req, &ans), 1);
        EXPECT_EQ(std::memcmp(&req, &before, sizeof req), 0) << "the caller's record is untouched";
    }
    auto seen = Peer.Requests();
    ASSERT_EQ(seen.size(), 9u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].Msg.Flags, 1) << "extended frame";
        EXPECT_EQ(seen[i].Msg.Prot & 0xF8, 0x80) << "other bits of Prot travel unchanged";
        // The sequence runs 0 to 7 and wraps, so the ninth request, i = 8, carries 8 % 8 = 0.
        EXPECT_EQ(seen[i].Msg.Prot & 7, static_cast<int>(i % 8));
    }
    EXPECT_EQ(seen[8].Msg.Prot, seen[0].Msg.Prot) << "the ninth request wraps to the first sequence bits";
}

TEST_F(KciTcp, ForcedModeThreeTravelsShortAndIsNeverAccepted)
{
    // A time-out of 0 keeps the failing exchange short; at least one request still reaches the
    // peer.
    Connect(lkTcp, 0);
    kciSetProtocol(3);
    SLinkMsg req = Request(0x46, 2), ans{};
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 0);
    EXPECT_EQ(req.Flags, 3);
    ASSERT_GE(Peer.RequestCount(), 1u);
    EXPECT_EQ(Peer.Requests()[0].Msg.Flags, 0);
}

TEST_F(KciTcp, ResetByPeerFailsThenNextExchangeReconnects)
{
    Connect(lkTcp, 200);
    kciSetProtocol(8);
    // The first exchange fails after the reset; the next call must open a new connection, so the
    // peer counts at least two.
    Peer.Script({PeerAction::Reset, PeerAction::Silent, PeerAction::Silent, PeerAction::Silent});
    SLinkMsg req = Request(0x47, 2), ans{};
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 0);
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 1);
    EXPECT_GE(Peer.Connections(), 2);
}

TEST(KciNet, PeerClosingConnectionIsReconnectedWithoutSpinning)
{
    // Without the fixture this test makes its own peer and puts the protocol back to 0 at the end
    // so later tests start from the default.
    AnswerPeer peer(AnswerPeer::Tcp, false);
    auto p = NetParams(lkTcp, "127.0.0.1", peer.Port());
    ASSERT_EQ(kciCreateNewConnection(&p), 1);
    kciSetProtocol(8);
    kciSetTxTimeout(400);
    SLinkMsg req = Request(0x48, 2), ans{};
    ASSERT_EQ(kciConnectedRequest(&req, &ans), 1);
    peer.Stop();  // closes the connection in an orderly way
    // The new peer listens on the same port, so the next exchange must reconnect to it.
    AnswerPeer again(AnswerPeer::Tcp, false, peer.Port());
    // std::clock measures the process's processor time, not wall time, so a loop spinning on the
    // closed socket would show even though the exchange succeeds.
    const auto cpuStart = std::clock();
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 1);
    EXPECT_LT(double(std::clock() - cpuStart) / CLOCKS_PER_SEC, 0.5 * kivtest::TimeScale())
        << "no busy loop on a closed socket";
    kciDeleteConnection();
    kciSetProtocol(0);
}

TEST(KciNet, PeerNotListeningAtCreationIsReachedLaterInOneCall)
{
    const uint16_t port = FreePort();
    auto p = NetParams(lkTcp, "127.0.0.1", port);
    // Creation succeeds although nothing listens, but the connection is not valid until the first
    // request opens it.
    ASSERT_EQ(kciCreateNewConnection(&p), 1) << "a transport that cannot open does not raise";
    EXPECT_EQ(kciIsValid(), 0);
    AnswerPeer peer(AnswerPeer::Tcp, false, port);
    SLinkMsg req = Request(0x49, 0), ans{};
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 1);
    EXPECT_EQ(kciIsValid(), 1);
    kciDeleteConnection();
}

TEST_F(KciTcp, EncipheredTcpExchangesAlsoWhenSegmented)
{
    const kiv::TCriptKey key = LibraryKey();
    AnswerPeer peer(AnswerPeer::Tcp, true, 0, "127.0.0.1", &key);
    auto p = NetParams(lkBfTcp, "127.0.0.1", peer.Port());
    ASSERT_EQ(kciCreateNewConnection(&p), 1);
    kciSetProtocol(8);
    kciSetTxTimeout(1000);
    // The second answer is sent in pieces, so the enciphered stream must be reassembled before it
    // can be read.
    peer.Script({PeerAction::Answer, PeerAction::Split});
    for (int i = 0; i < 2; ++i) {
        SLinkMsg req = Request(0x4A, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), ans{};
        ASSERT_EQ(kciConnectedRequest(&req, &ans), 1) << "exchange " << i;
        EXPECT_EQ(ans.Cmd, 0x4A);
        EXPECT_EQ(ans.Len, 11);
        EXPECT_EQ(ans.Data[10], 11);
        // The unary plus prints RxTime as a number if the check fails; a received answer must
        // carry a nonzero time.
        EXPECT_NE(+ans.RxTime, 0u);
    }
    EXPECT_EQ(peer.RequestCount(), 2u);
}

TEST_F(KciTcp, EncipheredTcpMakesOneAttemptOfTheWholeTimeout)
{
    const kiv::TCriptKey key = LibraryKey();
    AnswerPeer peer(AnswerPeer::Tcp, true, 0, "127.0.0.1", &key);
    peer.Script({PeerAction::Silent});
    auto p = NetParams(lkBfTcp, "127.0.0.1", peer.Port());
    ASSERT_EQ(kciCreateNewConnection(&p), 1);
    kciSetTxTimeout(600);
    SLinkMsg req = Request(0x4B, 0), ans{};
    const auto start = Clock::now();
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 0);
    const auto elapsed = MsSince(start);
    // Enciphered TCP makes a single attempt that waits the whole 600 ms time-out, followed by the
    // 140 ms pause.
    EXPECT_GE(elapsed, 600 + 140);
    EXPECT_LT(elapsed, 600 + 140 + Slack(760));
    EXPECT_EQ(peer.RequestCount(), 1u);
}

// A negative time-out cancels: the exchange under way ends at its next read,
// without its further attempts; later ones fail at once, and so does a wait
// for a connection; a time-out of 0 or more ends the cancel.
TEST_F(KciTcp, ANegativeTimeOutCancelsUntilATimeOutIsSetAgain)
{
    Connect(lkTcp, 2000);
    kciSetProtocol(8);
    Peer.Script({PeerAction::Silent, PeerAction::Silent, PeerAction::Silent, PeerAction::Silent});
    std::atomic<double> took{0};
    std::thread exchange([&] {
        SLinkMsg req = Request(0x41, 2), ans{};
        const auto start = Clock::now();
        EXPECT_EQ(kciConnectedRequest(&req, &ans), 0);
        took = MsSince(start);
    });
    // Sleeping 300 ms places the cancel inside the first attempt's wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto cancelled = Clock::now();
    kciSetTxTimeout(-1);
    exchange.join();
    EXPECT_LT(MsSince(cancelled), 250) << "ends at its next read, with no attempt after it";
    EXPECT_LT(took.load(), 700.0);
    EXPECT_EQ(Peer.RequestCount(), 1u);
    // A negative value cancels but is not stored, so reading the time-out still gives 2000.
    EXPECT_EQ(kciGetTxTimeout(), 2000) << "the time-out in force stays";

    SLinkMsg req = Request(0x42, 2), ans{};
    auto start = Clock::now();
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 0);
    // The cancel does not touch a connection that is already open, so the wait still reports it.
    EXPECT_EQ(kciWaitToConnect(5000), 1) << "connected: the wait ends as always";
    EXPECT_LT(MsSince(start), 150) << "later exchanges fail at once";
    EXPECT_EQ(Peer.RequestCount(), 1u) << "and send nothing";

    kciSetTxTimeout(200);
    Peer.Script({PeerAction::Answer});
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 1) << "a time-out set again ends the cancel";
}

TEST_F(KciTcp, WaitToConnectPollsAndIsBounded)
{
    // Without a connection the wait returns 0 at once; with one it checks every 20 ms and ends at
    // the first check that finds it connected.
    EXPECT_EQ(kciWaitToConnect(1000), 0) << "no connection: at once";
    Connect();
    const auto start = Clock::now();
    EXPECT_EQ(kciWaitToConnect(1000), 1);
    EXPECT_GE(MsSince(start), 20) << "the first check comes after 20 ms";
    EXPECT_LT(MsSince(start), Slack(500));
}

TEST_F(KciTcp, SuspendClosesAndResumeReopens)
{
    Connect();
    kciSuspendConnection();
    EXPECT_EQ(kciIsValid(), 0);
    EXPECT_EQ(kciIsConnected(), 0);
    SLinkMsg req = Request(0x4C, 0), ans{};
    // A time-out of 0 makes the request fail at once while suspended.
    kciSetTxTimeout(0);
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 0) << "requests fail while suspended";
    kciResumeConnection();
    EXPECT_EQ(kciIsValid(), 1);
    kciSetTxTimeout(500);
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 1);
    // Resuming opens a new transport, so the peer has seen two connections.
    EXPECT_EQ(Peer.Connections(), 2);
}

TEST_F(KciTcp, LogFileHoldsTheEntriesInTheirFormat)
{
    const std::string path = TempPath("kci_log");
    kciSetLog(path.c_str(), 20);
    Connect();
    kciSetProtocol(8);
    kciLog(5, "first\rsecond");
    SLinkMsg req = Request(0x40, 2), ans{};
    ASSERT_EQ(kciConnectedRequest(&req, &ans), 1);
    SLinkMsg logon = Request(0x23, 2, {'s', 'e', 'c', 'r', 'e', 't'});
    ASSERT_EQ(kciConnectedRequest(&logon, &ans), 1);
    kciDeleteConnection();
    kciLog(1, "after the stop");

    auto lines = ReadCrlfLines(path);
    ASSERT_GE(lines.size(), 10u);
    // A header holds two words, three digits of milliseconds, a TAB, the level in brackets and a
    // TAB; the text follows.
    const std::regex header(R"(^\S+ \S+ \d{3}\t\[(\d+)\]\t(.*)$)");
    std::vector<std::pair<int, std::string>> entries;
    std::string indent;  // header length less two, in spaces, then two TABs
    for (const auto& l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, header)) {
            entries.emplace_back(std::stoi(m[1]), m[2]);
            // A line without a header continues the last entry; it is indented to line up with the
            // text, and its parts are joined with "|", so "first\rsecond" reads "first|second" and
            // a frame dump reads "Tx: |03 ...".
            indent = std::string(l.find("]\t") + 2 - 2, ' ') + "\t\t";
        } else {
            ASSERT_FALSE(entries.empty());
            ASSERT_EQ(l.rfind(indent, 0), 0u) << "continuation line: " << l;
            entries.back().second += "|" + l.substr(indent.size());
        }
    }
    auto has = [&](int level, const std::string& text) {
        for (const auto& [lv, t] : entries)
            if (lv == level && t == text)
                return true;
        return false;
    };
    const std::string port = std::to_string(Peer.Port());
    EXPECT_TRUE(has(1, "Create New Connection: TCP:127.0.0.1:" + port));
    EXPECT_TRUE(has(5, "Is Valid: 1"));
    EXPECT_TRUE(has(5, "SetTxTimeout: 200"));
    EXPECT_TRUE(has(5, "Set Protocol8"));
    EXPECT_TRUE(has(5, "first|second"));
    EXPECT_TRUE(has(15, "TKivComCodec::Encode Prot: 80 Flags: 02"));
    EXPECT_TRUE(has(10, "TKivLink::Send. TxTimeout: 100"));
    EXPECT_TRUE(has(15, "Tx: |03 02 FF 80 01 40 3E 03 "));
    EXPECT_TRUE(has(15, "Rx: |03 02 FF 80 01 40 3E 03 "));
    EXPECT_TRUE(has(15, "TKivLink::Send ok"));
    EXPECT_TRUE(has(5, "TKivLink::ConnectedRequest OK"));
    EXPECT_TRUE(has(5, "Connected Request: 1"));
    EXPECT_TRUE(has(1, "Delete Connection"));
    EXPECT_EQ(entries.back(), std::make_pair(5, std::string("Stop LOG")));
    for (const auto& [lv, t] : entries) {
        // Command 0x23 carries the log-on text; its bytes must not appear in any dump.
        EXPECT_EQ(t.find("73 65 63 72 65 74"), std::string::npos) << "log-on bytes must not be dumped: " << t;
        // Deleting the connection stopped the log, so the later kciLog writes nothing.
        EXPECT_NE(t, "after the stop");
    }
    std::remove(path.c_str());
}

TEST_F(KciTcp, SecondCreationDeletesTheFirstAndStopsTheLog)
{
    const std::string path = TempPath("kci_twice");
    kciSetLog(path.c_str(), 5);
    Connect();
    auto p = NetParams(lkTcp, "127.0.0.1", Peer.Port());
    // A second creation deletes the first connection, which also stops the log, so the file ends
    // with create, delete and stop, and the peer sees two connections.
    ASSERT_EQ(kciCreateNewConnection(&p), 1);
    kciLog(1, "not logged: the log stopped with the first connection");
    EXPECT_EQ(kciIsValid(), 1);
    SLinkMsg req = Request(0x40, 0), ans{};
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 1);
    kciDeleteConnection();
    auto lines = ReadCrlfLines(path);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 3].find("Create New Connection: TCP:"), std::string::npos);
    EXPECT_NE(lines[lines.size() - 2].find("Delete Connection"), std::string::npos);
    EXPECT_NE(lines[lines.size() - 1].find("Stop LOG"), std::string::npos);
    EXPECT_EQ(Peer.Connections(), 2);
    std::remove(path.c_str());
}
