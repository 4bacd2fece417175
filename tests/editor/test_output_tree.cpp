// The outputs tree: addresses, node texts and pictures, drops, the insert
// commands, limits and compiling back into the relay table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "OutputTree.h"
#include "TextOrder.h"
#include "editor_test_util.h"

using namespace kiv;
using namespace kivtest;

namespace {

// Fixture for the editor tests: it holds the environment, the tree, the config and the editor.
// `rules` stays null until Use runs, so each test calls Use first. The editor is built with
// references to `tree`, `*cfg` and `env`, so all three must outlive it; they are declared before
// `rules` for that reason.
class OutputTreeTest : public ::testing::Test {
protected:
    // The config is moved in before the editor is rebuilt, so the new editor is bound to the new
    // config and not to the one just replaced.
    void Use(std::unique_ptr<TNetConfig> config)
    {
        cfg = std::move(config);
        rules = std::make_unique<TOutputEditor>(tree, *cfg, env);
    }
    // Adds a relay for the unit through the editor and records a non-fatal failure if it is not
    // Done. It returns the node written through the out pointer, or null if none was written.
    TOutputNode* NewRelay(const TSerialNumber& unit)
    {
        TOutputNode* made = nullptr;
        EXPECT_TRUE(rules->AddNewRelay(unit, &made).Done);
        return made;
    }
    // For relay and signal nodes the first ten characters are the bracketed address plus " - ",
    // e.g. "[--:01] - ", so tests can check addresses without the names that follow.
    static std::string Prefix(const TOutputNode* node) { return node->Text.substr(0, 10); }

    TEditorEnv env = TestEnv();
    TOutputTree tree;
    std::unique_ptr<TNetConfig> cfg;
    std::unique_ptr<TOutputEditor> rules;
};

}  // namespace

