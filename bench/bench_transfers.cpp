// The history download and the firmware upload against the in-process
// simulator, each against the floor the protocol itself sets, measured in
// the same run: for the download, the engine's pause, the size request and
// (records + 1) record requests sent back to back through the same engine,
// and the resume; for the upload, blocks plus requests round trips plus the
// fixed waits.
//
// The download's floor is timed whole rather than taken as a median round
// trip times the count: on a shared machine a few round trips in a hundred
// wait for a core (the 99th percentile runs to milliseconds), and those are
// part of any download; the median alone hides them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "FirmwareImage.h"
#include "LinkSettings.h"
#include "SimController.h"
#include "SimServer.h"
#include "TDownLoadTask.h"
#include "TKivNetController.h"
#include "TUploadTask.h"
#include "Ticks.h"
#include "kci.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int HistoryRecords = 10000;
constexpr size_t ImageBytes = 256 * 1024;
constexpr double SimRestartSeconds = 0.5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A simulator on loopback and the engine watching it; one per benchmark,
// since the link library holds one connection per process.
struct TBench {
    explicit TBench(size_t historyCapacity)
    {
        kivsim::TSimOptions o;
        o.BuiltInBoards = true;
        o.BootSeconds = 0;
        o.LearnSeconds = 0.3;
        o.RestartSeconds = SimRestartSeconds;
        o.Network.Count = 6;
        o.HistoryCapacity = historyCapacity;
        Ctrl = std::make_unique<kivsim::TSimController>(o);
        kiv::TCriptKey key{};
        Server = std::make_unique<kivsim::TSimServer>(*Ctrl, kiv::LoadCriptKey().value_or(key));
        const uint16_t port = Server->ListenTcp(0, false);
        Server->Start();
        SLinkParams p{};
        p.LinkKind = lkTcp;
        std::snprintf(p.HostName, sizeof p.HostName, "127.0.0.1");
        p.HostPort = port;
        Engine = std::make_unique<kiv::TKivNetController>(p);
        Engine->SetPassword("708219");
    }
    ~TBench()
    {
        Engine.reset();
        Server->Stop();
        kciDeleteConnection();
    }
    bool Watching()
    {
        kiv::TTickTimer t;
        while (Engine->GetState() != kiv::TKivNetController::stWatch) {
            if (t.Expired(30000))
                return false;
            kiv::SleepMs(10);
        }
        return true;
    }
    // Median round trip of a clock request, with the engine paused.
    double MedianRoundTrip(int n)
    {
        std::vector<double> times;
        for (int i = 0; i < n; ++i) {
            const auto t0 = Clock::now();
            kiv::TDateTime t;
            Engine->ReadClock(t);
            times.push_back(Seconds(Clock::now() - t0));
        }
        std::nth_element(times.begin(), times.begin() + n / 2, times.end());
        return times[size_t(n / 2)];
    }
    std::unique_ptr<kivsim::TSimController> Ctrl;
    std::unique_ptr<kivsim::TSimServer> Server;
    std::unique_ptr<kiv::TKivNetController> Engine;
};

