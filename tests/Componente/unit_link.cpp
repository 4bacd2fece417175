// The link engine over a scripted device: judging, retries, failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <vector>

#include "LinkLog.h"
#include "TKivComCodec.h"
#include "TKivCriptCodec.h"
#include "TKivLink.h"
#include "test_util.h"

using namespace kiv;

namespace {

// Prot defaults to 0x80. The judge table below passes other values where they matter.
SLinkMsg Msg(uint8_t cmd, uint8_t flags, uint8_t prot = 0x80)
{
    SLinkMsg m{};
    m.Cmd = cmd;
    m.Flags = flags;
    m.Prot = prot;
    return m;
}

// Held by reference in ScriptDevice, so the test can still inspect writes and read counts after
// the link has taken ownership of the device.
struct DeviceScript {
    std::deque<std::vector<uint8_t>> Reads;  // one entry per Read; empty: nothing came
    std::vector<std::vector<uint8_t>> Writes;
    int ShortWrite = -1;                     // bytes reported written, -1: all
    bool ThrowOnWrite = false;
    // Counts every Read call, including the ones that found nothing.
    int ReadCalls = 0;
};

// A device that plays back reads at once instead of waiting.
class ScriptDevice : public TKivDev {
public:
    // Stores only a reference, so the script must outlive the device.
    explicit ScriptDevice(DeviceScript& s) : TKivDev(SLinkParams{}), S(s) {}
    void Purge() override {}
    void Flush() override {}
    // The bytes are recorded in full even when a short count is reported.
    int Write(const uint8_t* bytes, int count) override
    {
        if (S.ThrowOnWrite)
            throw std::runtime_error("line gone");
        S.Writes.emplace_back(bytes, bytes + count);
        return S.ShortWrite < 0 ? count : S.ShortWrite;
    }
    int Read(uint8_t* buffer, int size) override
    {
        // Returns one queued chunk per call, cut to the buffer size; any rest of that chunk is
        // lost. With the queue empty it sleeps 5 ms before returning 0, so read loops do not spin.
        ++S.ReadCalls;
        if (S.Reads.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return 0;
        }
        auto chunk = std::move(S.Reads.front());
        S.Reads.pop_front();
        const int n = std::min<int>(size, static_cast<int>(chunk.size()));
        std::memcpy(buffer, chunk.data(), static_cast<size_t>(n));
        return n;
    }
    int ReadByte() override { return -1; }
    bool IsValid() override { return true; }
    bool IsConnected() override { return true; }
    void Suspend() override {}
    void Resume() override {}

private:
    DeviceScript& S;
};

// Encode always returns 0 and Decode never yields a message, which lets a test drive the link's
// empty-frame path.
class ZeroCodec : public TKivCodec {
public:
    bool Decode(const uint8_t*, int, SLinkMsg&) override { return false; }
    int Encode(const SLinkMsg&, uint8_t*, int) override { return 0; }
    void Reset() override {}
};

// Encodes with the plain codec into a 693-byte buffer, then shrinks it to the encoded length. For
// an empty message that is 6 bytes, as the short-write test's log shows.
std::vector<uint8_t> PlainFrame(const SLinkMsg& m)
{
    TKivComCodec codec;
    std::vector<uint8_t> out(693);
    out.resize(static_cast<size_t>(codec.Encode(m, out.data(), 693)));
    return out;
}

// Sets only LinkKind; all other parameters stay zero.
SLinkParams Kind(uint8_t kind)
{
    SLinkParams p{};
    p.LinkKind = kind;
    return p;
}

// Captures the log of one test in memory through a temporary file.
class LogCapture {
public:
    // The pid in the name keeps parallel runs apart. The log level is fixed at 20.
    LogCapture() : Path(std::string(::testing::TempDir()) + "unit_link_log_" + std::to_string(getpid()) + ".txt")
    {
        StartLog(Path.c_str(), 20);
    }
    // Stops the log, returns its text and deletes the file, so it should be called once, at the
    // end.
    std::string Text()
    {
        StopLog();
        std::ifstream in(Path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::remove(Path.c_str());
        return s.str();
    }

private:
    std::string Path;
};

}  // namespace

// A row gives the link kind, the Flags and Prot of the sent message, the answer's Cmd, Flags and
// Prot, and the expected verdict and log text. A null log means the judge must set the text to
// null.
struct JudgeRow {
    int kind;
    uint8_t sentFlags, sentProt;
    uint8_t cmd, flags, prot;
    TAnswerVerdict verdict;
    const char* log;
};

TEST(LinkJudge, FirstMatchingRowDecides)
{
    using V = TAnswerVerdict;
    const JudgeRow rows[] = {
        {lkBfTcp, 2, 0x81, 0x40, 0, 0x00, V::Accepted, "TKivLink::Send Rx Ok"},  // kind 4 looks at Cmd only
        {lkBfTcp, 2, 0x81, 0x41, 2, 0x91, V::Ignored, nullptr},
        {lkTcp, 0, 0x00, 0x40, 1, 0x55, V::Accepted, "TKivLink::Send Rx Ok"},
        {lkTcp, 0, 0x00, 0x41, 0, 0x00, V::Ignored, nullptr},
        {lkTcp, 2, 0x81, 0x40, 0, 0x81, V::Refused, "TKivLink::Send ko prot"},
        {lkTcp, 1, 0x81, 0x40, 1, 0x80, V::Ignored, "TKivLink::Send bad msc"},
        {lkTcp, 2, 0x81, 0x40, 1, 0x81, V::Accepted, "TKivLink::Send ok"},
        {lkTcp, 2, 0x81, 0x44, 1, 0x91, V::Accepted, "TKivLink::Send ACK"},
        {lkTcp, 2, 0x81, 0x44, 1, 0x81, V::Refused, "TKivLink::Send Unknow"},
        {lkBfUdp, 2, 0x81, 0x40, 2, 0x81, V::Accepted, "TKivLink::Send ok"},
        {lkTcp, 3, 0x00, 0x40, 0, 0x00, V::Ignored, nullptr},
        {lkTcp, 7, 0x00, 0x40, 1, 0x00, V::Ignored, nullptr},
    };
    for (const auto& r : rows) {
        // The sent message always has Cmd 0x40, so rows with 0x41 test an answer with another
        // code.
        SLinkMsg sent = Msg(0x40, r.sentFlags, r.sentProt), answer = Msg(r.cmd, r.flags, r.prot);
        // A non-null sentinel proves the judge writes the log pointer on every call, even when the
        // row expects nullptr.
        const char* log = "unset";
        EXPECT_EQ(JudgeAnswer(r.kind, sent, answer, &log), r.verdict) << "kind " << r.kind << " cmd " << int(r.cmd);
        EXPECT_STREQ(log, r.log) << "kind " << r.kind << " cmd " << int(r.cmd);
    }
}

TEST(Link, DescriptionPerKind)
{
    SLinkParams p{};
    p.ComPort = 4;
    p.ModemUse = 1;
    std::strcpy(p.PhoneNumber, "0123");
    // The expected host is 100 'h' characters, matching the field's width. The description must
    // stop at the field's end even though there is no terminator.
    std::memset(p.HostName, 'h', sizeof p.HostName);  // no zero byte: read to the field's width
    p.HostPort = 3000;
    const std::string host(100, 'h');
    // Kind 2 adds the modem use and phone number. Kinds 0 and 6 fall through to the generic "Type:
    // n" text.
    const std::pair<uint8_t, std::string> cases[] = {
        {1, "COM4"}, {2, "COM4 Modem: 1 TMO: 0123"}, {3, "TCP:" + host + ":3000"},
        {4, "bfTCP:" + host + ":3000"}, {5, "bfUDP:" + host + ":3000"}, {6, "Type: 6"}, {0, "Type: 0"}};
    for (const auto& [kind, text] : cases) {
        p.LinkKind = kind;
        EXPECT_EQ(LinkDescription(p), text);
    }
}

TEST(Link, ExceptionFromDeviceIsLoggedAndLeavesZeroWaits)
{
    DeviceScript s;
    s.ThrowOnWrite = true;
    TKivLink link(Kind(lkTcp), std::make_unique<ScriptDevice>(s), std::make_unique<TKivComCodec>());
    LogCapture log;
    SLinkMsg req = Msg(0x40, 0), ans{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.ConnectedRequest(req, ans));
    // The pause after a failed attempt is 140 ms; one after each of the four
    // exceptions would make at least three of them, whatever the load.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kivtest::Slack(3 * 140)))
        << "no pause after an exception";
    const std::string text = log.Text();
    size_t count = 0;
    // Counts every match; advancing at by one after each hit moves the search past it.
    for (size_t at = 0; (at = text.find("TKivLink::ConnectedRequest Exception: line gone", at)) != std::string::npos;
         ++at)
        ++count;
    EXPECT_EQ(count, 4u);
    EXPECT_NE(text.find("TKivLink::ConnectedRequest Fail"), std::string::npos);
}

TEST(Link, FrameThatDoesNotEncodeIsNotWritten)
{
    DeviceScript s;
    TKivLink link(Kind(lkTcp), std::make_unique<ScriptDevice>(s), std::make_unique<ZeroCodec>());
    // A timeout of 0 keeps the four failed attempts short.
    link.TxTimeout = 0;
    LogCapture log;
    SLinkMsg req = Msg(0x40, 0), ans{};
    EXPECT_FALSE(link.ConnectedRequest(req, ans));
    EXPECT_TRUE(s.Writes.empty());
    EXPECT_NE(log.Text().find("TKivLink::Send Write Len = 0!!"), std::string::npos);
}

TEST(Link, ShortWriteIsReportedAfterTheAnswerWait)
{
    DeviceScript s;
    // Only 2 of the 6 encoded bytes are reported written. The answer is already queued, so it
    // still arrives and counts, and the error is logged after the wait.
    s.ShortWrite = 2;
    s.Reads.push_back(PlainFrame(Msg(0x40, 0)));
    TKivLink link(Kind(lkTcp), std::make_unique<ScriptDevice>(s), std::make_unique<TKivComCodec>());
    LogCapture log;
    SLinkMsg req = Msg(0x40, 0), ans{};
    EXPECT_TRUE(link.ConnectedRequest(req, ans)) << "the answer still counts";
    EXPECT_NE(log.Text().find("TKivLink::Send Write Error: TxLen = 6 WrLen: 2"), std::string::npos);
}

TEST(Link, ZeroTimeoutEndsEachAttemptAfterItsFirstRead)
{
    DeviceScript s;
    TKivLink link(Kind(lkTcp), std::make_unique<ScriptDevice>(s), std::make_unique<TKivComCodec>());
    link.TxTimeout = 0;
    SLinkMsg req = Msg(0x40, 0), ans{};
    EXPECT_FALSE(link.ConnectedRequest(req, ans));
    // With a timeout of 0, each of the four attempts makes one write and one read.
    EXPECT_EQ(s.Writes.size(), 4u);
    EXPECT_EQ(s.ReadCalls, 4);
}

TEST(Link, StreamFramesInOneReadAreJudgedInTurn)
{
    // Kind 4 ignores answers with another code. The first frame accepted is
    // the answer; frames after it in the same read must not overwrite it.
    TCriptKey key{};
    // Any fixed key works, as long as the far codec and the link's codec share it.
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 7 + 1);
    struct Frame {
        uint8_t cmd, data;
    };
    struct Row {
        const char* name;
        std::vector<Frame> frames;
    };
    const Row rows[] = {
        {"another code first", {{0x41, 0x11}, {0x40, 0x5A}}},
        {"another code after", {{0x40, 0x5A}, {0x41, 0x11}}},
        {"a repeated answer after", {{0x40, 0x5A}, {0x40, 0x66}}},
        {"between two others", {{0x42, 0x01}, {0x40, 0x5A}, {0x43, 0x02}, {0x40, 0x03}}},
    };
    for (const auto& r : rows) {
        // A fresh far codec per row encodes all of that row's frames back to back into a single
        // read.
        TKivCriptCodec far(key, true);
        std::vector<uint8_t> read;
        for (const Frame& f : r.frames) {
            SLinkMsg m = Msg(f.cmd, 2);
            m.Len = 1;
            m.Data[0] = f.data;
            uint8_t frame[64];
            const int n = far.Encode(m, frame, sizeof frame);
            read.insert(read.end(), frame, frame + n);
        }
        DeviceScript s;
        s.Reads.push_back(read);
        // The link gets its own codec with the same key, also new for each row.
        TKivLink link(Kind(lkBfTcp), std::make_unique<ScriptDevice>(s), std::make_unique<TKivCriptCodec>(key, true));
        SLinkMsg req = Msg(0x40, 2), ans{};
        EXPECT_TRUE(link.ConnectedRequest(req, ans)) << r.name;
        EXPECT_EQ(ans.Cmd, 0x40) << r.name;
        EXPECT_EQ(ans.Len, 1) << r.name;
        EXPECT_EQ(ans.Data[0], 0x5A) << r.name;
        // All the frames came in one read, so the answer must be found without a second Read.
        EXPECT_EQ(s.ReadCalls, 1) << r.name;
    }
}
