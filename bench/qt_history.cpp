// The history viewer: open a history file of 100 000 records and show it
// (read, decode, the newest rows into the grid, painted), against reading
// and decoding the same file alone. Goal: the whole opening within 1 s.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "HistoryFile.h"
#include "HistoryFilter.h"
#include "HistoryRecord.h"
#include "ProgramContext.h"
#include "THistoryFrm.h"
#include "TWaitPleaseFrm.h"
#include "TShowSigFrm.h"

using namespace kiv;

namespace {

constexpr int Records = 100000;

// A history as a controller keeps it: mostly events of 200 boards, some I/O
// signals, weather changes and controller notices.
std::vector<uint8_t> LongHistory()
{
    std::vector<uint8_t> all;
    all.reserve(size_t(Records) * 23);
    for (int i = 0; i < Records; ++i) {
        std::vector<uint8_t> body;
        if (i % 50 == 0) {
            body = {HistPowerOn};
        } else if (i % 37 == 0) {
            body = {HistWeather, uint8_t(i % 4), 0, uint8_t(i % 201)};
        } else {
            TSignalEvent e{};
            e.SerialNumber = {static_cast<uint32_t>(i % 200), 0, 1};
            e.Line = static_cast<uint8_t>(1 + i % 8);
            const bool io = i % 11 == 0;
            e.EvFlags = io ? 0x0A : static_cast<uint8_t>(0x20 | (1 + i % 6));
            body.push_back(io ? HistIoEvent : HistEvent);
            const auto* p = reinterpret_cast<const uint8_t*>(&e);
            body.insert(body.end(), p, p + sizeof e);
        }
        const auto r = EncodeHistoryRecord(400000000u + uint32_t(i) * 7, uint16_t(i % 1000), body);
        all.insert(all.end(), r.begin(), r.end());
    }
    return all;
}

struct TFixture {
    TFixture()
    {
        Path = Dir.filePath("long.kdl");
        TKdlHeader h;
        h.DownloadTime = NowLocal();
        h.Note = "Benchmark";
        std::string error;
        WriteKdlFile(Path.toStdString(), h, LongHistory(), error);
    }
    QTemporaryDir Dir;
    QString Path;
};

TFixture& Fixture()
{
    static TFixture f;
    return f;
}

double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Reference: the file read and every record decoded, nothing shown.
void BM_HistoryDecode100k(benchmark::State& state)
{
    const std::string path = Fixture().Path.toStdString();
    size_t rows = 0;
    for (auto _ : state) {
        TKdlFile file;
        std::string error;
        ReadKdlFile(path, file, error);
        rows = DecodeHistoryRows(file.Records).size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_HistoryDecode100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The viewer, created once as the program does, opening the file and
// showing it until the grid has been painted.
void BM_HistoryViewerOpen100k(benchmark::State& state)
{
    TWaitPleaseFrm wait;
    THistoryFrm viewer(TLogColors::FromOptions(DefaultUsrOptions()), wait);
    viewer.resize(700, 520);
    double wallMs = 0, cpuMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpu = CpuMs();
        viewer.Open(nullptr, Fixture().Path);
        viewer.show();
        viewer.LoadIfPending();
        // Rows reach the grid in batches, the window painting between them.
        while (!viewer.Loaded())
            QApplication::processEvents();
        viewer.repaint();
        QApplication::processEvents();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        cpuMs += CpuMs() - cpu;
        wallMs += ms;
        state.SetIterationTime(ms / 1e3);
        if (viewer.RowCount() == 0)
            state.SkipWithError("no rows");
        viewer.hide();
    }
    state.counters["open_ms"] = wallMs / double(state.iterations());
    state.counters["open_cpu_ms"] = cpuMs / double(state.iterations());
    state.counters["grid_rows"] = viewer.LogHistFrm()->Model().FilledRows();
}
BENCHMARK(BM_HistoryViewerOpen100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A free-text filter over the 100 000 records: every row's texts are built
// and searched, then the kept rows go into the grid.
void BM_HistoryViewerTextFilter100k(benchmark::State& state)
{
    TWaitPleaseFrm wait;
    THistoryFrm viewer(TLogColors::FromOptions(DefaultUsrOptions()), wait);
    viewer.resize(700, 520);
    viewer.Open(nullptr, Fixture().Path);
    viewer.show();
    viewer.LoadIfPending();
    while (!viewer.Loaded())
        QApplication::processEvents();
    auto* text = viewer.findChild<QLineEdit*>(QStringLiteral("TestoEd"));
    size_t kept = 0;
    int round = 0;
    for (auto _ : state) {
        // Alternating texts, so that each round filters anew.
        text->setText(++round % 2 ? QStringLiteral("manom") : QStringLiteral("guasto"));
        viewer.ApplyFilter();
        while (!viewer.Loaded())
            QApplication::processEvents();
        kept = viewer.ShownCount();
    }
    state.counters["kept"] = double(kept);
}
BENCHMARK(BM_HistoryViewerTextFilter100k)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
