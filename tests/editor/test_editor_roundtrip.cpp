// A full configuration from the simulator (200 boards, 256 outputs with 16
// signals each) through the editor and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "ConfigFile.h"
#include "TBoardsInfoFile.h"
#include "TEditorModel.h"
#include "full_network.h"

using namespace kiv;

namespace {

class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(kinds.LoadCatalogue(KIV_BOARDS_FILE, error)) << error;
        ASSERT_TRUE(boards.LoadFromFile(KIV_BOARDS_FILE));
        cfg = kivtest::FullNetwork(kinds);
    }
    // The working copy after opening the editor on `given` and leaving with OK.
    std::unique_ptr<TNetConfig> Edited(const TNetConfig& given)
    {
        TEditorModel model(TEditorEnv{&boards, {}});
        model.TraceFolder = ::testing::TempDir();
        model.Open(&given);
        const TEditOutcome applied = model.ApplyEditor();
        EXPECT_TRUE(applied.Done) << applied.Text(model.Env());
        return std::make_unique<TNetConfig>(model.Config());
    }

    kivsim::TBoardKinds kinds;
    TBoardsInfoFile boards;
    std::unique_ptr<TNetConfig> cfg;
};

// A relay entry as what it means: its owner, address, timer and name, and
// the set of its signals, whatever the order of entries and slots.
using TOutputMeaning = std::tuple<int, int, int, std::string, std::vector<std::vector<uint8_t>>>;

std::vector<TOutputMeaning> Meaning(const TNetConfig& cfg)
{
    std::vector<TOutputMeaning> outputs;
    for (const auto& relay : cfg.Relays) {
        if (relay.IsFree())
            continue;
        std::vector<std::vector<uint8_t>> signals;
        for (const auto& slot : relay.Signals)
            if (!slot.IsFree()) {
                const auto* p = reinterpret_cast<const uint8_t*>(&slot);
                signals.emplace_back(p, p + sizeof slot);
            }
        std::sort(signals.begin(), signals.end());
        outputs.emplace_back(relay.Board, relay.RelayBits, relay.Time, FixedText(relay.Name, 11), std::move(signals));
    }
    std::sort(outputs.begin(), outputs.end());
    return outputs;
}

}  // namespace

TEST_F(RoundTrip, TheNetworkIsFull)
{
    EXPECT_EQ(cfg->NumOfDevices, MaxDevices);
    int atm = 0;
    for (int i = 0; i < MaxDevices; ++i)
        atm += cfg->Devices[i].Extra != AtmNone;
    EXPECT_GT(atm, 0);
    for (const auto& relay : cfg->Relays) {
        ASSERT_FALSE(relay.IsFree());
        for (const auto& slot : relay.Signals)
            ASSERT_FALSE(slot.IsFree());
    }
}

TEST_F(RoundTrip, OpenedAndAppliedUnchangedIsByteForByteTheSame)
{
    // The first pass keeps every byte outside the relay table and every
    // output with its signals; it lists the outputs in the tree's order.
    const auto first = Edited(*cfg);
    EXPECT_EQ(std::memcmp(first.get(), cfg.get(), offsetof(TNetConfig, Relays)), 0);
    EXPECT_EQ(first->Reserved36776, cfg->Reserved36776);
    EXPECT_EQ(Meaning(*first), Meaning(*cfg));

    // From then on opening and applying changes no byte.
    const auto second = Edited(*first);
    EXPECT_EQ(std::memcmp(second.get(), first.get(), sizeof(TNetConfig)), 0);
    EXPECT_EQ(SaveConfigBytes(*second), SaveConfigBytes(*first));
}

TEST_F(RoundTrip, ACompactSnapshotOfTheFullNetworkRestoresIt)
{
    TEditorModel model(TEditorEnv{&boards, {}});
    model.TraceFolder = ::testing::TempDir();
    model.Open(cfg.get());
    const TEditorState before = model.State();
    const TEditorSnapshot snapshot = model.Snapshot();
    ASSERT_TRUE(model.RemoveOutputNode(model.Outputs().Root.Child(3)).Done);
    ASSERT_TRUE(model.DeleteBoard(7).Done);
    model.Restore(snapshot);
    std::vector<std::string> now, then;
    model.Outputs().ForEach([&now](const TOutputNode& n) { now.push_back(n.Text + std::to_string(n.StatePicture)); });
    before.Outputs.ForEach([&then](const TOutputNode& n) { then.push_back(n.Text + std::to_string(n.StatePicture)); });
    EXPECT_EQ(now, then);
    EXPECT_EQ(std::memcmp(&model.Config(), &before.Config, sizeof(TNetConfig)), 0);
}
