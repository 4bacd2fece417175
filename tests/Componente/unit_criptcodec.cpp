/*
 * Tests TKivCriptCodec, which puts each SLinkMsg into a frame of 6 clear salt bytes followed by
 * Blowfish-enciphered blocks. The blocks hold Flags, Prot, a check byte, a reserved byte, Len, Cmd
 * and the data, zero-padded to whole 8-byte blocks. The cipher key is the codec key with the salt
 * written over bytes 49 to 54, so every salt gives its own cipher. CipherFor and Frame rebuild
 * that on their own, so tests can read real frames and forge ones the codec must refuse. In
 * datagram mode each Decode call takes one whole frame; in stream mode the codec buffers bytes and
 * hands out one frame per call, and Decode with a count of 0 drains the rest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "test_util.h"
#include "LinkSettings.h"
#include "TBlowfish.h"
#include "TKivCriptCodec.h"

namespace {

using kiv::TBlowfish;
using kiv::TCriptKey;
using kiv::TKivCriptCodec;
using Bytes = std::vector<uint8_t>;

// A key of the tests' own; the link's real key is read from the settings only
// by the round trip that checks the settings file.
TCriptKey TestKey()
{
    TCriptKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(0xA5 ^ (i * 29 + 3));
    return key;
}

// An injected clock and salt source: every draw gives 6 new, recognisable bytes.
struct TestEnv {
    // Ticks reads Now on every call, so a test moves the codec's clock by changing Now between
    // calls.
    uint32_t Now = 1000;
    int Draws = 0;

    TKivCriptCodec::TTicks Ticks()
    {
        return [this] { return Now; };
    }
    TKivCriptCodec::TRandom Random()
    {
        // Draw k fills byte i with k times 11 plus i (hex), so draw 1 gives 11 to 16 and
        // SaltOfDraw can predict any frame's salt.
        return [this](uint8_t* out, size_t n) {
            ++Draws;
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<uint8_t>(Draws * 0x11 + i);
        };
    }
    static Bytes SaltOfDraw(int draw)
    {
        Bytes salt(6);
        for (size_t i = 0; i < 6; ++i)
            salt[i] = static_cast<uint8_t>(draw * 0x11 + i);
        return salt;
    }
    // Both callbacks capture this, so a codec must not outlive its TestEnv. Building the codec
    // already takes one draw.
    TKivCriptCodec Codec(bool stream, const TCriptKey& key = TestKey()) { return TKivCriptCodec(key, stream, Ticks(), Random()); }
};

using kivtest::Msg;

Bytes Encode(TKivCriptCodec& codec, const SLinkMsg& m, int size = 693)
{
    Bytes buf(static_cast<size_t>(size));
    buf.resize(static_cast<size_t>(codec.Encode(m, buf.data(), size)));
    return buf;
}

TBlowfish CipherFor(const TCriptKey& key, const uint8_t* salt)
{
    TCriptKey salted = key;
    // The six salt bytes overwrite key bytes 49 to 54, and the first 56 bytes become the Blowfish
    // key.
    std::copy(salt, salt + 6, salted.begin() + 49);
    return TBlowfish(salted.data(), 56);
}

// The deciphered part of a frame (from offset 6).
Bytes Plain(const Bytes& frame, const TCriptKey& key = TestKey())
{
    Bytes plain(frame.begin() + 6, frame.end());
    // The salt travels in the clear as the first six frame bytes, so the cipher can be rebuilt
    // from the frame alone.
    CipherFor(key, frame.data()).Decrypt(plain.data(), plain.data(), static_cast<int>(plain.size()));
    return plain;
}

// A frame of salt and deciphered part as given, enciphered as the far end would.
Bytes Frame(const Bytes& salt, Bytes plain, const TCriptKey& key = TestKey())
{
    // Pads with zeros to whole blocks, as the encoder does, so any header or data can be forged.
    plain.resize(static_cast<size_t>(TBlowfish::PaddedLength(static_cast<int>(plain.size()))), 0);
    CipherFor(key, salt.data()).Encrypt(plain.data(), plain.data(), static_cast<int>(plain.size()));
    Bytes frame = salt;
    frame.insert(frame.end(), plain.begin(), plain.end());
    return frame;
}

uint8_t CheckByte(const Bytes& salt, uint8_t flags, uint8_t prot, uint8_t len, uint8_t cmd)
{
    // XOR of Flags, Prot, Len, Cmd and all six salt bytes, the value the codec checks in mode 2;
    // the order does not matter.
    uint8_t x = flags ^ prot ^ len ^ cmd;
    for (uint8_t b : salt)
        x ^= b;
    return x;
}

void ExpectMessage(const SLinkMsg& got, const SLinkMsg& want)
{
    EXPECT_EQ(got.Flags, want.Flags);
    EXPECT_EQ(got.Prot, want.Prot);
    EXPECT_EQ(got.Cmd, want.Cmd);
    ASSERT_EQ(got.Len, want.Len);
    // Only the first Len data bytes are compared, since the padding after them is not part of the
    // message.
    EXPECT_EQ(0, std::memcmp(got.Data, want.Data, want.Len));
}

bool DecodeBytes(TKivCriptCodec& codec, const Bytes& bytes, SLinkMsg& answer)
{
    return codec.Decode(bytes.data(), static_cast<int>(bytes.size()), answer);
}

TEST(CriptCodec, FrameLengthFollowsLen)
{
    // The length is 6 salt bytes plus 6 header bytes and Len, rounded up to blocks. Len 2 gives 8
    // and a 14-byte frame; Len 3 gives 9, padded to 16, for 22; Len 231 gives 237, padded to 240,
    // for 246.
    const std::pair<int, size_t> cases[] = {{0, 6 + 8}, {2, 6 + 8}, {3, 6 + 16}, {10, 6 + 16}, {11, 6 + 24}, {231, 6 + 240}};
    TestEnv env;
    auto codec = env.Codec(false);
    for (auto [len, frameLength] : cases)
        EXPECT_EQ(Encode(codec, Msg(0, 0, 0x40, Bytes(static_cast<size_t>(len), 0x77))).size(), frameLength) << "Len " << len;
}

TEST(CriptCodec, FrameLayout)
{
    TestEnv env;
    auto codec = env.Codec(false);
    // The codec drew its first salt when it was built, so the first frame carries draw 1.
    const Bytes salt = TestEnv::SaltOfDraw(1);
    const Bytes data = {0xDE, 0xAD, 0xBE};

    Bytes buf(693, 0xAA);
    const int n = codec.Encode(Msg(0x02, 0x85, 0x4C, data), buf.data(), 693);
    ASSERT_EQ(n, 6 + 16);
    EXPECT_TRUE(std::all_of(buf.begin() + n, buf.end(), [](uint8_t b) { return b == 0; }))
        << "the whole buffer is cleared first";
    const Bytes frame(buf.begin(), buf.begin() + n);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), salt);
    // After the two check inputs come the check byte, a reserved 0, Len and Cmd, then three data
    // bytes and seven zero bytes to fill two blocks.
    const Bytes expected = {0x02, 0x85, CheckByte(salt, 0x02, 0x85, 3, 0x4C), 0, 3, 0x4C, 0xDE, 0xAD, 0xBE, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Plain(frame), expected);

    // Outside mode 2 the check byte stays 0.
    const Bytes plain0 = Plain(Encode(codec, Msg(0x01, 0x85, 0x4C, data)));
    EXPECT_EQ(plain0[2], 0);
    EXPECT_EQ(plain0[3], 0);
}

TEST(CriptCodec, EncodeRefusesWhatDoesNotFit)
{
    TestEnv env;
    auto codec = env.Codec(false);
    Bytes buf(300);
    // Whatever the frame needs, the buffer must hold at least 49 bytes, and beyond that the whole
    // frame.
    const struct {
        int len;
        int size;
        int result;
    } cases[] = {
        {0, 48, 0},      // under the minimum buffer, even for a 14-byte frame
        {0, 49, 14},
        {231, 245, 0},   // one byte short of the frame
        {231, 246, 246},
        {232, 300, 0},   // more data than the record holds
    };
    for (const auto& c : cases) {
        SLinkMsg m = Msg(0, 0, 0x40);
        m.Len = static_cast<uint8_t>(c.len);
        EXPECT_EQ(codec.Encode(m, buf.data(), c.size), c.result) << "Len " << c.len << " size " << c.size;
    }
}

// The salt is renewed by the first frame sent 60 s or more after the last
// renewal, and the wait starts again from that frame.
TEST(CriptCodec, SaltRenewal)
{
    struct Step {
        uint32_t at;
        int draw;  // which draw of the salt source the frame carries
    };
    // Ticks are unsigned 32-bit, so elapsed time is taken modulo 2^32. From FFFFF000, tick 5 is
    // 4101 ticks later, and tick 60000 minus 1000 hex is exactly 60000 later, which renews. In the
    // idle case the renewal at 500000 restarts the wait, so 559999 keeps draw 2 and 560000 takes
    // draw 3.
    const struct {
        const char* name;
        uint32_t start;
        std::vector<Step> steps;
    } cases[] = {
        {"plain", 1000, {{1000, 1}, {60999, 1}, {61000, 2}, {61500, 2}, {120999, 2}, {121000, 3}}},
        {"idle long, renewed by the next frame", 1000, {{500000, 2}, {559999, 2}, {560000, 3}}},
        {"tick counter wraps", 0xFFFFF000u, {{0xFFFFFFFFu, 1}, {5, 1}, {60000 - 0x1000 - 1, 1}, {60000 - 0x1000, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        env.Now = c.start;
        auto codec = env.Codec(false);
        EXPECT_EQ(env.Draws, 1);
        for (const auto& step : c.steps) {
            env.Now = step.at;
            const Bytes frame = Encode(codec, Msg(0, 0, 0x40));
            EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), TestEnv::SaltOfDraw(step.draw)) << "at " << step.at;
        }
    }
}

TEST(CriptCodec, RoundTripEveryModeBetweenTwoEnds)
{
    TestEnv a, b;
    auto sender = a.Codec(false);
    auto receiver = b.Codec(false);
    std::mt19937 gen(77);
    for (uint8_t flags : {0x00, 0x01, 0x02, 0x03, 0x07, 0xFA}) {
        for (int len : {0, 1, 2, 7, 100, 231}) {
            Bytes data(static_cast<size_t>(len));
            for (auto& x : data)
                x = static_cast<uint8_t>(gen());
            const SLinkMsg m = Msg(flags, static_cast<uint8_t>(gen()), static_cast<uint8_t>(gen()), data);
            // The receiver's clock is set per message, so RxTime can be checked against the
            // decoding end's clock rather than the sender's.
            b.Now = 4242 + static_cast<uint32_t>(len);
            SLinkMsg answer{};
            ASSERT_TRUE(DecodeBytes(receiver, Encode(sender, m), answer)) << int(flags) << " " << len;
            ExpectMessage(answer, m);
            EXPECT_EQ(uint32_t{answer.RxTime}, b.Now);
        }
    }
}

TEST(CriptCodec, StreamAndDatagramSendTheSameBytes)
{
    TestEnv a, b;
    auto datagram = a.Codec(false);
    auto stream = b.Codec(true);
    const SLinkMsg m = Msg(2, 0x13, 0x40, {1, 2, 3, 4, 5});
    // Both TestEnvs start at the same tick and draw count, so both codecs use draw 1 as their salt
    // and must produce identical frames.
    EXPECT_EQ(Encode(datagram, m), Encode(stream, m));
}

// Mode 2: the check byte covers the salt, Flags, Prot, Len and Cmd, and
// nothing else.
TEST(CriptCodec, CheckByteCoverage)
{
    const Bytes salt = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36};
    const Bytes base = {0x02, 0x41, CheckByte(salt, 0x02, 0x41, 2, 0x50), 0x00, 2, 0x50, 0xC1, 0xC2};
    const struct {
        const char* name;
        int saltByte;   // -1: none
        int plainByte;  // -1: none
        bool accepted;
    } cases[] = {
        {"unchanged", -1, -1, true},
        {"salt 0", 0, -1, false},
        {"salt 3", 3, -1, false},
        {"salt 5", 5, -1, false},
        {"Flags (mode kept)", -1, 0, false},
        {"Prot", -1, 1, false},
        {"check byte", -1, 2, false},
        {"Len", -1, 4, false},
        {"Cmd", -1, 5, false},
        {"byte 9 (unchecked in mode 2)", -1, 3, true},
        {"data byte 0", -1, 6, true},
        {"data byte 1", -1, 7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes s = salt, p = base;
        if (c.saltByte >= 0)
            s[static_cast<size_t>(c.saltByte)] ^= 0x40;
        // Len is set to 1 rather than flipped. Flipping 2 to 10 would put Len past the one block
        // and the frame would be refused for its length, not its check byte.
        if (c.plainByte == 4)
            p[4] = 1;  // a Len that still fits
        else if (c.plainByte >= 0)
            p[static_cast<size_t>(c.plainByte)] ^= 0x08;  // keeps mode 2 for Flags
        TestEnv env;
        auto codec = env.Codec(false);
        SLinkMsg answer{};
        EXPECT_EQ(DecodeBytes(codec, Frame(s, p), answer), c.accepted);
    }
}

// Outside mode 2 the check byte and byte 9 must both be 0.
TEST(CriptCodec, ReservedBytesOutsideModeTwo)
{
    const Bytes salt = {9, 8, 7, 6, 5, 4};
    for (uint8_t flags : {0x00, 0x01, 0x03, 0x04, 0x07, 0x18}) {
        const struct {
            uint8_t byte8, byte9;
            bool accepted;
        } cases[] = {{0, 0, true}, {0, 1, false}, {0x80, 0, false}, {1, 1, false}};
        for (const auto& c : cases) {
            TestEnv env;
            auto codec = env.Codec(false);
            SLinkMsg answer{};
            EXPECT_EQ(DecodeBytes(codec, Frame(salt, {flags, 0x00, c.byte8, c.byte9, 1, 0x40, 0x99}), answer), c.accepted)
                << "Flags " << int(flags) << " bytes " << int(c.byte8) << " " << int(c.byte9);
        }
    }
}

TEST(CriptCodec, DatagramSizesAndLength)
{
    const Bytes salt = {1, 1, 2, 3, 5, 8};
    const Bytes len2 = Frame(salt, {0, 0, 0, 0, 2, 0x40, 0xAA, 0xBB});                   // 14 bytes
    const Bytes len2Long = Frame(salt, {0, 0, 0, 0, 2, 0x40, 0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0});  // 22 bytes
    // Six header bytes plus Len 3 need 9 bytes, more than the single block holds.
    const Bytes len3Short = Frame(salt, {0, 0, 0, 0, 3, 0x40, 0xAA, 0xBB});               // Len beyond the datagram
    Bytes len232(6 + 240);
    {
        Bytes p(240, 0);
        // 240 bytes fill the datagram, so only the Len beyond the record's capacity can refuse it.
        p[4] = 232;
        len232 = Frame(salt, p);
    }
    const struct {
        const char* name;
        Bytes datagram;
        bool accepted;
    } cases[] = {
        {"Len 2 in one block", len2, true},
        {"Len 2 with a spare block", len2Long, true},
        {"salt only (6 bytes)", Bytes(len2.begin(), len2.begin() + 6), false},
        {"part block (13 bytes)", Bytes(len2.begin(), len2.begin() + 13), false},
        {"one byte over (15 bytes)", [&] { Bytes d = len2; d.push_back(0); return d; }(), false},
        {"shorter than a salt", Bytes(len2.begin(), len2.begin() + 3), false},
        {"Len 3 in one block", len3Short, false},
        {"Len 232", len232, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        auto codec = env.Codec(false);
        env.Now = 777;
        SLinkMsg answer{};
        EXPECT_EQ(DecodeBytes(codec, c.datagram, answer), c.accepted);
        EXPECT_EQ(uint32_t{answer.RxTime}, 777u) << "receive time is taken for every datagram";
    }
}

TEST(CriptCodec, DatagramCountZeroHandsOutNothing)
{
    TestEnv env;
    auto codec = env.Codec(false);
    SLinkMsg answer{};
    // In datagram mode a count of 0 carries no frame and nothing is buffered to drain.
    EXPECT_FALSE(codec.Decode(nullptr, 0, answer));
}

TEST(CriptCodec, KeyFromTheSettingsFileRoundTrips)
{
    const auto key = kiv::LoadCriptKey(KIV_DATA_DIR);
    ASSERT_TRUE(key.has_value());
    // The sender works in datagram mode and the receiver in stream mode, since both modes write
    // the same frames.
    TKivCriptCodec sender(*key, false);
    TKivCriptCodec receiver(*key, true);
    const SLinkMsg m = Msg(2, 0x05, 0x21, {0x10, 0x20, 0x30});
    SLinkMsg answer{};
    ASSERT_TRUE(DecodeBytes(receiver, Encode(sender, m), answer));
    ExpectMessage(answer, m);

    // A frame under another key does not pass.
    TestEnv env;
    auto stranger = env.Codec(false);
    TKivCriptCodec other(*key, false);
    EXPECT_FALSE(DecodeBytes(other, Encode(stranger, Msg(2, 0x05, 0x21)), answer));
}

// --- TCP: frames reassembled from the stream ---

struct StreamFixture {
    TestEnv Env;
    std::vector<SLinkMsg> Sent;
    Bytes Wire;

    void Add(const SLinkMsg& m)
    {
        // Each new sender takes a new draw, so consecutive frames on the wire carry different
        // salts, and the stream decoder must read each frame's own salt.
        auto sender = Env.Codec(false);
        Sent.push_back(m);
        const Bytes frame = Encode(sender, m);
        Wire.insert(Wire.end(), frame.begin(), frame.end());
    }
    void AddRaw(const Bytes& frame) { Wire.insert(Wire.end(), frame.begin(), frame.end()); }

    // Delivers the wire in pieces of the given sizes (the last repeated),
    // draining after each read as the link engine does.
    static std::vector<SLinkMsg> Deliver(TKivCriptCodec& codec, const Bytes& wire, const std::function<size_t()>& piece)
    {
        std::vector<SLinkMsg> got;
        SLinkMsg answer{};
        size_t at = 0;
        while (at < wire.size()) {
            const size_t n = std::min(wire.size() - at, piece());
            bool ok = codec.Decode(wire.data() + at, static_cast<int>(n), answer);
            at += n;
            // Several frames can complete in one read, so the codec is drained with count 0 until
            // it reports nothing.
            while (ok) {
                got.push_back(answer);
                ok = codec.Decode(nullptr, 0, answer);
            }
        }
        return got;
    }
};

StreamFixture ThreeFrames()
{
    StreamFixture f;
    f.Add(Msg(2, 0x01, 0x40));
    f.Add(Msg(0, 0x00, 0x41, Bytes(20, 0x03)));
    // With the frame lengths 14, 38 and 166 bytes, the read sizes below fall both inside and
    // across frame boundaries.
    f.Add(Msg(1, 0x10, 0x42, Bytes(150, 0x5A)));
    return f;
}

TEST(CriptCodecStream, ReassemblesHoweverTheReadsFall)
{
    std::mt19937 gen(99);
    // Len sits in the first enciphered block, so the stream codec needs 14 bytes, salt plus one
    // block, before it knows a frame's length. Reads of 13 stop one byte short of that, and reads
    // of 14 end right at it.
    const struct {
        const char* name;
        std::function<size_t()> piece;
    } cases[] = {
        {"all in one read", [] { return size_t{100000}; }},
        {"one byte at a time", [] { return size_t{1}; }},
        {"13 bytes, before Len can be read", [] { return size_t{13}; }},
        {"14 bytes, just the first block", [] { return size_t{14}; }},
        {"random pieces", [&] { return size_t{1} + gen() % 60; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamFixture f = ThreeFrames();
        auto codec = f.Env.Codec(true);
        const auto got = StreamFixture::Deliver(codec, f.Wire, c.piece);
        ASSERT_EQ(got.size(), f.Sent.size());
        for (size_t i = 0; i < got.size(); ++i)
            ExpectMessage(got[i], f.Sent[i]);
        EXPECT_EQ(codec.Buffered(), 0);
    }
}

TEST(CriptCodecStream, TwoFramesInOneReadAreDrainedWithCountZero)
{
    StreamFixture f;
    f.Add(Msg(0, 0, 0x40));
    f.Add(Msg(0, 0, 0x41, {1, 2}));
    auto codec = f.Env.Codec(true);
    SLinkMsg answer{};
    f.Env.Now = 5000;
    ASSERT_TRUE(DecodeBytes(codec, f.Wire, answer));
    ExpectMessage(answer, f.Sent[0]);
    f.Env.Now = 5001;
    // The second frame's RxTime is the clock at the draining call, not at the read that brought
    // its bytes.
    ASSERT_TRUE(codec.Decode(nullptr, 0, answer));
    ExpectMessage(answer, f.Sent[1]);
    EXPECT_EQ(uint32_t{answer.RxTime}, 5001u);
    EXPECT_FALSE(codec.Decode(nullptr, 0, answer));
}

TEST(CriptCodecStream, InvalidFramesAreDroppedAndTheNextIsRead)
{
    const Bytes salt = {7, 7, 7, 7, 7, 7};
    // The check byte should be 43: the six 07 salt bytes cancel to 0, leaving Flags 02 XOR Len 01
    // XOR Cmd 40.
    Bytes badCheck = Frame(salt, {0x02, 0, 0x00 /* wrong */, 0, 1, 0x40, 0x11});
    Bytes len250(6 + 256, 0);
    {
        Bytes p(256, 0x33);
        p[0] = 0;
        p[4] = 250;  // too long for the record; its extent is still known
        len250 = Frame(salt, p);
    }
    // FrameLength(250) is 6 plus 256, so even a Len the record cannot hold tells the stream codec
    // how many bytes to skip to the next frame.
    ASSERT_EQ(len250.size(), size_t(TKivCriptCodec::FrameLength(250)));

    StreamFixture f;
    f.Add(Msg(0, 0, 0x40));
    f.AddRaw(badCheck);
    f.AddRaw(len250);
    f.Add(Msg(2, 3, 0x41, {9}));
    // The same wire goes in as one read, one byte at a time and in 50-byte reads.
    for (size_t piece : {size_t{100000}, size_t{1}, size_t{50}}) {
        SCOPED_TRACE(piece);
        auto codec = f.Env.Codec(true);
        const auto got = StreamFixture::Deliver(codec, f.Wire, [&] { return piece; });
        ASSERT_EQ(got.size(), 2u);
        ExpectMessage(got[0], f.Sent[0]);
        ExpectMessage(got[1], f.Sent[1]);
    }
}

