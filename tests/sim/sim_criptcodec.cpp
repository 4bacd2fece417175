// The simulator's enciphered codec keeps its cipher between frames; its
// frames must be the link library's, byte for byte, both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SimCriptCodec.h"
#include "TKivCriptCodec.h"
#include "kci_fixture.h"

using kivsim::TSimCriptCodec;
using kiv::TKivCriptCodec;

namespace {

kiv::TCriptKey TestKey()
{
    kiv::TCriptKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 13 + 5);
    return key;
}

// A fixed salt source, so that both codecs write the same bytes.
auto Salt(uint8_t first)
{
    return [first](uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(first + i);
    };
}

std::vector<SLinkMsg> Messages()
{
    std::vector<SLinkMsg> all;
    for (uint8_t mode : {0, 1, 2})
        for (int len : {0, 1, 2, 3, 10, 55, 231}) {
            SLinkMsg m = kivtest::Request(static_cast<uint8_t>(0x40 + len), mode, std::vector<uint8_t>(size_t(len)),
                                          mode ? 0x85 : 0);
            for (int i = 0; i < len; ++i)
                m.Data[i] = static_cast<uint8_t>(i * 7 + mode);
            all.push_back(m);
        }
    return all;
}

bool SameMessage(const SLinkMsg& a, const SLinkMsg& b)
{
    return a.Cmd == b.Cmd && a.Flags == b.Flags && a.Prot == b.Prot && a.Len == b.Len &&
           std::memcmp(a.Data, b.Data, a.Len) == 0;
}

}  // namespace

TEST(SimCriptCodec, WritesTheLibrarysFramesAndReadsThem)
{
    TSimCriptCodec sim(TestKey(), false, Salt(0x30));
    TKivCriptCodec lib(TestKey(), false, kiv::TickCount, Salt(0x30));
    for (const auto& m : Messages()) {
        SCOPED_TRACE(int(m.Len));
        uint8_t a[300], b[300];
        const int na = sim.Encode(m, a, sizeof a), nb = lib.Encode(m, b, sizeof b);
        ASSERT_EQ(na, nb);
        ASSERT_EQ(std::memcmp(a, b, size_t(na)), 0);
        SLinkMsg back{};
        ASSERT_TRUE(sim.Decode(b, nb, back));
        EXPECT_TRUE(SameMessage(back, m));
    }
    uint8_t small[48];
    EXPECT_EQ(sim.Encode(Messages()[0], small, sizeof small), 0);
}

TEST(SimCriptCodec, ReassemblesAStreamAndFindsItsStepAgainAfterAGap)
{
    uint64_t now = 1000;
    TSimCriptCodec sim(TestKey(), true, {}, [&] { return now; });
    const auto messages = Messages();
    auto frameOf = [&](size_t i) {
        // Each frame from a codec of another salt, as after renewals.
        TKivCriptCodec lib(TestKey(), true, kiv::TickCount, Salt(static_cast<uint8_t>(i * 3)));
        std::vector<uint8_t> frame(300);
        frame.resize(size_t(lib.Encode(messages[i], frame.data(), int(frame.size()))));
        return frame;
    };
    auto feed = [&](const std::vector<uint8_t>& bytes, size_t piece) {
        size_t decoded = 0;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            SLinkMsg m{};
            const int n = static_cast<int>(std::min(piece, bytes.size() - at));
            for (bool done = sim.Decode(bytes.data() + at, n, m); done; done = sim.Decode(nullptr, 0, m))
                ++decoded;
        }
        return decoded;
    };
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < messages.size(); ++i) {
        auto f = frameOf(i);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    EXPECT_EQ(feed(stream, 5), messages.size()) << "back to back, in pieces of 5 bytes";

    // A frame cut short, then after a pause the next request: taken whole.
    auto cut = frameOf(4);
    cut.resize(14);
    EXPECT_EQ(feed(cut, 14), 0u);
    now += 1000;
    EXPECT_EQ(feed(frameOf(7), 300), 1u);

    // Bytes that are no frame: dropped, and the next read is read afresh.
    EXPECT_EQ(feed(std::vector<uint8_t>(300, 0x5A), 300), 0u);
    EXPECT_EQ(feed(frameOf(9), 300), 1u);
    // Too few of them to tell: gone when the next request comes after its pause.
    EXPECT_EQ(feed(std::vector<uint8_t>(22, 0x5A), 22), 0u);
    now += 1000;
    EXPECT_EQ(feed(frameOf(10), 300), 1u);
}

TEST(SimCriptCodec, RefusesWhatTheLibraryRefuses)
{
    TSimCriptCodec sim(TestKey(), false, Salt(1));
    SLinkMsg m = kivtest::Request(0x40, 2, {1, 2, 3}, 0x80);
    uint8_t frame[64];
    const int n = sim.Encode(m, frame, sizeof frame);
    SLinkMsg out{};
    EXPECT_FALSE(sim.Decode(frame, 6, out)) << "no block";
    EXPECT_FALSE(sim.Decode(frame, n - 1, out)) << "not whole blocks";
    frame[0] ^= 1;  // the check covers the salt
    EXPECT_FALSE(sim.Decode(frame, n, out));
}
