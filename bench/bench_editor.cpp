// The configuration editor on a full network (200 boards, 256 outputs with
// 16 signals each): opening (the trees built), applying (the outputs
// compiled back, the trace file written), one drop, and restoring undo
// snapshots. The reference is the relay table's own build from the same
// output list, measured in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RelayTable.h"
#include "TBoardsInfoFile.h"
#include "TEditorModel.h"
#include "full_network.h"

namespace {

using namespace kiv;

struct TFullNetwork {
    TFullNetwork()
    {
        std::string error;
        kivsim::TBoardKinds kinds;
        if (!kinds.LoadCatalogue(KIV_BOARDS_FILE, error) || !Boards.LoadFromFile(KIV_BOARDS_FILE))
            std::abort();
        Config = kivtest::FullNetwork(kinds);
        char pattern[] = "/tmp/kiv_bench_editor_XXXXXX";
        Folder = mkdtemp(pattern);
    }
    ~TFullNetwork() { std::filesystem::remove_all(Folder); }
    std::unique_ptr<TEditorModel> Open() const
    {
        auto model = std::make_unique<TEditorModel>(TEditorEnv{&Boards, {}});
        model->TraceFolder = Folder;
        model->Open(Config.get());
        return model;
    }

    TBoardsInfoFile Boards;
    std::unique_ptr<TNetConfig> Config;
    std::string Folder;
};

const TFullNetwork& Network()
{
    static const TFullNetwork network;
    return network;
}

void BM_Editor_Open(benchmark::State& state)
{
    const auto& network = Network();
    auto model = network.Open();
    for (auto _ : state)
        model->Open(network.Config.get());
    state.counters["nodes"] = model->Outputs().NodeCount();
}
BENCHMARK(BM_Editor_Open)->Unit(benchmark::kMillisecond);

void BM_Editor_Apply(benchmark::State& state)
{
    auto model = Network().Open();
    for (auto _ : state)
        benchmark::DoNotOptimize(model->ApplyEditor().Done);
}
BENCHMARK(BM_Editor_Apply)->Unit(benchmark::kMillisecond);

void BM_Editor_BuildRelayTable(benchmark::State& state)
{
    auto model = Network().Open();
    const std::vector<TOutputListItem> list = model->OutputRules().OutputList();
    auto cfg = std::make_unique<TNetConfig>(model->Config());
    for (auto _ : state)
        BuildRelayTable(*cfg, nullptr, list);
}
BENCHMARK(BM_Editor_BuildRelayTable)->Unit(benchmark::kMillisecond);

// A signal dropped on a relay of the full tree, and taken away again.
void BM_Editor_DropSignal(benchmark::State& state)
{
    auto model = Network().Open();
    TOutputNode* relay = model->Outputs().Root.Child(0)->Child(0);
    model->RemoveOutputNode(relay->Child(0));  // room for one
    model->RemoveOutputNode(relay->Child(0));
    for (auto _ : state) {
        model->DropOnOutputs(0, relay);
        model->RemoveOutputNode(relay->Child(relay->ChildCount() - 1));
    }
}
BENCHMARK(BM_Editor_DropSignal)->Unit(benchmark::kMicrosecond);

// Undo by snapshots: 100 restores of the state before an edit.
void BM_Editor_Undo100(benchmark::State& state)
{
    auto model = Network().Open();
    const auto before = std::make_unique<TEditorState>(model->State());
    for (auto _ : state)
        for (int i = 0; i < 100; ++i)
            model->Restore(*before);
}
BENCHMARK(BM_Editor_Undo100)->Unit(benchmark::kMillisecond);

}  // namespace
