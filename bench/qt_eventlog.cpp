// Event log: the cost of one new row with the grid holding 100 rows and at
// a full grid (22000 rows, the ring turning at every row), in the model
// alone and in the frame with its grid on screen.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <string>
#include <vector>

#include "TShowSigFrm.h"

using namespace kiv;

namespace {

// Names of a 200-board network, looked up as the engine does.
class TBenchNames : public TLogUnitNames {
public:
    TBenchNames()
    {
        for (uint32_t i = 0; i < 200; ++i)
            Names.push_back("Scheda " + std::to_string(i) + " - 01.000.000.000." + std::to_string(100 + i));
    }
    std::string UnitDisplayName(const TSerialNumber& serial) override
    {
        for (uint32_t i = 0; i < Names.size(); ++i)
            if (serial.Low == i && serial.High == 1)
                return Names[i];
        return {};
    }
    TSerialNumber DeviceSerial(int index) override { return {static_cast<uint32_t>(index), 0, 1}; }

private:
    std::vector<std::string> Names;
};

TSignalEvent EventNo(int64_t i)
{
    TSignalEvent e{};
    e.SerialNumber = {static_cast<uint32_t>(i % 200), 0, 1};
    e.Line = static_cast<uint8_t>(1 + i % 4);
    e.EvFlags = static_cast<uint8_t>(0x20 | (1 + i % 6));
    return e;
}

// Rows held: state.range(0); a grid that has not filled is emptied and
// refilled to that count now and then, outside the timing.
template <class TLog>
void AddRows(benchmark::State& state, TLog& log, TEventLogModel& model)
{
    const int held = static_cast<int>(state.range(0));
    const bool full = held >= TEventLogModel::GridRows - 1;
    auto refill = [&] {
        model.ClearLog();
        for (int i = 0; i < held; ++i)
            log.AddEventAt(EventNo(i), 40000.5 + i / 86400.0);
    };
    refill();
    int64_t n = 0;
    for (auto _ : state) {
        log.AddEventAt(EventNo(n), 40001.5 + n / 86400.0);
        ++n;
        if (!full && model.FilledRows() >= held + 100) {
            state.PauseTiming();
            refill();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EventLogAdd(benchmark::State& state)
{
    TBenchNames names;
    TEventLogModel model;
    model.SetController(&names);
    AddRows(state, model, model);
}
BENCHMARK(BM_EventLogAdd)->Arg(100)->Arg(22000)->Unit(benchmark::kMicrosecond);

void BM_EventLogFrameAdd(benchmark::State& state)
{
    TBenchNames names;
    TShowSigFrm frame(TLogColors{}, nullptr);
    frame.Model().SetController(&names);
    frame.resize(560, 400);
    frame.show();
    AddRows(state, frame, frame.Model());
    QApplication::processEvents();
}
BENCHMARK(BM_EventLogFrameAdd)->Arg(100)->Arg(22000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Interleaved repetitions, so that a busy moment of the machine does not
    // fall on one grid size only.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
