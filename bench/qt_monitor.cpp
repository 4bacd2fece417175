// The monitoring window watching a simulated controller of 200 boards on
// loopback, through the link library and the engine, as the program does:
// what it costs in CPU and memory with 5 events a second, and how long an
// event takes from the simulator raising it to its row in the event log,
// next to what the path itself asks for (the 150 ms timer and the engine's
// own pauses over the same interval).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QPixmapCache>
#include <QTimer>

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BoardCatalogue.h"
#include "LinkSettings.h"
#include "MessageSink.h"
#include "SimController.h"
#include "SimServer.h"
#include "TKivNetController.h"
#include "ProgramContext.h"
#include "ProgramWindows.h"
#include "TMainFrm.h"
#include "TPcConfig.h"
#include "TShowSigFrm.h"
#include "kci.h"
#include "measure.h"

namespace {

using namespace kivbench;
using namespace kiv;

constexpr int Boards = 200;
constexpr const char* Password = "708219";
constexpr int PixmapCacheKb = 1024;

// Lets the window's event loop run for ms.
void Run(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A simulated controller of 200 boards on a thread of its own (whose CPU
// time is its own), and the monitoring window connected to it.
class Rig {
public:
    explicit Rig(double eventsPerSecond)
    {
        kivsim::TSimOptions o;
        o.BuiltInBoards = true;
        o.BootSeconds = 0;
        o.Network.Count = Boards;
        o.Rate = eventsPerSecond;
        o.RequestLogSize = 10;
        o.Password = Password;
        Ctrl = std::make_unique<kivsim::TSimController>(o);
        Server = std::make_unique<kivsim::TSimServer>(*Ctrl, kiv::LoadCriptKey().value_or(kiv::TCriptKey{}));
        Port = Server->ListenTcp(0, false);
        Loop = std::thread([this] { Server->Run(); });
        pthread_getcpuclockid(Loop.native_handle(), &SimCpu);
        Context.PcConfig = std::make_unique<TPcConfig>();
        LoadBoardCatalogue(Context.Boards, Context.State);
        Windows = std::make_unique<TProgramWindows>(Context);
        Frm = Windows->MainFrm.get();
    }
    ~Rig()
    {
        Windows.reset();
        Server->Stop();
        Loop.join();
    }
    // Runs a session; work runs once the window watches, then it closes.
    // False when the window did not reach watching.
    bool Session(const std::function<void()>& work)
    {
        // The password prompt is the first modal window.
        QTimer prompt;
        prompt.setInterval(10);
        QObject::connect(&prompt, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (auto* psw = d ? d->findChild<QLineEdit*>("Psw") : nullptr) {
                prompt.stop();
                psw->setText(Password);
                d->accept();
            }
        });
        prompt.start();
        bool watched = false;
        QObject::connect(
            Frm, &TMainFrm::Watching, Frm,
            [&] {
                watched = true;
                work();
                Frm->close();
            },
            Qt::QueuedConnection);
        QTimer::singleShot(600000, Frm, [this] { Frm->close(); });
        SLinkParams p{};
        p.LinkKind = lkTcp;
        std::strcpy(p.HostName, "127.0.0.1");
        p.HostPort = Port;
        TPcConfig pc;
        Frm->RunSession(pc, p);
        return watched;
    }

    std::unique_ptr<kivsim::TSimController> Ctrl;
    std::unique_ptr<kivsim::TSimServer> Server;
    TProgramContext Context;
    std::unique_ptr<TProgramWindows> Windows;
    TMainFrm* Frm = nullptr;
    std::thread Loop;
    clockid_t SimCpu{};
    uint16_t Port = 0;
};

// The program (window thread and engine thread, the simulator's thread left
// out) watching 200 boards for state.range(0) seconds with 5 random events a
// second: CPU as a share of one core, resident memory and its growth.
void BM_Monitor_Watch200Boards(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Rig rig(5.0);
        double cpu = 0, sim = 0, rss0 = 0, rss1 = 0, rssMid = 0;
        int rows0 = 0, rows1 = 0;
        const bool ok = rig.Session([&] {
            // Qt's pixmap cache (10 MB by default) fills with the scroll bar's
            // pictures as the grid scrolls, and then stays; held small here so
            // that a growth of the program's own shows.
            QPixmapCache::setCacheLimit(PixmapCacheKb);
            Run(5000);  // the first unit readings and the events waiting
            rows0 = rig.Frm->LogSigFrm().Model().FilledRows();
            rss0 = ResidentMb();
            const double cpu0 = ProcessCpuSeconds(), sim0 = ThreadCpuSeconds(rig.SimCpu);
            Run(seconds * 500);
            rssMid = ResidentMb();
            Run(seconds * 500);
            sim = ThreadCpuSeconds(rig.SimCpu) - sim0;
            cpu = ProcessCpuSeconds() - cpu0 - sim;
            rss1 = ResidentMb();
            rows1 = rig.Frm->LogSigFrm().Model().FilledRows();
        });
        if (!ok) {
            state.SkipWithError("the window did not reach watching");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["program_cpu_percent"] = 100 * cpu / seconds;
        state.counters["sim_cpu_percent"] = 100 * sim / seconds;
        state.counters["rss_mb"] = rss1;
        state.counters["rss_growth_mb"] = rss1 - rss0;
        state.counters["rss_growth_second_half_mb"] = rss1 - rssMid;
        state.counters["rows_per_s"] = double(rows1 - rows0) / seconds;
        state.counters["pixmap_cache_kb"] = PixmapCacheKb;
    }
}
BENCHMARK(BM_Monitor_Watch200Boards)->Arg(60)->ArgName("seconds")->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(
    benchmark::kSecond);

// One alarm at a time, raised in the simulator at a random moment, until its
// row is in the event log's model: median and 99th percentile, and the floor
// the path asks for: the timer's period plus the engine's own pauses meanwhile.
void BM_Monitor_EventOnScreen(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig(0);
        std::vector<double> latency, paused;
        const bool ok = rig.Session([&] {
            Run(2000);
            TEventLogModel& log = rig.Frm->LogSigFrm().Model();
            TKivNetController& engine = *rig.Frm->Engine();
            Clock::time_point added;
            int seen = log.FilledRows();
            const auto conn = QObject::connect(&log, &TEventLogModel::CurrentRowChanged, [&] {
                if (log.FilledRows() != seen) {
                    seen = log.FilledRows();
                    added = Clock::now();
                }
            });
            std::mt19937 rng(7);
            for (int i = 0; i < int(state.range(0)); ++i) {
                Run(static_cast<int>(rng() % 300));
                const int before = seen;
                const uint64_t paused0 = engine.PausedUs();
                const auto raised = Clock::now();
                rig.Ctrl->RaiseSignal(1 + i % Boards, kiv::KindAlarm, 1 + i % 2, 0);
                QEventLoop loop;
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    if (seen != before || Clock::now() - raised > std::chrono::seconds(10))
                        loop.quit();
                });
                poll.start(1);
                loop.exec();
                if (seen == before)
                    continue;
                latency.push_back(Ms(added - raised));
                paused.push_back(double(engine.PausedUs() - paused0) / 1000);
            }
            QObject::disconnect(conn);
        });
        if (!ok || latency.size() < size_t(state.range(0)) * 9 / 10) {
            state.SkipWithError("the window did not reach watching, or events were lost");
            return;
        }
        const double median = Percentile(latency, 0.5);
        const double pausesMedian = Percentile(paused, 0.5);
        state.SetIterationTime(median / 1000);
        state.counters["latency_median_ms"] = median;
        state.counters["latency_p99_ms"] = Percentile(latency, 0.99);
        state.counters["pauses_median_ms"] = pausesMedian;
        state.counters["pauses_p99_ms"] = Percentile(paused, 0.99);
        state.counters["timer_ms"] = TMainFrm::TimerMs;
        state.counters["timer_plus_pauses_ms"] = TMainFrm::TimerMs + pausesMedian;
    }
}
BENCHMARK(BM_Monitor_EventOnScreen)->Arg(150)->ArgName("events")->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    SetMessageSink(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
