// The controller requests against a peer that answers as told.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "TKivNetCtrlComm.h"
#include "kci_fixture.h"
#include "peer_answer.h"

using namespace kiv;
using namespace kivtest;

namespace {

// Builds a reply whose Len is the payload size and whose Data starts with the payload; an empty
// payload leaves Data zeroed from the value-initialisation.
SLinkMsg With(uint8_t cmd, std::vector<uint8_t> data)
{
    SLinkMsg m{};
    m.Cmd = cmd;
    m.Len = static_cast<uint8_t>(data.size());
    if (!data.empty())
        std::memcpy(m.Data, data.data(), data.size());
    return m;
}

// A local TCP peer answers every request through the replaceable Reply and echoes the request when
// Reply is empty; Guard keeps a test swapping Reply apart from the peer thread calling it.
class CtrlComm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs on the peer's thread, so Reply is read under Guard; the echo fallback is what the
        // security-level test relies on for its failing case.
        Peer.SetResponder([this](const SLinkMsg& req) {
            std::lock_guard lock(Guard);
            return Reply ? Reply(req) : req;
        });
        auto p = NetParams(lkTcp, "127.0.0.1", Peer.Port());
        Comm = std::make_unique<TKivNetCtrlComm>(p);
        kciSetProtocol(8);
    }
    void TearDown() override
    {
        Comm.reset();
        kciSetProtocol(0);
    }
    // Holds for every request that follows until the next Answer.
    void Answer(std::function<SLinkMsg(const SLinkMsg&)> reply)
    {
        std::lock_guard lock(Guard);
        Reply = std::move(reply);
    }
    void AnswerWith(uint8_t cmd, std::vector<uint8_t> data)
    {
        // Captures cmd and data by copy, so the reply outlives this call and repeats for each
        // request.
        Answer([=](const SLinkMsg&) { return With(cmd, data); });
    }
    // The most recent request the peer recorded, so call it only after an exchange.
    SLinkMsg LastRequest() { return Peer.Requests().back().Msg; }

    AnswerPeer Peer{AnswerPeer::Tcp, false};
    std::mutex Guard;
    std::function<SLinkMsg(const SLinkMsg&)> Reply;
    std::unique_ptr<TKivNetCtrlComm> Comm;
};

// A zeroed status answer of size bytes tagged in byte 0; a size of 0 gives an empty vector with no
// tag.
std::vector<uint8_t> StatusBytes(uint8_t tag, size_t size = StatusAnswerSize)
{
    std::vector<uint8_t> b(size, 0);
    if (!b.empty())
        b[0] = tag;
    return b;
}

}  // namespace

// Expected Len is the password length plus a terminating zero, capped at 20 bytes: "708219" gives
// 6 + 1 = 7, twenty characters give 21 ending in zero, and twenty-five are cut to 20 with no
// terminator.
TEST(CtrlCommLogin, PasswordLengths)
{
    struct Case {
        std::string password;
        int len;
        bool terminated;
    } cases[] = {{"", 1, true}, {"708219", 7, true}, {std::string(20, 'x'), 21, true}, {std::string(25, 'y'), 20, false}};
    for (const auto& c : cases) {
        const SLinkMsg m = TKivNetCtrlComm::LoginRequest(c.password);
        EXPECT_EQ(m.Cmd, ccLogin);
        EXPECT_EQ(m.Len, c.len) << c.password;
        if (c.terminated) {
            EXPECT_EQ(m.Data[c.len - 1], 0) << c.password;
        }
        // Only the first min(size, 20) bytes are compared, matching the cut.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Data), std::min<size_t>(c.password.size(), 20)),
                  c.password.substr(0, 20));
    }
}

TEST_F(CtrlComm, EveryRequestTravelsExtendedWithProtocolByte0x80)
{
    AnswerWith(ccRefreshSignals, {});
    EXPECT_TRUE(Comm->RefreshSignals());
    const SLinkMsg sent = LastRequest();
    EXPECT_EQ(sent.Flags, 1);
    // Masking with 0xF8 checks the top five bits only; the low three bits are left free.
    EXPECT_EQ(sent.Prot & 0xF8, 0x80);
}