// NaturalCompare is expected to return -1, 0 or 1. Because each case is checked in both argument
// orders, its sign must flip, so the comparison must be antisymmetric; the equal case still works
// because -0 is 0.
TEST(NaturalOrder, NumbersByValueLettersWithoutCase)
{
    struct TCase {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"KN-16I 9", "KN-16I 19", -1},
        {"KN-16I 19", "KN-16I 109", -1},
        {"KN-16I 119", "KN-16I 199", -1},
        {"x2", "x10", -1},
        {"a", "B", -1},
        {"A", "b", -1},
        {"a", "A", -1},          // same letter: lower case first
        {"a", "\xC3\xA0", -1},   // a before à
        {"\xC3\xA0", "b", -1},   // à before b
        {"1", "01", -1},         // same value: fewer zeros first
        {"abc", "abcd", -1},
        {"[--:01] - x", "[01:01] - x", -1},
        {"Rele 1", "Rele 1", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NaturalCompare(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(NaturalCompare(c.b, c.a), -c.expected) << c.b << " / " << c.a;
    }
    std::vector<std::string> names{"KN-16I 199", "KN-16I 19", "KN-16I 109", "KN-16I 9", "KN-16I 119"};
    // Plain string order would put "KN-16I 109" before "KN-16I 19". NaturalLess must sort by the
    // numbers' values instead.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
    EXPECT_EQ(names, (std::vector<std::string>{"KN-16I 9", "KN-16I 19", "KN-16I 109", "KN-16I 119", "KN-16I 199"}));
}

// A TSmall board is expected to give two own relays (shown with "--" as ReleBoard 0) and then
// eight on expansion 1, ten addresses in all.
TEST_F(OutputTreeTest, AddressesOfABoardWithTwoRelaysAndOneExpansion)
{
    Use(MakeConfig({{TSmall, "Piccola"}}));
    const TSerialNumber unit = cfg->Devices[0].SerialNumber;
    const char* expected[] = {"[--:01] - ", "[--:02] - ", "[01:01] - ", "[01:02] - ", "[01:03] - ",
                              "[01:04] - ", "[01:05] - ", "[01:06] - ", "[01:07] - ", "[01:08] - "};
    // Each NewRelay takes the next free address, and own relays are used before expansion ones.
    for (const char* prefix : expected)
        EXPECT_EQ(Prefix(NewRelay(unit)), prefix);
    // The eleventh finds no address and is dropped without a message.
    const TEditOutcome eleventh = rules->AddNewRelay(unit);
    EXPECT_FALSE(eleventh.Done);
    EXPECT_FALSE(eleventh.HasMessage());
    EXPECT_EQ(tree.RelayCount(), 10);
}

TEST_F(OutputTreeTest, AddressesOfTheControllerAndOfClampedCounts)
{
    Use(MakeConfig({{THuge, "Enorme"}}));
    // The controller has no own relays: its first relay is expansion 1, relay 1.
    EXPECT_EQ(Prefix(NewRelay(ControllerSerial)), "[01:01] - ");
    // A serial number that is no device in use is the controller too.
    EXPECT_EQ(Prefix(NewRelay(Sn(0x42, 1, 1))), "[01:02] - ");
    EXPECT_EQ(tree.BoardCount(), 1);

    // 40 own relays in the catalogue: 16 fit the address bits; expansions stop at 63.
    const TSerialNumber huge = cfg->Devices[0].SerialNumber;
    // The record starts with the huge board's unit. AllocateRelayAddress fills in the next free
    // address and returns false once none is left. The RelayCount bound only keeps the loop from
    // running forever if allocation never failed.
    TRelayRecord relay = rules->NewRelayRecord(huge);
    int own = 0, last = 0;
    TOutputNode* made = nullptr;
    while (rules->AllocateRelayAddress(relay) && tree.RelayCount() < 200) {
        // `own` counts relays placed on ReleBoard 0, and `last` keeps the expansion of the final
        // relay placed.
        own += relay.ReleBoard == 0;
        last = relay.ReleBoard;
        made = rules->AddRelayNode(relay);
    }
    EXPECT_EQ(own, 16);
    ASSERT_NE(made, nullptr);
    EXPECT_LE(last, 63);
    EXPECT_EQ(rules->FirstFreeLine(huge), 1);
}

TEST_F(OutputTreeTest, NodeTextsAndPictures)
{
    Use(MakeConfig({{TLines, "Linee"}, {TInputs, "Ingressi"}, {TNone}, {TRelays, "Rele"}}));
    // The board's relays are still shown while the device carries the disabled option.
    cfg->Devices[3].Options = TDeviceEntry::OptDisabled;
    TRelayEntry& entry = cfg->Relays[0];
    entry.Board = 3;
    // The low nibble of RelayBits is ReleIndex and the next nibble is ReleBoard, and the text
    // shows the index plus one. So 4 is shown as "[--:05]", and 0x0015 (index 5, board 1) as
    // "[01:06]".
    entry.RelayBits = 4 | TRelayEntry::PolarityBit;  // ReleIndex 4, ReleBoard 0
    SetFixedText(entry.Name, sizeof entry.Name, "Uscita", 10);
    const uint8_t flags[] = {0x08 | 3, 0xA1, 0x32, 0x03, 0xA4, 0x55, 0x66, 0x07};
    const uint8_t sources[] = {1, 0, 0, 0, UnitController, UnitMap, 2, 0};
    // Slot s gets source sources[s], line s and flags[s]. Since a signal text starts with its
    // line, sorting by text keeps slot order, so expected[s] matches slot s.
    for (int s = 0; s < 8; ++s)
        entry.Signals[s] = TSignalSlot{sources[s], uint8_t(s), flags[s], 1, 0};
    TRelayEntry& timed = cfg->Relays[1];
    timed.Board = 3;
    timed.RelayBits = 0x0015 | TRelayEntry::TimedBit;  // ReleIndex 5, ReleBoard 1
    // Rebuilds the whole tree from cfg->Relays, which holds the two entries set above.
    rules->BuildOutputTree();

    ASSERT_EQ(tree.BoardCount(), 1);
    const TOutputNode* board = tree.Root.Child(0);
    // A board text is the device name, " - " and the device's formatted serial number.
    EXPECT_EQ(board->Text, "Rele - " + FormatSerialNumber(cfg->Devices[3].SerialNumber));
    EXPECT_EQ(board->Picture, TRelays);
    EXPECT_EQ(board->StatePicture, 15);
    ASSERT_EQ(board->ChildCount(), 2);
    const TOutputNode* relay = board->Child(0);
    EXPECT_EQ(relay->Text, "[--:05] - " + FormatSerialNumber(cfg->Devices[3].SerialNumber) + " - Uscita");
    EXPECT_EQ(relay->Picture, TRelays);
    EXPECT_EQ(relay->StatePicture, 9);  // 7 + 2 x Polarity
    EXPECT_EQ(board->Child(1)->Text.substr(0, 10), "[01:06] - ");
    EXPECT_EQ(board->Child(1)->StatePicture, 8);  // 7 + Timed

    struct TSignalView {
        std::string text;
        int picture;
        int state;
    };
    // Every signal from device 0 shows this same board text after its address.
    const std::string lines = "Linee - " + FormatSerialNumber(cfg->Devices[0].SerialNumber);
    // Signals sorted by text: line first (slot s has line s).
    const std::vector<TSignalView> expected = {
        {"[00:00] - Ingressi - " + FormatSerialNumber(cfg->Devices[1].SerialNumber), TInputs, 14},
        {"[01:10] - " + lines, TLines, 11},
        {"[02:03] - " + lines, TLines, 12},
        {"[03:00] - " + lines, TLines, 13},
        {"[04:10] - Controller", 3, 4},
        {"[05:05] - Kiv-Map", 0, 3},
        {"[06:06] - KN-NONE " + FormatSerialNumber(cfg->Devices[2].SerialNumber), NoPicture, 2},
        {"[07:00] - " + lines, TLines, 0},
    };
    ASSERT_EQ(relay->ChildCount(), 8);
    for (int s = 0; s < 8; ++s) {
        const TOutputNode* signal = relay->Child(s);
        EXPECT_EQ(signal->Text, expected[size_t(s)].text) << s;
        EXPECT_EQ(signal->Picture, expected[size_t(s)].picture) << s;
        EXPECT_EQ(signal->StatePicture, expected[size_t(s)].state) << s;
    }
    // The controller's name was empty: showing a signal of it named it.
    EXPECT_EQ(FixedText(cfg->Name, 11), "Controller");
}

// Compiling writes the table in tree order. Boards come by natural text order, so "Alfa" comes
// before "Zeta", and relays come by address within a board: A1 (index 0) before A3 (index 2), and
// Z1 (index 0) before Z2 (index 1).
TEST_F(OutputTreeTest, BuildAndCompileGiveTheTableInTreeOrder)
{
    Use(MakeConfig({{TRelays, "Zeta"}, {TRelays, "Alfa"}}));
    auto entry = [&](int k, uint8_t board, uint16_t bits, const char* name) {
        cfg->Relays[k].Board = board;
        cfg->Relays[k].RelayBits = bits;
        SetFixedText(cfg->Relays[k].Name, 11, name, 10);
    };
    entry(0, 0, 0xF001, "Z2");  // reserved bits set
    entry(1, 1, 0x0002, "A3");
    entry(2, 0, 0x0000, "Z1");
    entry(3, 1, 0x0000, "A1");
    // Slots 0 to 4 of A1 stay free. After compile A1 is entry 0, so its signal must have moved to
    // slot 0.
    cfg->Relays[3].Signals[5] = TSignalSlot{0, 9, 0xA4, 0, 0};  // a gap before the signal
    rules->BuildOutputTree();
    ASSERT_TRUE(rules->CompileOutputs().Done);
    const char* order[] = {"A1", "A3", "Z1", "Z2"};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(FixedText(cfg->Relays[k].Name, 11), order[k]) << k;
    EXPECT_EQ(+cfg->Relays[3].RelayBits, 0x0001);  // bits 12-15 cleared
    EXPECT_EQ(cfg->Relays[0].Signals[0].Line, 9);  // slots packed from the first
    EXPECT_TRUE(cfg->Relays[0].Signals[5].IsFree());
    // Only four relays exist, so entry 4 must be left free by the compile.
    EXPECT_TRUE(cfg->Relays[4].IsFree());
}

TEST_F(OutputTreeTest, CompileErrorsLeaveTheTableAsItWas)
{
    Use(MakeConfig({{TRelays, "R"}, {TLines, "L"}}));
    TOutputNode* relay = NewRelay(cfg->Devices[0].SerialNumber);
    TSignalRecord signal;
    signal.SerialNumber = cfg->Devices[1].SerialNumber;
    signal.Line = 1;
    signal.SigFlags = 0xA4;
    ASSERT_NE(rules->AddSignalNode(relay, signal), nullptr);
    ASSERT_TRUE(rules->CompileOutputs().Done);
    const auto compiled = std::make_unique<TNetConfig>(*cfg);

    // The signal's device got another serial number without the tree hearing of it.
    const TSerialNumber old = cfg->Devices[1].SerialNumber;
    // No device now has the signal's serial number, so the compile must fail on that signal.
    cfg->Devices[1].SerialNumber = Sn(0x02, 2, 2);
    const auto before = std::make_unique<TNetConfig>(*cfg);
    TEditOutcome failed = rules->CompileOutputs();
    EXPECT_FALSE(failed.Done);
    EXPECT_STREQ(failed.Message, MsgBadAddress);
    // Text joins the message and the signal's stored serial number with ": ".
    EXPECT_EQ(failed.Text(env), std::string(MsgBadAddress) + ": " + FormatSerialNumber(old));
    // The whole config must be byte-identical to the copy taken just before the failed compile,
    // not only the relay table.
    EXPECT_TRUE(SameBytes(*cfg, *before));
    cfg->Devices[1].SerialNumber = old;

    // More relays than entries: the 257th in tree order (the device's, after
    // the controller's 256) fails with its owner's serial number.
    for (int i = 0; i < 256; ++i) {
        // AddRelayNode is given a fixed address instead of one from AllocateRelayAddress. Together
        // with the device's one relay this makes 257 relays, one more than compile accepts.
        TRelayRecord extra = rules->NewRelayRecord(ControllerSerial);
        extra.ReleBoard = 1;
        rules->AddRelayNode(extra);
    }
    failed = rules->CompileOutputs();
    EXPECT_STREQ(failed.Message, MsgRelayConfig);
    // Detail starts with a space before the owner's serial number.
    EXPECT_EQ(failed.Detail, " " + FormatSerialNumber(cfg->Devices[0].SerialNumber));
    // Only the relay table is compared, because the device serial number was restored above.
    EXPECT_EQ(std::memcmp(cfg->Relays, compiled->Relays, sizeof cfg->Relays), 0);
}

namespace {

// Chooses the node a drop case aims at: no node, the test's board, its relay, or that relay's
// first signal.
enum TTarget { Empty, OnBoard, OnRelay, OnSignal };

// One drop case: the expected CanDrop answer and DecideDrop action, plus, for NewSignal, the
// expected flags, line and mask. The mask is checked against both InputMask and StateMask, and
// fields left out are expected to be zero.
struct TDropCase {
    const char* what;
    int source;  // RootNode or a device index
    TTarget target;
    bool accepted;
    TDropDecision::TAction action;
    uint8_t flags = 0;
    uint8_t line = 0;
    uint16_t mask = 0;
};

}  // namespace

TEST_F(OutputTreeTest, DropRulesAndDefaults)
{
    // 0 lines, 1 inputs, 2 relays, 3 nothing, 4 lines + inputs + relays
    Use(MakeConfig({{TLines, "Linee"}, {TInputs, "Ingressi"}, {TRelays, "Rele"}, {TNone, "Vuota"}, {TMix, "Mista"}}));
    TOutputNode* relay = NewRelay(cfg->Devices[2].SerialNumber);
    TSignalRecord used;
    used.SerialNumber = cfg->Devices[0].SerialNumber;
    used.SigFlags = 0xA4;
    for (uint8_t line : {1, 2}) {
        used.Line = line;
        rules->AddSignalNode(relay, used);
    }
    TOutputNode* board = relay->Parent;
    TOutputNode* signal = relay->Child(0);

    // Some cases are accepted yet decide None: a lines-only board dropped on a board is accepted
    // but creates nothing. Device 7 is past the five devices in use.
    const TDropCase cases[] = {
        {"controller on empty space", RootNode, Empty, true, TDropDecision::NewRelay},
        {"relay board on empty space", 2, Empty, true, TDropDecision::NewRelay},
        {"lines only on empty space", 0, Empty, false, TDropDecision::None},
        {"nothing on empty space", 3, Empty, false, TDropDecision::None},
        {"lines only on a board", 0, OnBoard, true, TDropDecision::None},
        {"mixed board on another's board", 4, OnBoard, true, TDropDecision::NewRelay},
        {"controller on a relay", RootNode, OnRelay, true, TDropDecision::NewSignal, 0xA4, 0},
        {"inputs only on a relay", 1, OnRelay, true, TDropDecision::NewSignal, 0x08, 0, 1},
        {"lines on a relay: first free line", 0, OnRelay, true, TDropDecision::NewSignal, 0xA4, 3},
        {"nothing on a relay", 3, OnRelay, true, TDropDecision::NewSignal, 0x66, 0},
        {"mixed board on a signal", 4, OnSignal, true, TDropDecision::NewSignal, 0xA4, 1},
        {"device not in use", 7, OnRelay, false, TDropDecision::None},
    };
    for (const auto& c : cases) {
        TOutputNode* target = c.target == Empty ? nullptr : c.target == OnBoard ? board : c.target == OnRelay ? relay : signal;
        EXPECT_EQ(rules->CanDrop(c.source, target), c.accepted) << c.what;
        const TDropDecision d = rules->DecideDrop(c.source, target);
        EXPECT_EQ(d.Action, c.action) << c.what;
        // None of these decisions carries a message, so refusals here are silent.
        EXPECT_EQ(d.Message, nullptr) << c.what;
        if (d.Action == TDropDecision::NewRelay) {
            // A new relay belongs to the dropped source: the controller for RootNode, otherwise
            // that device.
            EXPECT_EQ(d.Unit, c.source == RootNode ? ControllerSerial : cfg->Devices[c.source].SerialNumber) << c.what;
        }
        if (d.Action == TDropDecision::NewSignal) {
            EXPECT_EQ(d.Relay, relay) << c.what;
            EXPECT_EQ(+d.Signal.SigFlags, +c.flags) << c.what;
            EXPECT_EQ(+d.Signal.Line, +c.line) << c.what;
            EXPECT_EQ(+d.Signal.InputMask, +c.mask) << c.what;
            EXPECT_EQ(+d.Signal.StateMask, +c.mask) << c.what;
        }
    }

    // Dropping the relay board on a board puts the new relay under its own board.
    TOutputNode* made = nullptr;
    // The mixed device is dropped on device 2's board, but the relay is placed under the mixed
    // device's own board node.
    ASSERT_TRUE(rules->Drop(4, board, &made).Done);
    EXPECT_EQ(made->Relay.SerialNumber, cfg->Devices[4].SerialNumber);
    EXPECT_EQ(made->Parent, rules->FindBoardNode(cfg->Devices[4].SerialNumber));
}

TEST_F(OutputTreeTest, ARelayTakesFifteenSignalsByDropAndSixteenAtMost)
{
    Use(MakeConfig({{TRelays, "Rele"}, {TLines, "Linee"}}));
    TOutputNode* relay = NewRelay(cfg->Devices[0].SerialNumber);
    for (int i = 0; i < 14; ++i)
        ASSERT_TRUE(rules->Drop(1, relay).Done);
    EXPECT_TRUE(rules->CanDrop(1, relay));
    // Dropping on a signal node is judged like dropping on its relay.
    EXPECT_TRUE(rules->CanDrop(1, relay->Child(0)));
    ASSERT_TRUE(rules->Drop(1, relay).Done);
    EXPECT_EQ(relay->ChildCount(), 15);
    EXPECT_FALSE(rules->CanDrop(1, relay));
    // At 15 signals, drops on the relay and on any of its signals are refused, and Drop itself
    // fails.
    EXPECT_FALSE(rules->CanDrop(1, relay->Child(3)));
    EXPECT_FALSE(rules->Drop(1, relay).Done);

    // The signal command reaches 16, then refuses with a message.
    TSignalRecord signal;
    signal.SerialNumber = cfg->Devices[1].SerialNumber;
    EXPECT_TRUE(rules->CanAddSignal(relay->Child(0)).Done);
    // Adding with a signal node selected adds to that signal's relay, giving the sixteenth signal.
    EXPECT_TRUE(rules->AddSignal(relay->Child(0), signal).Done);
    EXPECT_STREQ(rules->CanAddSignal(relay).Message, MsgSignalLimit);
    const TEditOutcome seventeenth = rules->AddSignal(relay, signal);
    EXPECT_FALSE(seventeenth.Done);
    EXPECT_STREQ(seventeenth.Message, MsgSignalLimit);
    EXPECT_STREQ(rules->PlanNewSignal(relay, 1).Outcome.Message, MsgSignalLimit);
    EXPECT_EQ(relay->ChildCount(), 16);
    // The compile accepts a relay with sixteen signals.
    EXPECT_TRUE(rules->CompileOutputs().Done);
}

TEST_F(OutputTreeTest, EveryInsertPathStopsAt256Relays)
{
    auto config = MakeConfig({});
    for (int i = 0; i < 40; ++i) {
        config->Devices[i].BoardType = TRelays;
        // Each device gets a relay-board serial number, and NumOfDevices makes all 40 count as in
        // use.
        config->Devices[i].SerialNumber = DeviceSerial(i, TRelays);
    }
    config->NumOfDevices = 40;
    Use(std::move(config));

    EXPECT_TRUE(rules->InsertBoardRelays(0).Done);
    // One TRelays board inserts 8 relays.
    EXPECT_EQ(tree.RelayCount(), 8);
    EXPECT_FALSE(rules->InsertBoardRelays(RootNode).Done);  // the controller has no own relays

    std::vector<int> order{RootNode};
    for (int i = 0; i < 40; ++i)
        order.push_back(i);
    // 40 boards at 8 relays each would exceed 256. The call still reports Done, but carries
    // MsgRelayBudget to say it stopped at the limit.
    const TEditOutcome all = rules->InsertAllRelays(order);
    EXPECT_TRUE(all.Done);
    EXPECT_STREQ(all.Message, MsgRelayBudget);
    EXPECT_EQ(tree.RelayCount(), 256);
    // 256 relays compile, while the earlier test showed that 257 fail.
    EXPECT_TRUE(rules->CompileOutputs().Done);

    // With the tree full, every path that inserts a relay must refuse with the same message, and
    // the count must stay 256.
    const TEditOutcome refused[] = {
        rules->InsertRelay(39),
        rules->InsertBoardRelays(39),
        rules->InsertAllRelays(order),
        rules->AddRelayToUnit(SelectController),
        rules->Drop(RootNode, nullptr),
        rules->Drop(5, tree.Root.Child(0)),
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(r.Done);
        EXPECT_STREQ(r.Message, MsgRelayBudget);
    }
    EXPECT_EQ(tree.RelayCount(), 256);
}

TEST_F(OutputTreeTest, NewSignalPlansFollowTheSource)
{
    Use(MakeConfig({{TLines, "L"}, {TInputs, "I"}, {TNone, "N"}, {TMix, "M"}, {TRelays, "R"}, {THuge, "H"}}));
    // The relay sits on device 4, a relay board. Each case gives a source value (a device index or
    // a Select constant) and the plan expected for it.
    TOutputNode* relay = NewRelay(cfg->Devices[4].SerialNumber);
    struct TCase {
        int value;
        TSignalForm form;
        int highestLine;
        int inputs;
        uint8_t presetFlags;
    } cases[] = {
        {SelectController, TSignalForm::AskAlarm, 0, 8, 0},
        {SelectMap, TSignalForm::Io, 0, 16, 0x08},
        {0, TSignalForm::Alarm, 4, 0, 0},
        {1, TSignalForm::Io, 0, 8, 0x08},
        {2, TSignalForm::Alarm, 0, 0, 0x66},
        {3, TSignalForm::AskAlarm, 4, 8, 0},
        {5, TSignalForm::AskAlarm, 255, 16, 0},  // counts clamped to the fields
    };
    for (const auto& c : cases) {
        // A plan takes its form, its highest line, its input count and its preset flags from the
        // source's board type, not from the relay.
        const TNewSignalPlan plan = rules->PlanNewSignal(relay, c.value);
        ASSERT_TRUE(plan.Outcome.Done) << c.value;
        EXPECT_EQ(plan.Form, c.form) << c.value;
        EXPECT_EQ(plan.HighestLine, c.highestLine) << c.value;
        EXPECT_EQ(plan.Inputs, c.inputs) << c.value;
        EXPECT_EQ(+plan.Preset.SigFlags, +c.presetFlags) << c.value;
    }
    EXPECT_FALSE(rules->PlanNewSignal(nullptr, 0).Outcome.Done);          // nothing selected
    // A plan needs a relay node: null and board nodes are refused, and so is a source value that
    // names no unit.
    EXPECT_FALSE(rules->PlanNewSignal(relay->Parent, 0).Outcome.Done);    // a board node
    EXPECT_FALSE(rules->PlanNewSignal(relay, 77).Outcome.Done);           // no such unit
    const TNewSignalPlan ask = rules->PlanNewSignal(relay, 3);
    // Only AskAlarm plans carry a question; an Alarm plan for the lines board has none.
    EXPECT_STREQ(ask.Question, MsgAlarmQuestion);
    EXPECT_EQ(rules->PlanNewSignal(relay, 0).Question, nullptr);
    // The boolean chooses the record kind: false gives an I/O record and true gives one that is
    // not I/O.
    EXPECT_TRUE(TOutputEditor::NewSignalRecord(ask, false).IsIo());
    EXPECT_FALSE(TOutputEditor::NewSignalRecord(ask, true).IsIo());
}

TEST_F(OutputTreeTest, PropertiesKeepAddressesApart)
{
    Use(MakeConfig({{TRelays, "Rele"}, {TLines, "Linee"}}));
    TOutputNode* first = NewRelay(cfg->Devices[0].SerialNumber);
    // The two relays take indexes 0 and 1 on the same board.
    TOutputNode* second = NewRelay(cfg->Devices[0].SerialNumber);
    TRelayRecord values = second->Relay;
    values.ReleIndex = first->Relay.ReleIndex;
    // Moving the second relay onto the first one's index is refused, and the relay keeps index 1.
    const TEditOutcome clash = rules->SetRelay(second, values);
    EXPECT_STREQ(clash.Message, MsgAddressInUse);
    EXPECT_EQ(second->Relay.ReleIndex, 1);
    values.ReleIndex = 7;
    values.Name = "Sirena";
    ASSERT_TRUE(rules->SetRelay(second, values).Done);
    // Index 7 is shown as "[--:08]", since the text adds one.
    const TOutputNode* moved = rules->RelayAtAddress(cfg->Devices[0].SerialNumber, 7, nullptr);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->Text.substr(0, 10), "[--:08] - ");
    // A TRelays board reports 8 own relays, so index 7 is its last.
    EXPECT_EQ(rules->RelayLimitsOf(*moved).OwnRelays, 8);

    TSignalRecord bad;
    bad.SerialNumber = Sn(0x33, 3, 3);
    // RelayAtAddress returns a const node, so the cast is needed to add signals under it.
    // AddSignalNode accepts a signal whose serial number names no device; only SignalEditInfoOf
    // reports it.
    TOutputNode* stray = rules->AddSignalNode(const_cast<TOutputNode*>(moved), bad);
    EXPECT_STREQ(rules->SignalEditInfoOf(*stray).Outcome.Message, MsgWrongSerial);
    TSignalRecord line = bad;
    line.SerialNumber = cfg->Devices[1].SerialNumber;
    TOutputNode* good = rules->AddSignalNode(const_cast<TOutputNode*>(moved), line);
    const TSignalEditInfo info = rules->SignalEditInfoOf(*good);
    EXPECT_TRUE(info.Outcome.Done);
    // A signal from the lines board allows lines up to 4.
    EXPECT_EQ(info.HighestLine, 4);
}

