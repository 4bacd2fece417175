/*
 * Tests TKivComCodec's framing in both directions. Encode turns an SLinkMsg into a frame with a 03
 * 02 lead-in, then an FF-and-Prot header in modes 1 and 2, a length byte counting Cmd and data,
 * Cmd, the data, a check byte and a closing 03. Any 02, 03 or 10 in the length, Prot, Cmd or data
 * goes out behind a 10; the check byte does not. Decode is a byte-driven state machine kept across
 * calls, so a frame may arrive in any number of chunks. It returns true on the call that completes
 * a frame and fills the whole record. Fixed frames, a table of malformed inputs and random round
 * trips each start from a fresh codec, which must end idle.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "LinkLog.h"
#include "TKivComCodec.h"

namespace {

using kiv::TKivComCodec;
using Bytes = std::vector<uint8_t>;

using kivtest::Msg;

// What the decoder gives back for a message: Prot only with the extended
// header, Flags 1 for it and 0 otherwise, everything else zero.
SLinkMsg Decoded(const SLinkMsg& sent)
{
    // The mode is the low three bits of Flags, and only modes 1 and 2 put Prot on the wire. So the
    // decoder reports only Flags 1 for an extended header and never gives back the sender's other
    // Flags bits.
    const int mode = sent.Flags & 7;
    const bool extended = mode == 1 || mode == 2;
    // Building from Msg keeps every other byte of the record zero, and ExpectSameRecord then
    // demands the same of the decoder.
    SLinkMsg m = Msg(extended ? 1 : 0, extended ? sent.Prot : 0, sent.Cmd);
    m.Len = sent.Len;
    std::memcpy(m.Data, sent.Data, sent.Len);
    return m;
}

Bytes EncodeAll(TKivComCodec& codec, const SLinkMsg& m, int size = 693)
{
    Bytes buf(static_cast<size_t>(size));
    // Encode returns the frame length, or 0 when the frame does not fit, which leaves the vector
    // empty.
    const int n = codec.Encode(m, buf.data(), size);
    buf.resize(static_cast<size_t>(n));
    return buf;
}

// Feeds bytes one at a time and collects every frame completed.
std::vector<SLinkMsg> DecodeByteAtATime(TKivComCodec& codec, const Bytes& bytes)
{
    std::vector<SLinkMsg> frames;
    SLinkMsg answer{};
    // Each call gets a single byte, so a frame completes on exactly one call, and that record is
    // copied out before the next byte can overwrite it.
    for (uint8_t b : bytes)
        if (codec.Decode(&b, 1, answer))
            frames.push_back(answer);
    return frames;
}

void ExpectSameRecord(const SLinkMsg& got, const SLinkMsg& want)
{
    EXPECT_EQ(got.Cmd, want.Cmd);
    EXPECT_EQ(got.Prot, want.Prot);
    EXPECT_EQ(got.Flags, want.Flags);
    ASSERT_EQ(got.Len, want.Len);
    // Comparing the whole record also covers the bytes beyond Len and any other fields, which the
    // decoder must overwrite. ExampleFramesBothWays prefills the record with 5A, so leftovers
    // would show here.
    EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got)) << "records differ outside the main fields";
}

struct Example {
    const char* name;
    SLinkMsg message;
    Bytes wire;
};

const Example Examples[] = {
    {"mode2_prot80_cmd40", Msg(2, 0x80, 0x40), {0x03, 0x02, 0xFF, 0x80, 0x01, 0x40, 0x3E, 0x03}},
    {"mode0_cmd40", Msg(0, 0x00, 0x40), {0x03, 0x02, 0x01, 0x40, 0xBD, 0x03}},
    {"mode0_cmd22_data03", Msg(0, 0x00, 0x22, {0x03}), {0x03, 0x02, 0x10, 0x02, 0x22, 0x10, 0x03, 0xB7, 0x03}},
};

TEST(ComCodec, ExampleFramesBothWays)
{
    for (const auto& ex : Examples) {
        SCOPED_TRACE(ex.name);
        TKivComCodec codec;
        EXPECT_EQ(EncodeAll(codec, ex.message), ex.wire);

        SLinkMsg answer;
        std::memset(&answer, 0x5A, sizeof answer);
        ASSERT_TRUE(codec.Decode(ex.wire.data(), static_cast<int>(ex.wire.size()), answer));
        ExpectSameRecord(answer, Decoded(ex.message));
    }
}

TEST(ComCodec, ByteAtATimeEqualsWhole)
{
    for (const auto& ex : Examples) {
        SCOPED_TRACE(ex.name);
        TKivComCodec codec;
        const auto frames = DecodeByteAtATime(codec, ex.wire);
        ASSERT_EQ(frames.size(), 1u);
        ExpectSameRecord(frames[0], Decoded(ex.message));
    }
}

TEST(ComCodec, EncodeLogsProtAndFlags)
{
    // The process id in the name keeps parallel runs of the test binary from writing one log file.
    const std::string path = ::testing::TempDir() + "comcodec_encode_" + std::to_string(getpid()) + ".log";
    kiv::StartLog(path.c_str(), 15);
    TKivComCodec codec;
    EncodeAll(codec, Msg(0x0A, 0x8C, 0x40));
    kiv::StopLog();
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("TKivComCodec::Encode Prot: 8C Flags: 0A"), std::string::npos) << text.str();
}

TEST(ComCodec, EncodeFailsWhenTheFrameDoesNotFit)
{
    TKivComCodec codec;
    const SLinkMsg m = Msg(2, 0x03, 0x10, {0x02, 0x03, 0x10, 0x55});
    const Bytes full = EncodeAll(codec, m);
    ASSERT_FALSE(full.empty());
    // Every buffer size short of the frame, down to 0, makes Encode return 0. Only a buffer of the
    // exact length succeeds, and it gives the same bytes as the large buffer.
    for (int size = 0; size < static_cast<int>(full.size()); ++size) {
        Bytes buf(full.size(), 0);
        EXPECT_EQ(codec.Encode(m, buf.data(), size), 0) << "size " << size;
    }
    Bytes exact(full.size());
    EXPECT_EQ(codec.Encode(m, exact.data(), static_cast<int>(exact.size())), static_cast<int>(full.size()));
    EXPECT_EQ(exact, full);

    // The record holds 231 data bytes; a larger Len has nothing to send.
    SLinkMsg tooLong = Msg(0, 0, 0x40);
    tooLong.Len = 232;
    Bytes big(693);
    EXPECT_EQ(codec.Encode(tooLong, big.data(), 693), 0);
}

TEST(ComCodec, LongestBodyIsAcceptedOneMoreIsRefused)
{
    TKivComCodec codec;
    SLinkMsg answer{};
    // 230 data bytes give a length byte of 231, the largest the decoder takes; every one of these
    // 10 bytes goes out doubled.
    const SLinkMsg longest = Msg(0, 0, 0x33, Bytes(230, 0x10));
    Bytes wire = EncodeAll(codec, longest);
    ASSERT_TRUE(codec.Decode(wire.data(), static_cast<int>(wire.size()), answer));
    ExpectSameRecord(answer, Decoded(longest));

    // 231 data bytes make a length byte of 232, which the other side refuses.
    wire = EncodeAll(codec, Msg(0, 0, 0x33, Bytes(231, 0x44)));
    ASSERT_EQ(wire[2], 232);
    EXPECT_FALSE(codec.Decode(wire.data(), static_cast<int>(wire.size()), answer));
    EXPECT_EQ(codec.DecoderState(), TKivComCodec::stIdle);  // left error state on the final 03
}

TEST(ComCodec, AcknowledgementFrameHasLengthZeroAndIsRefused)
{
    TKivComCodec codec;
    const Bytes wire = EncodeAll(codec, Msg(2, 0x13, 0x40));
    // With Prot 13 in mode 2 the encoder writes a length of 0 and no Cmd byte. The decoder refuses
    // length 0, as the table below also shows, so this frame never fills a record.
    EXPECT_EQ(wire, (Bytes{0x03, 0x02, 0xFF, 0x13, 0x00, 0xEC, 0x03}));
    SLinkMsg answer{};
    EXPECT_FALSE(codec.Decode(wire.data(), static_cast<int>(wire.size()), answer));
}

struct DecodeCase {
    const char* name;
    Bytes input;
    std::vector<SLinkMsg> frames;  // every frame that comes out, in order
};

// Each input is fed one byte at a time, and after a bad frame the decoder must find the next
// lead-in so the frame after it still comes out. In the escaped-03 row, length E8 starts the error
// state and 10 03 counts as data. So the 03 that ends the 40 frame ends the error, and only the 41
// frame is decoded.
const DecodeCase DecodeCases[] = {
    {"changed data byte fails the sum, next frame is decoded",
     {0x03, 0x02, 0x10, 0x02, 0x22, 0x04, 0xB7, 0x03, /**/ 0x03, 0x02, 0x01, 0x40, 0xBD, 0x03},
     {Decoded(Msg(0, 0, 0x40))}},
    {"body byte 10 arrives as 10 10 and is stored once",
     {0x03, 0x02, 0x02, 0x22, 0x10, 0x10, 0xBA, 0x03},
     {Decoded(Msg(0, 0, 0x22, {0x10}))}},
    {"check byte 10 is the check byte, not a stuffing byte",
     {0x03, 0x02, 0x01, 0xED, 0x10, 0x03},
     {Decoded(Msg(0, 0, 0xED))}},
    {"length 232 waits for an unescaped 03; the escaped one does not count",
     {0x03, 0x02, 0xE8, 0x10, 0x03, 0x02, 0x01, 0x40, 0xBD, 0x03, /**/ 0x03, 0x02, 0x01, 0x41, 0xBC, 0x03},
     {Decoded(Msg(0, 0, 0x41))}},
    {"error state: 10 10 is one escaped byte, the 03 after it ends the error",
     {0x03, 0x02, 0xE8, 0x10, 0x10, 0x03, 0x02, 0x01, 0x40, 0xBD, 0x03},
     {Decoded(Msg(0, 0, 0x40))}},
    {"length 0 after the start byte is an error",
     {0x03, 0x02, 0x00, 0x03, /**/ 0x03, 0x02, 0x01, 0x40, 0xBD, 0x03},
     {Decoded(Msg(0, 0, 0x40))}},
    {"length 0 after the protocol byte is an error",
     {0x03, 0x02, 0xFF, 0x80, 0x00, 0x7F, 0x03, /**/ 0x03, 0x02, 0x01, 0x40, 0xBD, 0x03},
     {Decoded(Msg(0, 0, 0x40))}},
    {"a byte other than 03 after the check drops the frame; it is read as idle",
     {0x03, 0x02, 0x01, 0x40, 0xBD, 0x04, /**/ 0x02, 0x01, 0x41, 0xBC, 0x03},
     {Decoded(Msg(0, 0, 0x41))}},
    {"noise before the lead-in is skipped",
     {0xFF, 0x10, 0x00, 0x40, 0x03, 0x02, 0x01, 0x40, 0xBD, 0x03},
     {Decoded(Msg(0, 0, 0x40))}},
    {"stuffed protocol byte in the extended header",
     {0x03, 0x02, 0xFF, 0x10, 0x03, 0x01, 0x40, 0xAB, 0x03},
     {Decoded(Msg(1, 0x03, 0x40))}},
    {"start byte inside a body is data",
     {0x03, 0x02, 0x01, 0x10, 0x02, 0xEB, 0x03},
     {Decoded(Msg(0, 0, 0x02))}},
    {"frames back to back each decode",
     {0x03, 0x02, 0x01, 0x40, 0xBD, 0x03, 0x03, 0x02, 0xFF, 0x80, 0x01, 0x40, 0x3E, 0x03},
     {Decoded(Msg(0, 0, 0x40)), Decoded(Msg(2, 0x80, 0x40))}},
};