TEST_F(CtrlComm, StatusNeedsFiftyFiveBytesAndTagThree)
{
    TCtrlStatus status{};
    AnswerWith(ccReadStatus, StatusBytes(3));
    EXPECT_TRUE(Comm->ReadStatus(status));
    AnswerWith(ccReadStatus, StatusBytes(2));
    EXPECT_FALSE(Comm->ReadStatus(status));
    AnswerWith(ccReadStatus, StatusBytes(3, 54));
    EXPECT_FALSE(Comm->ReadStatus(status));
}

TEST_F(CtrlComm, HeaderAnswersOfEachLength)
{
    auto cfg = std::make_unique<TNetConfig>();
    std::memset(cfg.get(), 0, sizeof(TNetConfig));
    SetPassword(*cfg, "708219");
    SetFixedText(cfg->Name, sizeof cfg->Name, "Old name", 10);

    // A 94-byte answer copies just 64 bytes: byte 63 takes 0x11 while the first byte of Devices
    // stays 0.
    std::vector<uint8_t> longAnswer(94, 0x11);
    AnswerWith(ccReadHeader, longAnswer);
    ASSERT_TRUE(Comm->ReadHeader(*cfg));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(cfg.get())[63], 0x11);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(cfg->Devices)[0], 0) << "only 64 bytes are copied";

    // Only the header part is cleared before the 22-byte answer, which must keep the stored
    // password and name; a 30-byte answer is refused.
    std::memset(cfg.get(), 0, NetConfigHeaderSize);
    SetPassword(*cfg, "708219");
    SetFixedText(cfg->Name, sizeof cfg->Name, "Old name", 10);
    AnswerWith(ccReadHeader, std::vector<uint8_t>(22, 0x01));
    ASSERT_TRUE(Comm->ReadHeader(*cfg));
    EXPECT_EQ(PasswordText(*cfg), "708219");
    EXPECT_EQ(FixedText(cfg->Name, sizeof cfg->Name), "Old name");

    AnswerWith(ccReadHeader, std::vector<uint8_t>(30, 0));
    EXPECT_FALSE(Comm->ReadHeader(*cfg));
}

TEST_F(CtrlComm, DeviceEntriesFollowTheVersion)
{
    TDeviceEntry entry{};
    AnswerWith(ccReadDevice, std::vector<uint8_t>(19, 0x07));
    // The index goes out in Data[0]; from a 19-byte answer of 0x07, BoardType takes the answer
    // byte while Extra comes back 200 and Options 0.
    ASSERT_TRUE(Comm->ReadDevice(4, entry));
    EXPECT_EQ(LastRequest().Data[0], 4);
    EXPECT_EQ(entry.Extra, 200);
    EXPECT_EQ(entry.Options, 0);
    EXPECT_EQ(entry.BoardType, 7);

    AnswerWith(ccWriteDevice, {});
    const struct {
        FirmwareVersion version;
        int len;
    } writes[] = {{0x03000300, 20}, {0x03000500, 21}, {0x03000600, 22}};
    for (const auto& w : writes) {
        EXPECT_TRUE(Comm->WriteDevice(9, entry, w.version));
        EXPECT_EQ(LastRequest().Len, w.len) << std::hex << w.version;
        EXPECT_EQ(LastRequest().Data[0], 9);
    }
}

