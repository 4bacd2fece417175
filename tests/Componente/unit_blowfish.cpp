// TBlowfish against OpenSSL's Blowfish as an independent oracle. OpenSSL
// reads the halves of a block big-endian, ours little-endian, so the bytes
// are swapped within each half before and after its ECB call.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "TBlowfish.h"

namespace {

using kiv::TBlowfish;
using Bytes = std::vector<uint8_t>;

// The same seed gives the same bytes, so every run and any failure repeats exactly. Each byte is
// the low eight bits of one engine draw.
Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(gen());
    return out;
}

// Reverses the four bytes of each 32-bit half, turning TBlowfish's little-endian halves into
// OpenSSL's big-endian ones and back again. A tail shorter than four bytes is left as it is.
void SwapHalves(uint8_t* p, size_t n)
{
    for (size_t i = 0; i + 4 <= n; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

// Takes data by value, so the swaps and the in-place ECB calls change only the copy. Callers pass
// whole 8-byte blocks, since the loop steps by eight. Swapping back at the end lets the result
// compare byte for byte with TBlowfish output.
Bytes OpenSslEcb(const Bytes& key, Bytes data, int direction)
{
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
    SwapHalves(data.data(), data.size());
    for (size_t i = 0; i < data.size(); i += 8)
        BF_ecb_encrypt(data.data() + i, data.data() + i, &schedule, direction);
    SwapHalves(data.data(), data.size());
    return data;
}

// Key lengths that OpenSSL takes whole (1 to 72 bytes), the link's 56 among them.
class BlowfishVsOpenSsl : public ::testing::TestWithParam<size_t> {};

TEST_P(BlowfishVsOpenSsl, BlocksAndBuffersMatch)
{
    const size_t keyLength = GetParam();
    const Bytes key = RandomBytes(keyLength, 1000 + static_cast<uint32_t>(keyLength));
    const TBlowfish cipher(key.data(), static_cast<int>(key.size()));
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), key.data());

    std::mt19937 gen(static_cast<uint32_t>(keyLength));
    for (int i = 0; i < 200; ++i) {
        const uint32_t L0 = gen(), R0 = gen();
        uint32_t L = L0, R = R0;
        // Both block calls take the halves as 32-bit words, so they compare directly with no byte
        // swapping; only the buffer calls need SwapHalves.
        cipher.EncryptBlock(L, R);
        BF_LONG ref[2] = {L0, R0};
        BF_encrypt(ref, &schedule);
        ASSERT_EQ(L, ref[0]);
        ASSERT_EQ(R, ref[1]);
        cipher.DecryptBlock(L, R);
        EXPECT_EQ(L, L0);
        EXPECT_EQ(R, R0);
    }

    const Bytes plain = RandomBytes(1024, 7 * static_cast<uint32_t>(keyLength));
    Bytes ours(plain.size());
    // Encrypt returns the number of bytes written, here all 1024, a multiple of eight.
    EXPECT_EQ(cipher.Encrypt(plain.data(), ours.data(), static_cast<int>(plain.size())), 1024);
    EXPECT_EQ(ours, OpenSslEcb(key, plain, BF_ENCRYPT));

    Bytes back(plain.size());
    cipher.Decrypt(ours.data(), back.data(), static_cast<int>(ours.size()));
    EXPECT_EQ(back, plain);
    // Deciphering our ciphertext with OpenSSL checks the reverse direction against the reference
    // too, not only our own round trip.
    EXPECT_EQ(OpenSslEcb(key, ours, BF_DECRYPT), plain);
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, BlowfishVsOpenSsl, ::testing::Values(1, 4, 8, 16, 33, 56, 72));

// The first published vector (all-zero key and block, 4EF997456198DD78),
// written with little-endian halves.
TEST(Blowfish, ZeroKeyVectorInLittleEndianHalves)
{
    const uint8_t key[8] = {};
    const TBlowfish cipher(key, 8);
    uint8_t block[8] = {};
    cipher.Encrypt(block, block, 8);
    const uint8_t expected[8] = {0x45, 0x97, 0xF9, 0x4E, 0x78, 0xDD, 0x98, 0x61};
    EXPECT_EQ(0, std::memcmp(block, expected, 8));
}

TEST(Blowfish, KeyBytesAreTakenInACycle)
{
    const uint8_t shortKey[3] = {0x12, 0x9A, 0xF0};
    Bytes longKey;
    // A 72-byte repetition of the 3-byte key must give the same cipher, so the key schedule takes
    // key bytes in a cycle.
    for (int i = 0; i < 72; ++i)
        longKey.push_back(shortKey[i % 3]);
    const TBlowfish a(shortKey, 3);
    const TBlowfish b(longKey.data(), 72);
    const Bytes plain = RandomBytes(64, 5);
    Bytes x(64), y(64);
    a.Encrypt(plain.data(), x.data(), 64);
    b.Encrypt(plain.data(), y.data(), 64);
    EXPECT_EQ(x, y);
}

TEST(Blowfish, PaddedLength)
{
    // Counts round up to the next multiple of eight, the block size: 9 becomes 16 and 237 becomes
    // 240, while 0 stays 0.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {237, 240}, {240, 240}};
    for (auto [count, padded] : cases)
        EXPECT_EQ(TBlowfish::PaddedLength(count), padded) << count;
}

TEST(Blowfish, EncryptInPlaceZeroPadsTheLastBlock)
{
    const Bytes key = RandomBytes(56, 9);
    const TBlowfish cipher(key.data(), 56);

    uint8_t buf[8] = {1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE};  // last three are outside the 5 bytes
    // With a count of 5 the call still writes a whole block and returns 8. The three bytes past
    // the count are taken as zero, not as the EE bytes in the buffer.
    EXPECT_EQ(cipher.Encrypt(buf, buf, 5), 8);

    uint8_t padded[8] = {1, 2, 3, 4, 5, 0, 0, 0};
    uint8_t expected[8];
    cipher.Encrypt(padded, expected, 8);
    EXPECT_EQ(0, std::memcmp(buf, expected, 8));

    cipher.Decrypt(buf, buf, 8);
    EXPECT_EQ(0, std::memcmp(buf, padded, 8));
}

TEST(Blowfish, PartialBlockAfterWholeBlocks)
{
    const Bytes key = RandomBytes(16, 11);
    const TBlowfish cipher(key.data(), 16);
    Bytes plain = RandomBytes(21, 12);
    Bytes out(24, 0xCC);
    // 21 bytes make two whole blocks and five left over, so 24 bytes come out. They match OpenSSL
    // on the input zero-padded to 24.
    EXPECT_EQ(cipher.Encrypt(plain.data(), out.data(), 21), 24);
    plain.resize(24, 0);
    EXPECT_EQ(out, OpenSslEcb(key, plain, BF_ENCRYPT));
}

TEST(Blowfish, DecryptInPlace)
{
    const Bytes key = RandomBytes(56, 13);
    const TBlowfish cipher(key.data(), 56);
    const Bytes plain = RandomBytes(48, 14);
    Bytes buf = plain;
    cipher.Encrypt(buf.data(), buf.data(), 48);
    EXPECT_NE(buf, plain);
    cipher.Decrypt(buf.data(), buf.data(), 48);
    EXPECT_EQ(buf, plain);
}

}  // namespace