TEST(ComCodec, DecoderStateTable)
{
    for (const auto& c : DecodeCases) {
        SCOPED_TRACE(c.name);
        TKivComCodec codec;
        const auto frames = DecodeByteAtATime(codec, c.input);
        ASSERT_EQ(frames.size(), c.frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            ExpectSameRecord(frames[i], c.frames[i]);
        EXPECT_EQ(codec.DecoderState(), TKivComCodec::stIdle);
    }
}

TEST(ComCodec, TwoFramesInOneChunkLoseTheSecond)
{
    TKivComCodec codec;
    const Bytes chunk = {0x03, 0x02, 0x01, 0x40, 0xBD, 0x03, 0x03, 0x02, 0x01, 0x41, 0xBC, 0x03};
    SLinkMsg answer{};
    // Decode stops at the first frame completed in a chunk and does not keep the bytes after it,
    // so the 41 frame never comes out.
    ASSERT_TRUE(codec.Decode(chunk.data(), static_cast<int>(chunk.size()), answer));
    EXPECT_EQ(answer.Cmd, 0x40);
    EXPECT_FALSE(codec.Decode(nullptr, 0, answer));
    EXPECT_EQ(answer.Cmd, 0x40);  // count 0 leaves the record alone

    const Bytes next = {0x03, 0x02, 0x01, 0x42, 0xBB, 0x03};
    ASSERT_TRUE(codec.Decode(next.data(), static_cast<int>(next.size()), answer));
    EXPECT_EQ(answer.Cmd, 0x42);
}

TEST(ComCodec, ResetForgetsAPartFrame)
{
    const Bytes part = {0x03, 0x02, 0x05, 0x40};
    const Bytes frame = {0x03, 0x02, 0x01, 0x40, 0xBD, 0x03};
    SLinkMsg answer{};

    TKivComCodec kept;
    kept.Decode(part.data(), static_cast<int>(part.size()), answer);
    // Without Reset, the length 05 of the part frame keeps the decoder reading the next frame's
    // bytes as its continuation, and no frame completes.
    EXPECT_FALSE(kept.Decode(frame.data(), static_cast<int>(frame.size()), answer));

    TKivComCodec reset;
    reset.Decode(part.data(), static_cast<int>(part.size()), answer);
    reset.Reset();
    EXPECT_TRUE(reset.Decode(frame.data(), static_cast<int>(frame.size()), answer));
}

// Round trips of random messages in every mode, with the control bytes
// over-represented, delivered whole, one byte at a time and in random pieces.
TEST(ComCodec, RandomMessagesRoundTripHoweverSplit)
{
    std::mt19937 gen(20240611);
    const uint8_t interesting[] = {0x02, 0x03, 0x10, 0xFF, 0x00};
    // One byte in three is drawn from 02, 03, 10, FF and 00, so stuffing and the extended-header
    // marker turn up often.
    auto byte = [&] { return gen() % 3 == 0 ? interesting[gen() % 5] : static_cast<uint8_t>(gen()); };
    TKivComCodec encoder;
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 230, since 231 data bytes would make a length byte of 232, which
        // the decoder refuses.
        Bytes data(gen() % 231);
        for (auto& b : data)
            b = byte();
        // Random Flags cover every mode, including high bits that Decoded drops.
        const uint8_t flags = static_cast<uint8_t>(gen());
        // Clearing bit 10 rules out Prot 13, whose mode-2 frames are sent with length 0 and
        // refused.
        const uint8_t prot = static_cast<uint8_t>(byte() & ~0x10);
        const SLinkMsg m = Msg(flags, prot, byte(), data);
        const Bytes wire = EncodeAll(encoder, m);
        SCOPED_TRACE(i);

        TKivComCodec whole;
        SLinkMsg answer{};
        ASSERT_TRUE(whole.Decode(wire.data(), static_cast<int>(wire.size()), answer));
        ExpectSameRecord(answer, Decoded(m));

        TKivComCodec single;
        const auto frames = DecodeByteAtATime(single, wire);
        ASSERT_EQ(frames.size(), 1u);
        ExpectSameRecord(frames[0], Decoded(m));

        TKivComCodec pieces;
        size_t at = 0;
        bool done = false;
        while (at < wire.size()) {
            // Pieces are 1 to 40 bytes long, cut short at the end of the wire.
            const size_t n = std::min(wire.size() - at, size_t{1} + gen() % 40);
            const bool got = pieces.Decode(wire.data() + at, static_cast<int>(n), answer);
            at += n;
            // A frame must be reported exactly on the call that holds its last byte, never earlier
            // and never missed.
            ASSERT_EQ(got, at == wire.size());
            done = got;
        }
        ASSERT_TRUE(done);
        ExpectSameRecord(answer, Decoded(m));
    }
}

}  // namespace
