// The monitoring window keeps painting while it writes a full configuration
// to the controller and while it forces an acquisition: the longest gap
// between two repaints of the main window during each action (goal 100 ms),
// against the same window watching with nothing to do, and the time the
// action itself took (what the window would have stood still for had it
// waited for the controller on its own thread).
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "BoardCatalogue.h"
#include "ConfigFile.h"
#include "MessageSink.h"
#include "ProgramContext.h"
#include "ProgramWindows.h"
#include "SimController.h"
#include "SimServer.h"
#include "TKivNetController.h"
#include "TMainFrm.h"
#include "TPcConfig.h"
#include "measure.h"

namespace {

using namespace kivbench;
using namespace kiv;

constexpr int Boards = 200;
constexpr const char* Password = "708219";
// With a responsive window the gaps between paints stay near this interval; a longer gap means the
// event loop was busy with something else.
constexpr int UpdateEveryMs = 10;
constexpr double GoalMs = 100;

// Waits by serving the event loop in a nested loop, so timers, repaints and queued signals go on
// running while the benchmark waits, which a plain sleep would stop.
void Run(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Notes when the window paints; a timer asks it to paint every 10 ms, as a
// window that is moved or uncovered would.
class TPaintClock : public QObject {
public:
    explicit TPaintClock(QWidget* w) : Window(w)
    {
        // The filter is installed before the timer starts, so the first repaint it asks for is
        // already recorded.
        w->installEventFilter(this);
        Ask.setInterval(UpdateEveryMs);
        // The window is the connection's context, so the connection ends if the window is
        // destroyed first.
        QObject::connect(&Ask, &QTimer::timeout, w, [w] { w->update(); });
        Ask.start();
    }
    // Removes the filter so the window no longer calls into this object after it is gone.
    ~TPaintClock() override { Window->removeEventFilter(this); }
    // Drops the paints recorded so far; gaps are then counted only from the next paint on.
    void Restart() { Times.clear(); }
    // The longest gap between repaints, the last one up to now included.
    double LongestGapMs() const
    {
        double longest = 0;
        for (size_t i = 1; i < Times.size(); ++i)
            longest = std::max(longest, Ms(Times[i] - Times[i - 1]));
        // The stretch from the last paint to now also counts: a window that is stuck when the
        // action ends still shows, e.g. a last paint 250 ms ago gives at least 250.
        if (!Times.empty())
            longest = std::max(longest, Ms(Clock::now() - Times.back()));
        return longest;
    }
    size_t Paints() const { return Times.size(); }
    // Only gaps between two paints are counted, not the stretch to now; fewer than two paints
    // gives 0.
    double GapPercentileMs(double p) const
    {
        std::vector<double> gaps;
        for (size_t i = 1; i < Times.size(); ++i)
            gaps.push_back(Ms(Times[i] - Times[i - 1]));
        return Percentile(gaps, p);
    }
    // Gaps over the goal: when (ms after the first paint) and how long.
    std::vector<std::pair<double, double>> LongGaps() const
    {
        std::vector<std::pair<double, double>> gaps;
        // Paints at 0, 10 and 180 ms give one pair, (10, 170).
        for (size_t i = 1; i < Times.size(); ++i)
            if (Ms(Times[i] - Times[i - 1]) > GoalMs)
                gaps.emplace_back(Ms(Times[i - 1] - Times[0]), Ms(Times[i] - Times[i - 1]));
        return gaps;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only paints of the watched window itself are recorded, not paints of its child widgets.
        if (watched == Window && event->type() == QEvent::Paint)
            Times.push_back(Clock::now());
        // Returns false so the paint still reaches the window.
        return false;
    }

private:
    QWidget* Window;
    QTimer Ask;
    std::vector<Clock::time_point> Times;
};

class Rig {
public:
    // Starts a simulator of 200 boards on a port the system picks, and builds the program's
    // windows with their data in a temporary directory.
    Rig()
    {
        kivsim::TSimOptions o;
        o.BuiltInBoards = true;
        o.BootSeconds = 0;
        o.Network.Count = Boards;
        o.RequestLogSize = 10;
        o.Password = Password;
        // Simulator state is kept in this rig's temporary directory, so each rig starts fresh.
        o.StateDir = Dir.filePath("sim").toStdString();
        Ctrl = std::make_unique<kivsim::TSimController>(o);
        Server = std::make_unique<kivsim::TSimServer>(*Ctrl, std::nullopt);
        Port = Server->ListenTcp(0, false);
        Server->Start();
        // Set before the windows are built, so files the program keeps under its data location go
        // into the temporary directory.
        qputenv("XDG_DATA_HOME", Dir.filePath("data").toLocal8Bit());
        Context.PcConfig = std::make_unique<TPcConfig>();
        LoadBoardCatalogue(Context.Boards, Context.State);
        Windows = std::make_unique<TProgramWindows>(Context);
        Frm = Windows->MainFrm.get();
    }
    ~Rig()
    {
        // The windows are destroyed while the simulator still answers; only then is the server
        // stopped.
        Windows.reset();
        Server->Stop();
    }
    bool Session(const std::function<void()>& work)
    {
        QTimer prompt;
        // Looks every 10 ms for a modal dialog with a "Psw" field, fills in the password, accepts
        // it and stops looking.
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
        // Queued, so the work runs from the event loop after the signal has been handled; the flag
        // keeps later Watching signals from running it again, and closing the window ends the
        // session.
        QObject::connect(
            Frm, &TMainFrm::Watching, Frm,
            [&] {
                if (watched)
                    return;
                watched = true;
                work();
                Frm->close();
            },
            Qt::QueuedConnection);
        // Closes the window after 600 s so the session ends even if it never reaches watching.
        QTimer::singleShot(600000, Frm, [this] { Frm->close(); });
        SLinkParams p{};
        p.LinkKind = lkTcp;
        std::strcpy(p.HostName, "127.0.0.1");
        p.HostPort = Port;
        TPcConfig pc;
        Frm->RunSession(pc, p);
        // False when the work never ran.
        return watched;
    }

    QTemporaryDir Dir;
    std::unique_ptr<kivsim::TSimController> Ctrl;
    std::unique_ptr<kivsim::TSimServer> Server;
    TProgramContext Context;
    std::unique_ptr<TProgramWindows> Windows;
    TMainFrm* Frm = nullptr;
    uint16_t Port = 0;
};

// kind 0: watching, nothing to do (3 s); 1: a full configuration loaded from
// a file and written; 2: a forced acquisition, learning again included.
void Measure(benchmark::State& state, int kind)
{
    for (auto _ : state) {
        // A new rig for each iteration, so each measurement starts from a fresh simulator and
        // fresh windows.
        Rig rig;
        double gap = 0, p99 = 0, seconds = 0;
        size_t paints = 0;
        bool failed = false;
        const bool ok = rig.Session([&] {
            Run(1000);
            const QString file = rig.Dir.filePath("full.cfg");
            // The controller's current configuration is saved to a file, which the kind 1 action
            // loads back and writes.
            auto cfg = std::make_unique<TNetConfig>(rig.Frm->Engine()->GetConfig());
            SaveConfigFile(*cfg, file.toStdString());
            // Cleared here, so the error check at the end sees only the boxes shown after this
            // point.
            ClearBoxes();
            TPaintClock clock(rig.Frm);
            // Lets the paint clock catch the first repaints before its record is cleared.
            Run(200);
            clock.Restart();
            const auto start = Clock::now();
            if (kind == 0) {
                Run(3000);
            } else if (kind == 1) {
                // Answers queued in the order the action asks for them: first the file, then one
                // with no text.
                QueueNextAnswer({true, file});
                QueueNextAnswer({true, {}});
                rig.Frm->findChild<QAction*>("Caricalaconfigurazionedafile1")->trigger();
            } else {
                QueueNextAnswer({true, {}});
                rig.Frm->findChild<QAction*>("Forceanacquisition1")->trigger();
            }
            // Taken once the trigger call has returned; for kind 0 it is close to 3 s.
            seconds = Ms(Clock::now() - start) / 1000;
            gap = clock.LongestGapMs();
            paints = clock.Paints();
            p99 = clock.GapPercentileMs(0.99);
            if (qEnvironmentVariableIsSet("KIV_BENCH_GAPS"))
                for (const auto& [at, ms] : clock.LongGaps())
                    std::fprintf(stderr, "gap of %.0f ms at %.0f ms\n", ms, at);
            for (const TBoxRequest& b : ShownBoxes())
                failed = failed || b.Kind == TBoxRequest::Error;
        });
        if (!ok || failed) {
            state.SkipWithError("the window did not reach watching, or the action failed");
            return;
        }
        // The longest gap is what the run reports: a 120 ms gap reports 0.12 s, with gap_over_goal
        // 1.2.
        state.SetIterationTime(gap / 1000);
        state.counters["longest_gap_ms"] = gap;
        state.counters["goal_ms"] = GoalMs;
        state.counters["gap_over_goal"] = gap / GoalMs;
        state.counters["action_s"] = seconds;
        state.counters["gap_p99_ms"] = p99;
        state.counters["paints"] = double(paints);
    }
}

void BM_Actions_IdleRepaintGap(benchmark::State& state) { Measure(state, 0); }
void BM_Actions_WriteConfigRepaintGap(benchmark::State& state) { Measure(state, 1); }
void BM_Actions_AcquireRepaintGap(benchmark::State& state) { Measure(state, 2); }
BENCHMARK(BM_Actions_IdleRepaintGap)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Actions_WriteConfigRepaintGap)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Actions_AcquireRepaintGap)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Keeps any platform already set and otherwise uses offscreen, so the windows can be built and
    // painted without a display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    SetMessageSink(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
