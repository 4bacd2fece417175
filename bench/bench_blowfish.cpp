// Our Blowfish against OpenSSL's in the same run: key schedule (run for
// every enciphered frame) and bulk ECB.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "TBlowfish.h"

namespace {

// A whole number of 8-byte Blowfish blocks (4096 / 8 = 512), so the OpenSSL loop that steps by 8
// covers the buffer exactly.
constexpr int BulkBytes = 4096;

// 56 bytes, each i*37+11 kept to its low 8 bits (byte 7: 270 becomes 14), so both implementations
// get the same key in every run.
std::array<uint8_t, 56> BenchKey()
{
    std::array<uint8_t, 56> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 37 + 11);
    return key;
}

std::vector<uint8_t> BenchData()
{
    std::vector<uint8_t> data(BulkBytes);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    return data;
}

void BM_BlowfishKeySchedule_Ours(benchmark::State& state)
{
    const auto key = BenchKey();
    // A new cipher is built each pass, so only the key schedule is timed; DoNotOptimize and
    // ClobberMemory stop the compiler from dropping the unused object.
    for (auto _ : state) {
        kiv::TBlowfish cipher(key.data(), static_cast<int>(key.size()));
        benchmark::DoNotOptimize(&cipher);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlowfishKeySchedule_Ours);

void BM_BlowfishKeySchedule_OpenSSL(benchmark::State& state)
{
    const auto key = BenchKey();
    BF_KEY schedule;
    for (auto _ : state) {
        BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
        benchmark::DoNotOptimize(&schedule);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlowfishKeySchedule_OpenSSL);

void BM_BlowfishEcb4K_Ours(benchmark::State& state)
{
    const auto key = BenchKey();
    const kiv::TBlowfish cipher(key.data(), static_cast<int>(key.size()));
    auto data = BenchData();
    for (auto _ : state) {
        // Enciphers in place, so each pass works on the previous pass's output, which changes the
        // bytes but not the amount of work.
        cipher.Encrypt(data.data(), data.data(), BulkBytes);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * BulkBytes);
}
BENCHMARK(BM_BlowfishEcb4K_Ours);

void BM_BlowfishEcb4K_OpenSSL(benchmark::State& state)
{
    const auto key = BenchKey();
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
    auto data = BenchData();
    for (auto _ : state) {
        // OpenSSL's ECB call takes one 8-byte block, so the 4096 bytes are walked block by block.
        for (int i = 0; i < BulkBytes; i += 8)
            BF_ecb_encrypt(data.data() + i, data.data() + i, &schedule, BF_ENCRYPT);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * BulkBytes);
}
BENCHMARK(BM_BlowfishEcb4K_OpenSSL);

}  // namespace