TEST(CriptCodecStream, ResetForgetsBufferedBytes)
{
    StreamFixture f;
    f.Add(Msg(0, 0, 0x40, Bytes(30, 1)));
    f.Add(Msg(0, 0, 0x41));
    auto codec = f.Env.Codec(true);
    SLinkMsg answer{};
    EXPECT_FALSE(codec.Decode(f.Wire.data(), 20, answer));  // part of the first frame
    EXPECT_EQ(codec.Buffered(), 20);
    codec.Reset();
    EXPECT_EQ(codec.Buffered(), 0);
    // The second frame has Len 0, so it is the last 14 bytes of the wire. The first, with Len 30,
    // takes 6 plus 40 bytes, so the 20 bytes fed were only part of it.
    const Bytes second(f.Wire.end() - 14, f.Wire.end());
    ASSERT_TRUE(DecodeBytes(codec, second, answer));
    ExpectMessage(answer, f.Sent[1]);
}

// A caller that reads on without draining loses the oldest frames, never
// the frame boundaries.
TEST(CriptCodecStream, OverfedBufferDropsWholeOldFrames)
{
    StreamFixture f;
    // Each frame with 200 data bytes is 6 plus 208, so 214 bytes and 4280 in all, fed in 693-byte
    // reads with no draining between them.
    for (int i = 0; i < 20; ++i)
        f.Add(Msg(0, 0, static_cast<uint8_t>(0x80 + i), Bytes(200, static_cast<uint8_t>(i))));
    auto codec = f.Env.Codec(true);
    SLinkMsg answer{};
    for (size_t at = 0; at < f.Wire.size(); at += 693)
        codec.Decode(f.Wire.data() + at, static_cast<int>(std::min<size_t>(693, f.Wire.size() - at)), answer);
    EXPECT_LE(codec.Buffered(), TKivCriptCodec::StreamCapacity);

    std::vector<SLinkMsg> got;
    while (codec.Decode(nullptr, 0, answer))
        got.push_back(answer);
    ASSERT_GE(got.size(), 2u);
    ASSERT_LT(got.size(), f.Sent.size());
    // The first frame left shows where the kept run starts; the rest must follow it in order, with
    // none skipped, up to the last frame sent.
    const size_t first = got.front().Cmd - 0x80u;
    for (size_t i = 0; i < got.size(); ++i)
        ExpectMessage(got[i], f.Sent[first + i]);
    EXPECT_EQ(got.back().Cmd, 0x80 + 19);
}

}  // namespace
