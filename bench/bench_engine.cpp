// The engine against the simulator on loopback, through the link library:
// how long learning a full network takes against the protocol's floor (its
// requests times the median round trip, measured in the same run), what
// watching 200 boards costs in CPU and memory, and how long an event takes
// from the controller to PopEvent. The engine's own pauses are counted
// apart, so a figure shows what is pacing and what is work.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CtrlProtocol.h"
#include "LinkSettings.h"
#include "SimController.h"
#include "SimServer.h"
#include "TKivNetController.h"
#include "kci.h"
#include "measure.h"

namespace {

using namespace kivbench;
using kiv::TKivNetController;

constexpr int Boards = 200;
constexpr kiv::FirmwareVersion Firmware = 0x03000600;  // 256 outputs, change messages

// A simulated controller with 200 boards on its own thread (whose CPU time
// is its own), and the engine connected to it.
class Rig {
public:
    explicit Rig(double eventsPerSecond = 0)
    {
        kivsim::TSimOptions o;
        o.BuiltInBoards = true;
        o.BootSeconds = 0;
        o.Version = Firmware;
        o.Network.Count = Boards;
        o.Rate = eventsPerSecond;
        o.RequestLogSize = 10;
        Ctrl = std::make_unique<kivsim::TSimController>(o);
        Server = std::make_unique<kivsim::TSimServer>(*Ctrl, kiv::LoadCriptKey().value_or(kiv::TCriptKey{}));
        Port = Server->ListenTcp(0, false);
        Loop = std::thread([this] { Server->Run(); });
        pthread_getcpuclockid(Loop.native_handle(), &SimCpu);
    }
    ~Rig()
    {
        Engine.reset();
        Server->Stop();
        Loop.join();
    }
    // Starts the engine; true once it watches.
    bool StartEngine(int timeoutMs = 60000)
    {
        SLinkParams p{};
        p.LinkKind = lkTcp;
        std::strcpy(p.HostName, "127.0.0.1");
        p.HostPort = Port;
        // The learning on the line starts with the first request the controller sees.
        Ctrl->SetRequestObserver([this](const kivsim::TRequestRecord&) {
            if (FirstRequestSeen)
                return;
            FirstRequestSeen = true;
            FirstRequest = Clock::now();
            FirstRequestPausedUs = Engine ? Engine->PausedUs() : 0;
        });
        Started = Clock::now();
        Engine = std::make_unique<TKivNetController>(p);
        Engine->SetPassword("708219");
        const auto end = Started + std::chrono::milliseconds(timeoutMs);
        while (Engine->GetState() != TKivNetController::stWatch) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Watching = Clock::now();
        LearnRequests = Ctrl->Counters().Requests;
        LearnPausedUs = Engine->PausedUs();
        Ctrl->SetRequestObserver(nullptr);
        return FirstRequestSeen;
    }
    // Median round trip of the learning's own requests (devices and outputs),
    // sent straight through the link while the engine pauses.
    double MedianRoundTripUs(int count)
    {
        std::vector<double> us;
        if (!Engine->PausePolling(true))
            return 0;
        for (int i = 0; i < count; ++i) {
            SLinkMsg req{}, ans{};
            req.Flags = kiv::CtrlFrameMode;
            req.Prot = kiv::CtrlProt;
            if (i % 2) {
                req.Cmd = kiv::ccReadDevice;
                req.Len = 1;
                req.Data[0] = uint8_t(i % Boards);
            } else {
                req.Cmd = kiv::ccReadRelay;
                req.Len = 2;
                req.Data[0] = uint8_t(i % 256);
            }
            const auto start = Clock::now();
            if (kciConnectedRequest(&req, &ans) != 1)
                continue;
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        Engine->PausePolling(false);
        return Percentile(us, 0.5);
    }

    std::unique_ptr<kivsim::TSimController> Ctrl;
    std::unique_ptr<kivsim::TSimServer> Server;
    std::unique_ptr<TKivNetController> Engine;
    std::thread Loop;
    clockid_t SimCpu{};
    uint16_t Port = 0;
    Clock::time_point Started, Watching;
    uint64_t LearnRequests = 0, LearnPausedUs = 0;
    bool FirstRequestSeen = false;
    Clock::time_point FirstRequest;
    uint64_t FirstRequestPausedUs = 0;
};

// From the first request the controller sees to the engine's first watching
// pass: opening the link, the log-on, the header, 200 devices, 256 outputs
// and the first reading of 201 units. protocol_floor_ms is what the same
// requests take back to back at the median round trip; pauses_ms is the part
// of the time the engine spent in its own waits, and start_to_watch_ms the
// whole time from the engine's creation (its start-up and restart pauses).
void BM_Engine_Learn200Boards(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig;
        if (!rig.StartEngine()) {
            state.SkipWithError("the engine did not reach watching");
            return;
        }
        const double learnMs = Ms(rig.Watching - rig.FirstRequest);
        const double requests = double(rig.LearnRequests);
        const double pausesMs = double(rig.LearnPausedUs - rig.FirstRequestPausedUs) / 1000;
        const double rttUs = rig.MedianRoundTripUs(400);
        state.SetIterationTime(learnMs / 1000);
        state.counters["requests"] = requests;
        state.counters["rtt_median_us"] = rttUs;
        state.counters["protocol_floor_ms"] = requests * rttUs / 1000;
        state.counters["learn_ms"] = learnMs;
        state.counters["pauses_ms"] = pausesMs;
        state.counters["learn_less_pauses_ms"] = learnMs - pausesMs;
        state.counters["start_to_watch_ms"] = Ms(rig.Watching - rig.Started);
        state.counters["work_vs_floor"] = (learnMs - pausesMs) / (requests * rttUs / 1000);
    }
}
BENCHMARK(BM_Engine_Learn200Boards)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Watching a quiet network of 200 boards for 30 s: the CPU of everything in
// the process but the simulator's thread (the engine thread and the link
// library's), as a share of one core, and the resident memory.
void BM_Engine_Watch200Boards30s(benchmark::State& state)
{
    for (auto _ : state) {
        const double rssBefore = ResidentMb();
        Rig rig;
        if (!rig.StartEngine()) {
            state.SkipWithError("the engine did not reach watching");
            return;
        }
        const double rssWatching = ResidentMb();
        const double cpu0 = ProcessCpuSeconds(), sim0 = ThreadCpuSeconds(rig.SimCpu);
        const uint64_t requests0 = rig.Ctrl->Counters().Requests;
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double engineCpu = (ProcessCpuSeconds() - cpu0) - (ThreadCpuSeconds(rig.SimCpu) - sim0);
        state.SetIterationTime(seconds);
        state.counters["engine_cpu_percent"] = 100 * engineCpu / seconds;
        state.counters["sim_cpu_percent"] = 100 * (ThreadCpuSeconds(rig.SimCpu) - sim0) / seconds;
        state.counters["requests_per_s"] = double(rig.Ctrl->Counters().Requests - requests0) / seconds;
        state.counters["rss_mb"] = ResidentMb();
        state.counters["rss_growth_mb"] = ResidentMb() - rssWatching;
        state.counters["rss_engine_and_sim_mb"] = rssWatching - rssBefore;
    }
}
BENCHMARK(BM_Engine_Watch200Boards30s)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kSecond);

