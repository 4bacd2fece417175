// The configuration editor's window on a full network (200 boards, 256
// outputs with 16 signals each, on the shipped catalogue): opening it until
// the window is painted (goal 300 ms), one drop onto the expanded outputs
// tree until the tree is painted again (goal 16 ms, one frame), undoing
// 100 edits (reported), and "Salva" and "Carica" of the network's file on
// the window thread (goal 50 ms each, else they belong on a worker). The reference is the working copy's own opening
// (trees built, no window), measured in the same run.
#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QUndoStack>

#include <malloc.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "DeviceDrag.h"
#include "MessageSink.h"
#include "TBoardsInfoFile.h"
#include "TEditOutputsFrm.h"
#include "TEditorSession.h"
#include "TOutputTreeModel.h"
#include "full_network.h"

using namespace kiv;

namespace {

struct TFullNetwork {
    TFullNetwork()
    {
        std::string error;
        kivsim::TBoardKinds kinds;
        if (!kinds.LoadCatalogue(KIV_BOARDS_FILE, error) || !Boards.LoadFromFile(KIV_BOARDS_FILE))
            std::abort();
        Config = kivtest::FullNetwork(kinds);
        char pattern[] = "/tmp/kiv_bench_editor_ui_XXXXXX";
        Folder = mkdtemp(pattern);
    }
    TBoardsInfoFile Boards;
    std::unique_ptr<TNetConfig> Config;
    std::string Folder;
};

TFullNetwork& Network()
{
    static TFullNetwork network;
    return network;
}

// Bytes the heap holds in use (the history's snapshots, not what malloc keeps free).
double HeapMb() { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); }

double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::unique_ptr<TEditOutputsFrm> NewWindow()
{
    auto f = std::make_unique<TEditOutputsFrm>(Network().Boards);
    f->SetTraceFolder(Network().Folder);
    f->resize(980, 640);
    return f;
}

void Painted(QWidget* w)
{
    w->repaint();
    QApplication::processEvents();
}

// Reference: the working copy opened on the network (trees built), no window.
void BM_EditorWindow_CoreOpen(benchmark::State& state)
{
    TEditorModel model(TEditorEnv{&Network().Boards, {}});
    model.TraceFolder = Network().Folder;
    for (auto _ : state)
        model.Open(Network().Config.get());
}
BENCHMARK(BM_EditorWindow_CoreOpen)->Unit(benchmark::kMillisecond);