TEST_F(CtrlComm, ClockCountsSecondsFrom1990)
{
    // The bytes read little-endian as 0x00015180 = 86400 s, one day after 1 January 1990, so 2
    // January at midnight.
    AnswerWith(ccReadClock, {0x80, 0x51, 0x01, 0x00});  // 86400
    TDateTime t = 0;
    ASSERT_TRUE(Comm->ReadClock(t));
    const TDateTimeParts p = DecodeDateTime(t);
    EXPECT_EQ(std::make_tuple(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second), std::make_tuple(1990, 1, 2, 0, 0, 0));

    AnswerWith(ccWriteClock, {});
    // 59.9 s after the epoch is sent as 59 in four bytes; the 900 ms are dropped.
    ASSERT_TRUE(Comm->WriteClock(EncodeDateTime(1990, 1, 1, 0, 0, 59, 900)));
    const SLinkMsg sent = LastRequest();
    ASSERT_EQ(sent.Len, 4);
    EXPECT_EQ(sent.Data[0], 59);
    EXPECT_EQ(sent.Data[1] | sent.Data[2] | sent.Data[3], 0);
}

TEST_F(CtrlComm, AnswersJudgedByLengthAndContent)
{
    Answer([](const SLinkMsg& req) {
        // Success needs bit 2 (0x04) in byte 0 of the answer; the plain echo of byte 0 = 1 leaves
        // it clear.
        SLinkMsg m = req;  // the level echoed, bit 2 of byte 0 set
        m.Data[0] = 0x04;
        return m;
    });
    EXPECT_TRUE(Comm->SetSecurityLevel(3));
    const SLinkMsg sent = LastRequest();
    EXPECT_EQ(std::vector<uint8_t>(sent.Data, sent.Data + sent.Len), (std::vector<uint8_t>{1, 0, 254, 3, 0, 0, 0}));
    Answer([](const SLinkMsg& req) { return req; });  // bit 2 clear
    EXPECT_FALSE(Comm->SetSecurityLevel(3));

    std::array<uint8_t, HistoryHeaderSize> header{};
    std::vector<uint8_t> body;
    // A three-byte answer still succeeds but leaves header zeroed and body empty; a nine-byte one
    // fills the header, header[6] = 7, and puts bytes 8 and 9 in body.
    AnswerWith(ccHistoryRecord, {1, 2, 3});
    ASSERT_TRUE(Comm->HistoryRecord(header, body));
    EXPECT_EQ(header, (std::array<uint8_t, HistoryHeaderSize>{}));
    EXPECT_TRUE(body.empty());
    AnswerWith(ccHistoryRecord, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_TRUE(Comm->HistoryRecord(header, body));
    EXPECT_EQ(header[6], 7);
    EXPECT_EQ(body, (std::vector<uint8_t>{8, 9}));

    uint32_t count = 0;
    uint8_t flags = 0;
    // Count reads little-endian, 0x10 0x27 = 10000, and flags is the fifth byte; an empty answer
    // fails.
    AnswerWith(ccHistoryInfo, {0x10, 0x27, 0, 0, 1});
    ASSERT_TRUE(Comm->HistoryInfo(count, flags));
    EXPECT_EQ(count, 10000u);
    EXPECT_EQ(flags, 1);
    AnswerWith(ccHistoryInfo, {});
    EXPECT_FALSE(Comm->HistoryInfo(count, flags));
}

TEST_F(CtrlComm, RequestOfAnotherThreadWaitsForTheExchangeInProgress)
{
    // Only the event read is held 150 ms and given EventSize as its length; every other request is
    // echoed at once.
    Answer([](const SLinkMsg& req) {
        if (req.Cmd == ccReadEvent)
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        SLinkMsg m = req;
        if (req.Cmd == ccReadEvent)
            m.Len = EventSize;
        return m;
    });
    TSignalEvent event{};
    std::thread other;
    bool otherOk = false;
    std::thread first([&] { EXPECT_TRUE(Comm->ReadEvent(event)); });
    // The read is on the line and its answer 150 ms away: the other thread comes in now.
    EXPECT_TRUE(Peer.WaitRequests(1, 5000));
    // Started while the event answer is pending; the peer must see the refresh second, after the
    // event read completes.
    other = std::thread([&] { otherOk = Comm->RefreshSignals(); });
    first.join();
    other.join();
    EXPECT_TRUE(otherOk);
    auto seen = Peer.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Msg.Cmd, ccReadEvent);
    EXPECT_EQ(seen[1].Msg.Cmd, ccRefreshSignals);
}