// One alarm at a time, raised in the simulator at a random moment, until
// PopEvent hands it out: the median and the 99th percentile, and next to
// them the time the engine spent in its own pauses over the same intervals.
void BM_Engine_EventLatency(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig;
        if (!rig.StartEngine()) {
            state.SkipWithError("the engine did not reach watching");
            return;
        }
        std::mt19937 rng(7);
        std::vector<double> latency, paused;
        kiv::TSignalEvent e{};
        while (rig.Engine->PopEvent(e)) {
        }
        for (int i = 0; i < int(state.range(0)); ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60000));
            const uint64_t paused0 = rig.Engine->PausedUs();
            const auto raised = Clock::now();
            std::string error;
            if (!rig.Ctrl->RaiseSignal(1 + i % Boards, kiv::KindAlarm, 1, 0, &error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            bool got = false;
            while (!got && Clock::now() - raised < std::chrono::seconds(10)) {
                got = rig.Engine->PopEvent(e);
                if (!got)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            if (!got) {
                state.SkipWithError("an event did not arrive within 10 s");
                return;
            }
            latency.push_back(Ms(Clock::now() - raised));
            paused.push_back(double(rig.Engine->PausedUs() - paused0) / 1000);
        }
        const double median = Percentile(latency, 0.5);
        state.SetIterationTime(median / 1000);
        state.counters["latency_median_ms"] = median;
        state.counters["latency_p99_ms"] = Percentile(latency, 0.99);
        state.counters["pauses_median_ms"] = Percentile(paused, 0.5);
        state.counters["pauses_p99_ms"] = Percentile(paused, 0.99);
    }
}
BENCHMARK(BM_Engine_EventLatency)->Arg(300)->ArgName("events")->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