TEST_F(OutputTreeTest, ObserverHearsEveryChangeOfShape)
{
    // Counts each notification and keeps the row of the last inserted node, so tests can check
    // where the tree reported the insert.
    struct TCounter : TOutputTreeObserver {
        int inserts = 0, removes = 0, resets = 0, lastRow = -1;
        void AfterInsert(const TOutputNode& node) override
        {
            ++inserts;
            lastRow = node.Row();
        }
        void AfterRemove(const TOutputNode&, int) override { ++removes; }
        void AfterReset() override { ++resets; }
    } counter;
    Use(MakeConfig({{TRelays, "Rele"}}));
    tree.Observer = &counter;
    NewRelay(cfg->Devices[0].SerialNumber);  // a board node and a relay node
    // The first relay of a board creates the board node and the relay node, each reported once.
    EXPECT_EQ(counter.inserts, 2);
    TOutputNode* second = NewRelay(cfg->Devices[0].SerialNumber);
    EXPECT_EQ(counter.lastRow, second->Row());
    rules->RemoveNode(second);
    EXPECT_EQ(counter.removes, 1);

    // A copy (an undo snapshot) is the same tree without the observer.
    TOutputTree copy(tree);
    EXPECT_EQ(copy.Observer, nullptr);
    EXPECT_EQ(OutputTraceText(copy), OutputTraceText(tree));
    const TOutputNode* relay = tree.Root.Child(0)->Child(0);
    EXPECT_EQ(copy.NodeAt(tree.PathOf(relay))->Text, relay->Text);
    EXPECT_EQ(copy.NodeAt({0, 0})->Parent, copy.NodeAt({0}));
    EXPECT_EQ(copy.NodeAt({3}), nullptr);

    // Refreshing texts and rebuilding each report one reset, so the insert count stays at the two
    // from the first relay plus one from the second.
    rules->RefreshOutputTexts();
    rules->BuildOutputTree();
    EXPECT_EQ(counter.resets, 2);
    EXPECT_EQ(counter.inserts, 3);  // none told one by one
}
