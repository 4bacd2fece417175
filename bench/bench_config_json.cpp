// Configurations as text: export and import of a full configuration (200
// devices, 256 outputs of 16 signals), each against the JSON library's own
// parse of the same text, the floor any reader of it pays.
#include "ConfigJson.h"
#include "TBoardsInfoFile.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Fills every device and relay slot: board types cycle 1 to 8, every third device name is empty,
// relay k sits on board k % 200 with k % 8 in bits 0-2 of RelayBits and k / 8 % 4 in bits 4-5 (k =
// 13 gives 0x15), and signals alternate between an alarm kind for odd s and an inputs kind with
// 0x00F0 in its fourth field for even s.
std::unique_ptr<kiv::TNetConfig> FullConfig()
{
    using namespace kiv;
    auto cfg = std::make_unique<TNetConfig>();
    SetDefaults(*cfg);
    std::memset(cfg->Password, 0, sizeof cfg->Password);
    cfg->NumOfDevices = MaxDevices;
    for (int i = 0; i < MaxDevices; ++i) {
        TDeviceEntry& d = cfg->Devices[i];
        d.BoardType = static_cast<uint8_t>(1 + i % 8);
        d.SerialNumber = {static_cast<uint32_t>(0x100 + i), 0, 1};
        SetFixedText(d.Name, sizeof d.Name, i % 3 ? "Board" : "", 10);
    }
    for (int k = 0; k < MaxRelays; ++k) {
        TRelayEntry& r = cfg->Relays[k];
        r.Board = static_cast<uint8_t>(k % 200);
        r.RelayBits = static_cast<uint16_t>(k % 8 | (k / 8 % 4) << 4);
        SetFixedText(r.Name, sizeof r.Name, "Output", 10);
        for (int s = 0; s < SignalsPerRelay; ++s)
            r.Signals[s] = {static_cast<uint8_t>((k + s) % 200), static_cast<uint8_t>(1 + s % 4),
                            static_cast<uint8_t>(s % 2 ? KindAlarm | 10 << 4 : SigIoFlag | SigKindInputs),
                            static_cast<uint16_t>(s % 2 ? 0 : 0x00F0), 0x0010};
    }
    return cfg;
}

const kiv::TBoardsInfoFile& Boards()
{
    // Built once on the first call, then shared by all three benchmarks.
    static const kiv::TBoardsInfoFile boards;
    return boards;
}

void BM_ConfigJson_Export(benchmark::State& state)
{
    const auto cfg = FullConfig();
    std::string text;
    for (auto _ : state)
        benchmark::DoNotOptimize(text = kiv::ExportConfigJson(*cfg, Boards()));
    // Size of the last exported text, reported beside the time.
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ConfigJson_Export)->Unit(benchmark::kMillisecond);

void BM_ConfigJson_Import(benchmark::State& state)
{
    // The text is exported once, before the loop, so only the import is timed; the same target is
    // overwritten on each pass.
    const std::string text = kiv::ExportConfigJson(*FullConfig(), Boards());
    auto out = std::make_unique<kiv::TNetConfig>();
    std::string error;
    for (auto _ : state)
        if (!kiv::ImportConfigJson(text, *out, error))
            state.SkipWithError(error.c_str());
}
BENCHMARK(BM_ConfigJson_Import)->Unit(benchmark::kMillisecond);

void BM_ConfigJson_ParseFloor(benchmark::State& state)
{
    const std::string text = kiv::ExportConfigJson(*FullConfig(), Boards());
    // ordered_json keeps keys in the order they appear in the text; the parsed value is discarded
    // on each pass.
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}
BENCHMARK(BM_ConfigJson_ParseFloor)->Unit(benchmark::kMillisecond);

}  // namespace