void BM_HistoryDownload_10k(benchmark::State& state)
{
    TBench b(8u << 20);
    b.Ctrl->Control("history clear");
    b.Ctrl->Control("history fill " + std::to_string(HistoryRecords));
    if (!b.Watching()) {
        state.SkipWithError("the engine did not watch the simulator");
        return;
    }
    size_t records = 0;
    for (auto _ : state) {
        std::vector<uint8_t> target;
        kiv::TDownLoadTask task(target, *b.Engine);
        task.Wait();
        task.Finish();
        records = task.RecordCount();
        state.PauseTiming();
        b.Watching();
        state.ResumeTiming();
    }
    if (records != HistoryRecords)
        state.SkipWithError("the download did not bring every record");
    state.counters["records"] = double(records);
}
BENCHMARK(BM_HistoryDownload_10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the download: pause, the size request and (records + 1)
// record requests back to back, resume. Counters: the round trip's mean and
// median, and the floor the median would give.
void BM_HistoryDownload_Floor(benchmark::State& state)
{
    TBench b(8u << 20);
    b.Ctrl->Control("history clear");
    b.Ctrl->Control("history fill " + std::to_string(HistoryRecords));
    if (!b.Watching()) {
        state.SkipWithError("the engine did not watch the simulator");
        return;
    }
    std::vector<double> times(HistoryRecords + 1);
    std::vector<uint8_t> answer;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        b.Engine->PausePolling(true);
        const double pause = Seconds(Clock::now() - t0);
        const auto t1 = Clock::now();
        uint32_t size = 0;
        uint8_t flags = 0;
        b.Engine->HistoryInfo(size, flags);
        for (auto& t : times) {
            const auto r0 = Clock::now();
            b.Engine->HistoryAnswer(answer);
            t = Seconds(Clock::now() - r0);
        }
        const double requests = Seconds(Clock::now() - t1);
        const auto t2 = Clock::now();
        b.Engine->PausePolling(false);
        const double resume = Seconds(Clock::now() - t2);
        state.SetIterationTime(pause + requests + resume);
        std::vector<double> sorted = times;
        std::nth_element(sorted.begin(), sorted.begin() + HistoryRecords / 2, sorted.end());
        const double median = sorted[HistoryRecords / 2];
        state.counters["rtt_mean_us"] = requests / (HistoryRecords + 2) * 1e6;
        state.counters["rtt_median_us"] = median * 1e6;
        state.counters["median_floor_ms"] = (pause + (HistoryRecords + 2) * median + resume) * 1e3;
        state.counters["pause_ms"] = pause * 1e3;
        state.counters["resume_ms"] = resume * 1e3;
        b.Watching();
    }
}
BENCHMARK(BM_HistoryDownload_Floor)->Unit(benchmark::kMillisecond)->UseManualTime();

kiv::TFirmwareImage BenchImage()
{
    std::vector<uint8_t> file(kiv::FrwHeaderSize + ImageBytes);
    uint32_t sum = 0;
    for (size_t i = 0; i < ImageBytes; ++i) {
        file[kiv::FrwHeaderSize + i] = static_cast<uint8_t>(i * 31 + 5);
        sum += file[kiv::FrwHeaderSize + i];
    }
    auto put = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            file[at + size_t(k)] = static_cast<uint8_t>(v >> (8 * k));
    };
    put(0, kiv::FrwMagic);
    put(4, kiv::FrwHeaderSize);
    put(16, 3);
    put(88, sum);
    kiv::TFirmwareImage image;
    std::string error;
    kiv::ParseFirmwareFile(file, lkTcp, 3, image, error);
    return image;
}

void BM_FirmwareUpload_256K(benchmark::State& state)
{
    TBench b(1u << 20);
    if (!b.Watching()) {
        state.SkipWithError("the engine did not watch the simulator");
        return;
    }
    int32_t result = 0;
    for (auto _ : state) {
        kiv::TUploadTask task(*b.Engine, BenchImage());
        task.Start();
        task.Wait();
        result = task.Result.load();
        state.PauseTiming();
        b.Watching();
        state.ResumeTiming();
    }
    if (result != kiv::UploadOk)
        state.SkipWithError(kiv::UploadResultText(result));
    state.counters["blocks"] = double(BenchImage().BlockCount);
}
BENCHMARK(BM_FirmwareUpload_256K)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its floor: pause and service mode, (blocks + begin, check, end) round
// trips, the fixed wait before the restart, then the controller's silence
// while it restarts or the engine's one-second settling after a restart,
// whichever is longer (they overlap).
void BM_FirmwareUpload_Floor(benchmark::State& state)
{
    TBench b(1u << 20);
    if (!b.Watching()) {
        state.SkipWithError("the engine did not watch the simulator");
        return;
    }
    const int blocks = BenchImage().BlockCount;
    const kiv::TUploadTimings waits;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        b.Engine->PausePolling(true);
        b.Engine->SetServiceMode(true);
        const double enter = Seconds(Clock::now() - t0);
        const double rtt = b.MedianRoundTrip(500);
        b.Engine->SetServiceMode(false);
        b.Engine->PausePolling(false);
        state.SetIterationTime(enter + (blocks + 3) * rtt + waits.BeforeRestart / 1000.0 +
                               std::max(SimRestartSeconds, 1.0));
        state.counters["rtt_us"] = rtt * 1e6;
        b.Watching();
    }
}
BENCHMARK(BM_FirmwareUpload_Floor)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