// The window, created once as the program does, opened on the network and
// shown until it has been painted.
void BM_EditorWindow_Open(benchmark::State& state)
{
    auto f = NewWindow();
    double wallMs = 0, cpuMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpu = CpuMs();
        f->Open(Network().Config.get());
        f->show();
        Painted(f.get());
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        cpuMs += CpuMs() - cpu;
        wallMs += ms;
        state.SetIterationTime(ms / 1e3);
        state.PauseTiming();
        f->hide();
        state.ResumeTiming();
    }
    state.counters["open_ms"] = wallMs / double(state.iterations());
    state.counters["open_cpu_ms"] = cpuMs / double(state.iterations());
}
BENCHMARK(BM_EditorWindow_Open)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// One device dropped onto a relay of the expanded outputs tree, from the
// drop event to the tree painted again; the drop is undone between rounds.
void BM_EditorWindow_Drop(benchmark::State& state)
{
    auto f = NewWindow();
    f->Open(Network().Config.get());
    f->show();
    f->findChild<QTabWidget*>("PageControl")->setCurrentWidget(f->findChild<QWidget*>("UsciteTs"));
    auto* view = f->findChild<QTreeView*>("OutTv");
    view->expandAll();
    TEditorModel& model = f->Session().Model();
    // Room for a signal on the relay in the middle of the tree (it takes
    // drops while it has at most 14).
    const TOutputNode& root = model.Outputs().Root;
    TOutputNode* relay = root.Child(root.ChildCount() / 2)->Child(0);
    for (int i = 0; i < 2; ++i) {
        f->SelectOutputNode(relay->Child(0));
        f->RimuoviItemClick();
    }
    f->Session().Stack().clear();
    // An undo puts back a copy of the tree: the relay is found again by its place.
    const std::vector<int> path = model.Outputs().PathOf(relay);
    QModelIndex target = f->OutputModel().IndexOf(relay);
    view->scrollTo(target, QAbstractItemView::PositionAtCenter);
    Painted(f.get());
    const auto data = DeviceNodeMime(0);
    double wallMs = 0, cpuMs = 0, worstMs = 0;
    for (auto _ : state) {
        const QPoint pos = view->visualRect(target).center();
        QElapsedTimer clock;
        clock.start();
        const double cpu = CpuMs();
        QDragEnterEvent enter(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);

        QDropEvent drop(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drop);
        view->viewport()->repaint();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        cpuMs += CpuMs() - cpu;
        wallMs += ms;
        worstMs = std::max(worstMs, ms);
        state.SetIterationTime(ms / 1e3);
        state.PauseTiming();
        if (f->Session().Stack().count() != 1) {
            state.SkipWithError("the drop made no step");
            break;
        }
        f->Session().Stack().undo();
        f->Session().Stack().clear();
        target = f->OutputModel().IndexOf(model.Outputs().NodeAt(path));
        view->scrollTo(target, QAbstractItemView::PositionAtCenter);
        Painted(view);
        state.ResumeTiming();
    }
    state.counters["drop_ms"] = wallMs / double(state.iterations());
    state.counters["drop_cpu_ms"] = cpuMs / double(state.iterations());
    state.counters["drop_worst_ms"] = worstMs;
}
BENCHMARK(BM_EditorWindow_Drop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// 100 edits (signals removed one by one), then all undone until the tree is
// painted again; the history's memory is reported with it.
void BM_EditorWindow_Undo100(benchmark::State& state)
{
    auto f = NewWindow();
    f->findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
    double undoMs = 0, historyMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f->Open(Network().Config.get());
        f->show();
        f->findChild<QTreeView*>("OutTv")->expandAll();
        Painted(f.get());
        const double heap = HeapMb();
        for (int i = 0; i < 100; ++i) {
            const TOutputNode& root = f->Session().Model().Outputs().Root;
            const TOutputNode* board = root.Child(i % root.ChildCount());
            f->SelectOutputNode(board->Child(0)->Child(0));
            f->RimuoviItemClick();
        }
        historyMb = HeapMb() - heap;
        if (f->Session().Stack().count() != 100) {
            state.SkipWithError("not 100 steps");
            break;
        }
        QElapsedTimer clock;
        clock.start();
        state.ResumeTiming();
        for (int i = 0; i < 100; ++i)
            f->Session().Stack().undo();
        Painted(f.get());
        undoMs = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(undoMs / 1e3);
    }
    state.counters["undo100_ms"] = undoMs;
    state.counters["undo_each_ms"] = undoMs / 100;
    state.counters["history_100_mb"] = historyMb;
}
BENCHMARK(BM_EditorWindow_Undo100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// "Salva" then "Carica" of the network's file through the window, the file
// dialogs answered; "Carica" until the trees are painted again. Both run on
// the window thread.
void BM_EditorWindow_SaveLoad(benchmark::State& state)
{
    auto f = NewWindow();
    f->findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
    f->Open(Network().Config.get());
    f->show();
    Painted(f.get());
    const QString file = QString::fromStdString(Network().Folder + "/full.cfg");
    double saveMs = 0, loadMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QueueNextAnswer({true, file});
        f->SaveBtnClick();
        const double save = double(clock.nsecsElapsed()) / 1e6;
        QueueNextAnswer({true, file});
        f->LoadBtnClick();
        Painted(f.get());
        const double both = double(clock.nsecsElapsed()) / 1e6;
        saveMs += save;
        loadMs += both - save;
        state.SetIterationTime(both / 1e3);
        state.PauseTiming();
        f->Session().Stack().clear();
        ClearBoxes();
        state.ResumeTiming();
    }
    state.counters["save_ms"] = saveMs / double(state.iterations());
    state.counters["load_ms"] = loadMs / double(state.iterations());
}
BENCHMARK(BM_EditorWindow_SaveLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    SetMessageSink(nullptr);  // boxes and file dialogs answered from the queue
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
