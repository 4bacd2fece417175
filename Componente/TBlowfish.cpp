#include "TBlowfish.h"

#include <cstring>

namespace kiv {

namespace {

#include "BlowfishTables.inc"

static_assert(sizeof(BlowfishInitS) == 4 * 256 * sizeof(uint32_t));

inline uint32_t LoadLE(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Byte casts rather than masks let the compiler index each box straight
// from a byte register, which shortens the chain from one round to the next.
inline uint32_t F(const uint32_t* s, uint32_t x)
{
    return ((s[x >> 24] + (s + 256)[uint8_t(x >> 16)]) ^ (s + 512)[uint8_t(x >> 8)]) + (s + 768)[uint8_t(x)];
}

// N blocks side by side: one block is a chain of dependent table loads, so
// independent blocks fill the waits. The key schedule has to go one block at
// a time (N = 1); bulk ECB goes four at a time. P is mixed in before F so
// that only one xor follows F on the chain.
template <int N>
inline __attribute__((always_inline)) void Encipher(const uint32_t* s, const uint32_t* p, uint32_t* L, uint32_t* R)
{
    uint32_t l[N], r[N];
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
        l[i] = L[i] ^ p[0];
        r[i] = R[i];
    }
#pragma GCC unroll 16
    for (int k = 1; k < 17; k += 2) {
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i)
            r[i] = (r[i] ^ p[k]) ^ F(s, l[i]);
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i)
            l[i] = (l[i] ^ p[k + 1]) ^ F(s, r[i]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
        L[i] = r[i] ^ p[17];
        R[i] = l[i];
    }
}

template <int N>
inline __attribute__((always_inline)) void Decipher(const uint32_t* s, const uint32_t* p, uint32_t* L, uint32_t* R)
{
    uint32_t l[N], r[N];
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
        l[i] = L[i] ^ p[17];
        r[i] = R[i];
    }
#pragma GCC unroll 16
    for (int k = 16; k > 0; k -= 2) {
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i)
            r[i] = (r[i] ^ p[k]) ^ F(s, l[i]);
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i)
            l[i] = (l[i] ^ p[k - 1]) ^ F(s, r[i]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
        L[i] = r[i] ^ p[0];
        R[i] = l[i];
    }
}

constexpr int Lanes = 4;

// ECB over whole blocks: four at a time, then the rest one by one.
template <bool Forward>
void Ecb(const uint32_t* s, const uint32_t* p, const uint8_t* source, uint8_t* target, int bytes)
{
    int i = 0;
    for (; i + 8 * Lanes <= bytes; i += 8 * Lanes) {
        uint32_t L[Lanes], R[Lanes];
        for (int j = 0; j < Lanes; ++j) {
            L[j] = LoadLE(source + i + 8 * j);
            R[j] = LoadLE(source + i + 8 * j + 4);
        }
        if constexpr (Forward)
            Encipher<Lanes>(s, p, L, R);
        else
            Decipher<Lanes>(s, p, L, R);
        for (int j = 0; j < Lanes; ++j) {
            StoreLE(target + i + 8 * j, L[j]);
            StoreLE(target + i + 8 * j + 4, R[j]);
        }
    }
    for (; i + 8 <= bytes; i += 8) {
        uint32_t L = LoadLE(source + i), R = LoadLE(source + i + 4);
        if constexpr (Forward)
            Encipher<1>(s, p, &L, &R);
        else
            Decipher<1>(s, p, &L, &R);
        StoreLE(target + i, L);
        StoreLE(target + i + 4, R);
    }
}

}  // namespace

TBlowfish::TBlowfish(const uint8_t* key, int count)
{
    std::memcpy(P, BlowfishInitP, sizeof P);
    std::memcpy(S, BlowfishInitS, sizeof S);

    if (count > 0) {
        int k = 0;
        for (uint32_t& sub : P) {
            uint32_t word = 0;
            for (int i = 0; i < 4; ++i) {
                word = word << 8 | key[k];
                if (++k == count)
                    k = 0;
            }
            sub ^= word;
        }
    }

    uint32_t L = 0, R = 0;
    for (int i = 0; i < 18; i += 2) {
        Encipher<1>(S, P, &L, &R);
        P[i] = L;
        P[i + 1] = R;
    }
    for (int i = 0; i < 4 * 256; i += 2) {
        Encipher<1>(S, P, &L, &R);
        S[i] = L;
        S[i + 1] = R;
    }
}

void TBlowfish::EncryptBlock(uint32_t& L, uint32_t& R) const { Encipher<1>(S, P, &L, &R); }

void TBlowfish::DecryptBlock(uint32_t& L, uint32_t& R) const { Decipher<1>(S, P, &L, &R); }

int TBlowfish::PaddedLength(int count) { return count <= 0 ? 0 : (count + 7) & ~7; }

int TBlowfish::Encrypt(const uint8_t* source, uint8_t* target, int count) const
{
    const int whole = count <= 0 ? 0 : count & ~7;
    Ecb<true>(S, P, source, target, whole);
    if (whole < count) {
        uint8_t last[8] = {};
        std::memcpy(last, source + whole, static_cast<size_t>(count - whole));
        Ecb<true>(S, P, last, target + whole, 8);
    }
    return PaddedLength(count);
}

void TBlowfish::Decrypt(const uint8_t* source, uint8_t* target, int count) const
{
    Ecb<false>(S, P, source, target, PaddedLength(count));
}

}  // namespace kiv
