// The working copy: weather routing, the device tree's edits, the modem
// page, applying, files, trace files and undo snapshots.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "ConfigFile.h"
#include "TEditorModel.h"
#include "editor_test_util.h"

using namespace kiv;
using namespace kivtest;
namespace fs = std::filesystem;

namespace {

class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/kiv_editor_XXXXXX";
        // mkdtemp creates the directory and returns the filled-in buffer, which is copied into
        // Path before the array goes out of scope.
        Path = mkdtemp(pattern);
    }
    // Removes the folder recursively, so the trace files and saved configurations a test writes
    // disappear with the folder object.
    ~ScratchFolder() { fs::remove_all(Path); }
    // Joins a bare file name onto the folder, for the trace and .cfg files the model reads and
    // writes there.
    std::string File(const char* name) const { return (fs::path(Path) / name).string(); }
    std::string Path;
};

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the "\r\n" line ends exactly as written, which the trace comparisons rely
    // on. If the file cannot be opened, the buffer yields nothing and the result is empty, just as
    // for an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Weather routing: 0 and 2 produce, 1 consumes 0, 3 names 4 (no producer),
// 5 a weather station outside the tree; entry 7 lies beyond the devices in use.
std::unique_ptr<TNetConfig> WeatherConfig()
{
    // Six devices are in use, so NumOfDevices is 6 and indices 0 to 5 are valid; index 6 and up
    // lie outside.
    auto cfg = MakeConfig({{TMeteo, "Meteo A"}, {TLines, "Linee"}, {TMeteo, "Meteo B"}, {TInputs, "Ingressi"},
                           {TRelays, "Rele"}, {TMeteo, "Meteo C"}});
    // Each value is the device whose weather data the entry takes. 0 and 2 name themselves, 1
    // names 0, 3 names 4, and 4 and 5 name no one.
    const uint8_t extra[] = {0, 0, 2, 4, AtmNone, AtmNone};
    for (int i = 0; i < 6; ++i)
        cfg->Devices[i].Extra = extra[i];
    // Sets a routing value on a slot past the used devices, so later checks can show that building
    // and applying ignore it.
    cfg->Devices[7].Extra = 7;
    return cfg;
}

}  // namespace

TEST(WeatherRouting, BuildAndApply)
{
    auto cfg = WeatherConfig();
    // The tree is read from the Extra fields alone. Device 5 is a weather board with AtmNone, so
    // it does not become a producer, which leaves exactly two rows.
    const TAtmTree tree = BuildAtmTree(*cfg);
    ASSERT_EQ(tree.Producers.size(), 2u);
    EXPECT_EQ(tree.Producers[0].Device, 0);
    EXPECT_EQ(tree.Producers[0].Consumers, std::vector<int>{1});
    EXPECT_EQ(tree.Producers[1].Device, 2);
    EXPECT_TRUE(tree.Producers[1].Consumers.empty());
    EXPECT_FALSE(tree.Contains(3));  // its producer is none
    EXPECT_FALSE(tree.Contains(7));  // not in use

    // Writing the tree back resets every device not in it to AtmNone. Device 3 loses its 4 and
    // entry 7 loses its 7, while 0, 1 and 2 keep their values.
    ApplyAtmTree(tree, *cfg);
    const uint8_t expected[] = {0, 0, 2, AtmNone, AtmNone, AtmNone, AtmNone, AtmNone};
    // The unary plus prints the uint8_t values as numbers rather than characters when a comparison
    // fails.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(+cfg->Devices[i].Extra, +expected[i]) << i;
    // The slots from 8 to the end are checked as well, showing that applying rewrites the whole
    // device array, not just the used part.
    for (int i = 8; i < MaxDevices; ++i)
        ASSERT_EQ(cfg->Devices[i].Extra, AtmNone) << i;

    // A node's text is the device name, " - " and its formatted serial number, and its picture is
    // the board type.
    const TAtmNodeView view = AtmNodeView(*cfg, TestEnv(), 2);
    EXPECT_EQ(view.Text, "Meteo B - " + FormatSerialNumber(cfg->Devices[2].SerialNumber));
    EXPECT_EQ(view.Picture, TMeteo);
}

TEST(WeatherRouting, InsertAndDropWithEveryMessage)
{
    const TEditorEnv env = TestEnv();
    struct TCase {
        const char* what;
        bool drop;       // false: "Insert" after the board selection
        int unit;        // selection value, or the dragged node
        int target;      // selected / target device, -1 none
        const char* message;
        int producerOf;  // on success: the producer row's device (the unit itself for a producer)
    } cases[] = {
        {"insert the controller", false, SelectController, -1, MsgWrongAddress, 0},
        {"insert the map unit", false, SelectMap, 0, MsgWrongAddress, 0},
        {"insert a device not in use", false, 9, -1, MsgWrongAddress, 0},
        {"insert a non-source as producer", false, 3, -1, MsgNoAtmSource, 0},
        {"insert a producer again", false, 0, -1, MsgAlreadyListed, 0},
        {"insert a consumer again elsewhere", false, 1, 2, MsgAlreadyListed, 0},
        {"insert under a consumer's producer", false, 3, 1, nullptr, 0},
        {"insert a new producer", false, 5, -1, nullptr, 5},
        {"drop the root on a node", true, RootNode, 0, MsgNoAtmConsumer, 0},
        {"drop the root on empty space", true, RootNode, -1, MsgNoAtmSource, 0},
        {"drop a non-source on empty space", true, 4, -1, MsgNoAtmSource, 0},
        {"drop a device not in use on a node", true, 9, 0, MsgWrongAddress, 0},
        {"drop a listed device on a node", true, 1, 2, MsgAlreadyListed, 0},
        {"drop a listed producer on empty space", true, 0, -1, MsgAlreadyListed, 0},
        {"drop a consumer on a producer", true, 4, 2, nullptr, 2},
        {"drop a new producer", true, 5, -1, nullptr, 5},
    };
    // Every case starts from a fresh config and tree, so an edit that succeeds in one case cannot
    // change what the next case sees.
    for (const auto& c : cases) {
        auto cfg = WeatherConfig();
        TAtmTree tree = BuildAtmTree(*cfg);
        // The tree is copied before the edit, so a refused edit can be checked against it: same
        // producer count and same consumers of the first row.
        const TAtmTree before = tree;
        const TEditOutcome outcome = c.drop ? AtmDrop(tree, *cfg, env, c.unit, c.target)
                                            : AtmInsert(tree, *cfg, env, c.unit, c.target);
        if (c.message) {
            EXPECT_FALSE(outcome.Done) << c.what;
            EXPECT_STREQ(outcome.Message, c.message) << c.what;
            EXPECT_EQ(tree.Producers.size(), before.Producers.size()) << c.what;
            EXPECT_EQ(tree.Producers[0].Consumers, before.Producers[0].Consumers) << c.what;
        } else {
            EXPECT_TRUE(outcome.Done) << c.what;
            // ProducerRowOf finds the row holding the unit, as producer or as consumer. For
            // example, dropping 4 on 2 puts 4 under producer 2, and inserting 3 with target 1 puts
            // it under 1's producer 0.
            const int row = tree.ProducerRowOf(c.unit);
            ASSERT_GE(row, 0) << c.what;
            EXPECT_EQ(tree.Producers[size_t(row)].Device, c.producerOf) << c.what;
        }
    }
    auto cfg = WeatherConfig();
    // Dragging is refused for the root and for index 6, which is past the six devices in use, and
    // allowed for a used device such as 3.
    EXPECT_FALSE(AtmCanDrop(*cfg, RootNode));
    EXPECT_TRUE(AtmCanDrop(*cfg, 3));
    EXPECT_FALSE(AtmCanDrop(*cfg, 6));
}

TEST(WeatherRouting, RemoveTakesTheConsumersAlong)
{
    auto cfg = WeatherConfig();
    TAtmTree tree = BuildAtmTree(*cfg);
    // Removing consumer 1 leaves producer 0 in place with an empty consumer list.
    EXPECT_TRUE(AtmRemove(tree, 1).Done);
    EXPECT_TRUE(tree.Producers[0].Consumers.empty());
    // Consumers are set directly on the row to show that removing a producer also removes
    // everything listed under it.
    tree.Producers[0].Consumers = {1, 3};
    EXPECT_TRUE(AtmRemove(tree, 0).Done);
    EXPECT_FALSE(tree.Contains(1));
    EXPECT_FALSE(tree.Contains(3));
    // Device 4 is in no row, so the removal reports nothing done.
    EXPECT_FALSE(AtmRemove(tree, 4).Done);
}

TEST(EditorModel, OpensADefaultConfigurationAsAFileEditor)
{
    TEditorModel model(TestEnv());
    // A null configuration opens the defaults, with no devices, no output nodes and no weather
    // producers.
    model.Open(nullptr);
    EXPECT_EQ(model.RootView().Text, "Controller");
    EXPECT_TRUE(model.DeviceViews().empty());
    EXPECT_EQ(model.Outputs().NodeCount(), 0);
    EXPECT_TRUE(model.Atm().Producers.empty());
    // The default modem answers and does not call, with 8 rings.
    EXPECT_TRUE(model.Modem().CanAnswer);
    EXPECT_FALSE(model.Modem().CanCall);
    EXPECT_EQ(model.Modem().Rings, 8);
    EXPECT_FALSE(model.Modified());
    EXPECT_FALSE(model.PasswordEnabled());
    // No controller was passed to Open, so whether the weather page shows stays undecided, and the
    // optional is empty.
    EXPECT_FALSE(model.AtmPageVisible().has_value());

    ScratchFolder folder;
    model.TraceFolder = folder.Path;
    // Applying the untouched defaults reproduces SetDefaults byte for byte. The LogSn2.txt trace
    // written on apply has no device lines.
    ASSERT_TRUE(model.ApplyEditor().Done);
    auto defaults = std::make_unique<TNetConfig>();
    SetDefaults(*defaults);
    EXPECT_TRUE(SameBytes(model.Config(), *defaults));
    EXPECT_EQ(ReadFile(folder.File("LogSn2.txt")), "");
}

TEST(EditorModel, ControllerDecidesTheWeatherPageAndThePassword)
{
    TEditorModel model(TestEnv());
    const TSerialNumber serial = Sn(0x1A, 0x2B3C, 0x4D5E6F70);
    // The controller value decides the weather page and the password. The value passed here hides
    // the page and enables the password, and the value one higher at the reopen below shows the
    // page.
    model.Open(nullptr, TEditorController{serial, 0x030003FF});
    EXPECT_EQ(model.AtmPageVisible(), false);
    EXPECT_TRUE(model.PasswordEnabled());
    // With a controller, the root text adds its serial number in dotted form after "Controller".
    EXPECT_EQ(model.RootView().Text, "Controller 1A.2B3.C4D.5E6.F70");
    model.Open(nullptr, TEditorController{serial, 0x03000400});
    EXPECT_EQ(model.AtmPageVisible(), true);

    // Setting the password stores its text in the working copy, leaves Reserved33 at zero and
    // marks the model modified.
    ASSERT_TRUE(model.SetPassword("segreto1234").Done);
    EXPECT_EQ(PasswordText(model.Config()), "segreto1234");
    EXPECT_EQ(model.Config().Reserved33, 0);
    EXPECT_TRUE(model.Modified());
}

TEST(EditorModel, DeletingTheThirdOfFiveKeepsEveryBinding)
{
    auto cfg = MakeConfig({{TMeteo, "A"}, {TLines, "B"}, {TMeteo, "C"}, {TRelays, "D"}, {TInputs, "E"}});
    // Routing before the delete: 0 and 2 produce, 1 consumes 0 and 4 (E) consumes 2 (C).
    const uint8_t extra[] = {0, 0, 2, AtmNone, 2};
    for (int i = 0; i < 5; ++i)
        cfg->Devices[i].Extra = extra[i];
    // The relay belongs to board 3 (D) and has signals from B, C and E, so deleting C affects the
    // relay's owner index and its signals.
    TRelayEntry& relay = cfg->Relays[0];
    relay.Board = 3;
    relay.Signals[0] = TSignalSlot{1, 1, 0xA4, 0, 0};
    relay.Signals[1] = TSignalSlot{2, 2, 0xA4, 0, 0};
    relay.Signals[2] = TSignalSlot{4, 0, 0x0B, 1, 0};
    TEditorModel model(TestEnv());
    ScratchFolder folder;
    model.TraceFolder = folder.Path;
    model.Open(cfg.get());

    // Deleting index 2 moves D and E down to 2 and 3. Every stored index has to follow that shift.
    ASSERT_TRUE(model.DeleteBoard(2).Done);
    EXPECT_TRUE(model.Modified());
    EXPECT_EQ(model.Config().NumOfDevices, 4);
    const std::vector<const char*> names{"A", "B", "D", "E"};
    const auto views = model.DeviceViews();
    ASSERT_EQ(views.size(), 4u);
    // A view's Node indexes Config().Devices, so after the shift view i must still point at the
    // entry carrying its own name.
    for (size_t i = 0; i < views.size(); ++i) {
        // Each node still shows and stands for its own device.
        EXPECT_EQ(views[i].Text.substr(0, 1), names[i]);
        EXPECT_EQ(FixedText(model.Config().Devices[views[i].Node].Name, 11), names[i]);
    }
    // The edit goes through the node of view 2, which after the shift is D at index 2. Renaming it
    // shows that the node and the entry agree.
    TDeviceEntry changed = model.Config().Devices[views[2].Node];
    CopyToField("D2", changed.Name);
    ASSERT_TRUE(model.SetDeviceProperties(views[2].Node, changed).Done);
    EXPECT_EQ(FixedText(model.Config().Devices[2].Name, 11), "D2");

    // The weather routing names the same devices: C went with its consumer E.
    ASSERT_EQ(model.Atm().Producers.size(), 1u);
    EXPECT_EQ(model.Atm().Producers[0].Device, 0);
    EXPECT_EQ(model.Atm().Producers[0].Consumers, std::vector<int>{1});
    // The output keeps the signals of B and E; C's is gone.
    ASSERT_TRUE(model.ApplyEditor().Done);
    const TNetConfig& out = model.Config();
    // The relay's owner D moved from index 3 to 2, and its board number follows.
    EXPECT_EQ(out.Relays[0].Board, 2);
    EXPECT_EQ(out.Relays[0].Signals[0].Source, 3);  // E, sorted first by its line 0
    EXPECT_EQ(out.Relays[0].Signals[1].Source, 1);  // B
    EXPECT_TRUE(out.Relays[0].Signals[2].IsFree());
    // After the apply, E at its new index 3 has no routing, and the vacated slot 4 is reset too.
    const uint8_t routed[] = {0, 0, AtmNone, AtmNone, AtmNone};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(+out.Devices[i].Extra, +routed[i]) << i;
    // The freed last slot is cleared: board type 0 and a zero serial number.
    EXPECT_EQ(out.Devices[4].BoardType, 0);
    EXPECT_TRUE(out.Devices[4].SerialNumber.IsZero());

    // The root is not a board, so deleting it does nothing.
    EXPECT_FALSE(model.DeleteBoard(RootNode).Done);
}

TEST(EditorModel, DeviceEditsFollowIntoTheOutputs)
{
    auto cfg = MakeConfig({{TRelays, "Rele"}, {TLines, "Linee"}});
    // Relay 0 belongs to board 0 and carries one signal from device 1. Relay 1 is assigned to the
    // lines board 1.
    cfg->Relays[0].Board = 0;
    cfg->Relays[0].Signals[0] = TSignalSlot{1, 1, 0xA4, 0, 0};
    cfg->Relays[1].Board = 1;  // a relay a lines-only board does not have
    TEditorModel model(TestEnv());
    ScratchFolder folder;
    model.TraceFolder = folder.Path;
    model.Open(cfg.get());

    // A new serial number: every node names it, and LogSn1.txt lists the tree.
    TDeviceEntry entry = model.Config().Devices[1];
    const TSerialNumber old = entry.SerialNumber;
    entry.SerialNumber = Sn(0x05, 5, 5);
    ASSERT_TRUE(model.SetDeviceProperties(1, entry).Done);
    // The trace starts with a "Brd:" line. The signal from device 1 is listed with the new serial,
    // and the old serial appears nowhere in it.
    const std::string trace = ReadFile(folder.File("LogSn1.txt"));
    EXPECT_NE(trace.find("Sig: 05.000.500.000.005\r\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(FormatSerialNumber(old)), std::string::npos);
    EXPECT_EQ(trace.substr(0, 4), "Brd:");

    // Another type without relays: the device's nodes go.
    ASSERT_TRUE(model.SetDeviceProperties(0, [&] {
                         TDeviceEntry e = model.Config().Devices[0];
                         e.BoardType = TLines;
                         return e;
                     }()).Done);
    ASSERT_TRUE(model.ApplyEditor().Done);
    // After the apply, the relay still present sits in slot 0 with board 1, and slot 1 is freed.
    // The removed relay of board 0 takes its signal with it.
    EXPECT_TRUE(model.Config().Relays[1].IsFree());
    EXPECT_EQ(model.Config().Relays[0].Board, 1);  // the other device's relay stays
    EXPECT_TRUE(model.Config().Relays[0].Signals[0].IsFree());  // no signal: they hung under the removed relay

    // The controller's new name, cut to 10 bytes of the code page.
    ASSERT_TRUE(model.RenameController("Centrale Nord Est").Done);
    EXPECT_EQ(FixedText(model.Config().Name, 11), "Centrale N");
    // The two-byte UTF-8 character becomes a single byte in the stored name, while the root view
    // keeps showing the UTF-8 text.
    ASSERT_TRUE(model.RenameController("Citt\xC3\xA0").Done);
    EXPECT_EQ(FixedText(model.Config().Name, 11), "Citt\xE0");
    EXPECT_EQ(model.RootView().Text, "Citt\xC3\xA0");
}

TEST(EditorModel, InsertingBoardsStopsAt200)
{
    TEditorModel model(TestEnv());
    model.Open(nullptr);
    int index = -1;
    // A new board entry starts with board type 8.
    TDeviceEntry entry = NewBoardEntry();
    EXPECT_EQ(entry.BoardType, 8);
    // Each insert gets its own serial from DeviceSerial, so no two inserted boards are alike.
    for (int i = 0; i < MaxDevices; ++i) {
        entry.SerialNumber = DeviceSerial(i, TMix);
        // The out parameter gives the slot the board went into, and the boards are appended in
        // order 0, 1, 2, and so on.
        ASSERT_TRUE(model.InsertBoard(entry, &index).Done);
        ASSERT_EQ(index, i);
    }
    EXPECT_FALSE(model.CanInsertBoard());
    // Once the array is full, the insert is refused quietly, with nothing done and no message.
    const TEditOutcome full = model.InsertBoard(entry);
    EXPECT_FALSE(full.Done);
    EXPECT_FALSE(full.HasMessage());
    EXPECT_EQ(model.Config().NumOfDevices, MaxDevices);
}

TEST(EditorModel, ACompileErrorLeavesTheWorkingCopyAsItWas)
{
    auto cfg = MakeConfig({{TRelays, "Rele"}});
    TEditorModel model(TestEnv());
    ScratchFolder folder;
    model.TraceFolder = folder.Path;
    model.Open(cfg.get());
    // Relays are added through the rules object returned by OutputRules. Later, removing the
    // controller's node from the model's tree undoes them.
    TOutputEditor rules = model.OutputRules();
    // 257 relays under the controller are more than ApplyEditor compiles, so it fails with
    // MsgRelayConfig.
    for (int i = 0; i < 257; ++i) {
        TRelayRecord relay = rules.NewRelayRecord(ControllerSerial);
        relay.ReleBoard = 1;
        rules.AddRelayNode(relay);
    }
    // The modem edit is pending alongside the bad relays, so the final Finish can show that both
    // reach cfg.
    TModemValues modem = model.Modem();
    modem.CanCall = true;
    modem.Phone = "0123456789";
    ASSERT_TRUE(model.SetModem(modem).Done);
    // The working copy is copied to the heap so it can be compared byte for byte after the failed
    // apply.
    const auto before = std::make_unique<TNetConfig>(model.Config());
    const TEditOutcome applied = model.ApplyEditor();
    EXPECT_FALSE(applied.Done);
    EXPECT_STREQ(applied.Message, MsgRelayConfig);
    EXPECT_TRUE(SameBytes(model.Config(), *before));
    // Save compiles in the same way, so it fails with the same message and creates no file.
    EXPECT_STREQ(model.Save(folder.File("x.cfg")).Message, MsgRelayConfig);
    EXPECT_FALSE(fs::exists(folder.File("x.cfg")));
    // OK hands nothing back; after removing the excess it hands the edits back.
    EXPECT_STREQ(model.Finish(cfg.get()).Message, MsgRelayConfig);
    EXPECT_EQ(cfg->Flags, TNetConfig::ModemCanAnswer);
    // The first child of the root is the controller's board node, and removing it drops all 257
    // relays.
    EXPECT_TRUE(model.RemoveOutputNode(model.Outputs().Root.Child(0)).Done);  // the controller's 257
    // Once the configuration compiles, Finish copies the working copy into cfg, including the
    // modem flags and phone number.
    ASSERT_TRUE(model.Finish(cfg.get()).Done);
    EXPECT_TRUE(SameBytes(*cfg, model.Config()));
    EXPECT_EQ(cfg->Flags, TNetConfig::ModemCanAnswer | TNetConfig::ModemCanCall);
    EXPECT_EQ(FixedText(cfg->Phone, 15), "0123456789");
}

TEST(EditorModel, SaveLoadAndTheirFailures)
{
    auto cfg = MakeConfig({{TRelays, "Rele"}, {TLines, "Linee"}});
    cfg->Relays[0].Board = 0;
    cfg->Relays[0].Signals[0] = TSignalSlot{1, 1, 0xA4, 0, 0};
    SetFixedText(cfg->Relays[0].Name, 11, "Sirena", 10);
    TEditorModel model(TestEnv());
    ScratchFolder folder;
    model.TraceFolder = folder.Path;
    model.Open(cfg.get());
    // Inserting a relay for device 0 is a real edit, so the model becomes modified.
    ASSERT_TRUE(model.InsertRelay(0).Done);
    EXPECT_TRUE(model.Modified());
    // A successful save clears the modified flag, so closing needs no question.
    ASSERT_TRUE(model.Save(folder.File("a.cfg")).Done);
    EXPECT_FALSE(model.Modified());
    EXPECT_FALSE(model.CloseNeedsQuestion());

    // "Carica" then "Salva" of a saved file gives the same bytes.
    TEditorModel other(TestEnv());
    other.TraceFolder = folder.Path;
    other.Open(nullptr);
    // Loading replaces the working copy and counts as a change, so the model is modified until it
    // is saved.
    ASSERT_TRUE(other.Load(folder.File("a.cfg")).Done);
    EXPECT_TRUE(other.Modified());
    ASSERT_TRUE(other.Save(folder.File("b.cfg")).Done);
    EXPECT_EQ(ReadFile(folder.File("a.cfg")), ReadFile(folder.File("b.cfg")));
    // The password is the one from Open(nullptr)'s defaults, not one from the loaded file.
    EXPECT_EQ(PasswordText(other.Config()), "708219");  // a file never brings a password

    // A file of another format: the message, and nothing changes.
    std::ofstream(folder.File("notes.txt")) << "not a configuration";
    const auto before = std::make_unique<TNetConfig>(other.Config());
    // The flag is cleared so the next step can show that a failed load leaves it false.
    other.SetModified(false);
    const TEditOutcome loaded = other.Load(folder.File("notes.txt"));
    EXPECT_STREQ(loaded.Message, MsgBadFileFormat);
    EXPECT_TRUE(SameBytes(other.Config(), *before));
    EXPECT_FALSE(other.Modified());

    // A file that cannot be written: the message, still modified.
    ASSERT_TRUE(other.InsertRelay(0).Done);
    const TEditOutcome saved = other.Save(folder.File("no/such/folder.cfg"));
    EXPECT_STREQ(saved.Message, MsgSaveFailed);
    EXPECT_TRUE(other.Modified());
}

TEST(EditorModel, TraceFilesNeverStopAnEdit)
{
    auto cfg = MakeConfig({{TRelays, "Rele"}});
    cfg->Relays[0].Board = 0;
    TEditorModel model(TestEnv());
    // The trace folder does not exist, so every trace write fails, yet each edit and apply still
    // reports Done.
    model.TraceFolder = "/nonexistent/kiv";
    model.Open(cfg.get());
    EXPECT_TRUE(model.ApplyEditor().Done);
    EXPECT_FALSE(model.LastTraceWritten);
    TDeviceEntry entry = model.Config().Devices[0];
    entry.SerialNumber = Sn(9, 9, 9);
    EXPECT_TRUE(model.SetDeviceProperties(0, entry).Done);
    EXPECT_FALSE(model.LastTraceWritten);
    // The new serial still reaches the board node in the output tree.
    EXPECT_EQ(model.Outputs().Root.Child(0)->Board.SerialNumber, entry.SerialNumber);

    ScratchFolder folder;
    model.TraceFolder = folder.Path;
    EXPECT_TRUE(model.ApplyEditor().Done);
    EXPECT_TRUE(model.LastTraceWritten);
    // With a folder that exists, the apply writes the board line and then the relay line, both
    // with the device's serial, each ending in "\r\n".
    EXPECT_EQ(ReadFile(folder.File("LogSn2.txt")), "Brd: 09.000.900.000.009\r\nRly: 09.000.900.000.009\r\n");
}

TEST(EditorModel, ModemPage)
{
    auto cfg = MakeConfig({});
    // The upper bits 0xF0 are set beside ModemCanCall, so the apply below can show they are kept.
    cfg->Flags = 0xF0 | TNetConfig::ModemCanCall;
    SetFixedText(cfg->Phone, 15, "0451234567", 14);
    cfg->Rings = 3;
    TEditorModel model(TestEnv());
    model.Open(cfg.get());
    EXPECT_TRUE(model.Modem().CanCall);
    EXPECT_FALSE(model.Modem().CanAnswer);
    EXPECT_EQ(model.Modem().Phone, "0451234567");
    EXPECT_EQ(model.Modem().Rings, 3);

    // Passing back the same values changes nothing, so the result is not Done and the model stays
    // unmodified.
    EXPECT_FALSE(model.SetModem(model.Modem()).Done);  // no change, not modified
    EXPECT_FALSE(model.Modified());
    TModemValues typed = model.Modem();
    typed.Phone = "+39 045 1234567 int 22";
    typed.Rings = 12;
    ASSERT_TRUE(model.SetModem(typed).Done);
    // The typed phone is cut to its first 14 characters, and the 12 rings come back as 8.
    EXPECT_EQ(model.Modem().Phone, "+39 045 123456");  // 14 characters
    EXPECT_EQ(model.Modem().Rings, 8);
    EXPECT_TRUE(model.Modified());

    ASSERT_TRUE(model.ModemDefaults().Done);
    EXPECT_EQ(model.Modem(), DefaultModemValues());
    EXPECT_TRUE(model.Modem().CanAnswer);
    EXPECT_FALSE(model.Modem().CanCall);
    typed = model.Modem();
    typed.CanCall = true;
    typed.Phone = "112";
    model.SetModem(typed);
    ASSERT_TRUE(model.ApplyEditor().Done);
    // The apply keeps the upper bits 0xF0 and sets both modem bits from the page.
    EXPECT_EQ(model.Config().Flags, 0xF0u | TNetConfig::ModemCanCall | TNetConfig::ModemCanAnswer);
    EXPECT_EQ(FixedText(model.Config().Phone, 15), "112");
    // Before this apply the stored phone was still "0451234567", which has '3' at index 5. Zero
    // there shows the apply clears the rest of the field after "112".
    EXPECT_EQ(model.Config().Phone[5], 0);  // the rest of the field zero
    EXPECT_EQ(model.Config().Rings, 8);
}

TEST(EditorModel, FiftyEditsAndFiftyUndosGiveTheStartBack)
{
    auto cfg = MakeConfig({{TMeteo, "A"}, {TLines, "B"}, {TRelays, "C"}, {TInputs, "D"}, {TMix, "E"}, {TSmall, "F"}});
    TEditorModel model(TestEnv());
    ScratchFolder folder;
    model.TraceFolder = folder.Path;
    model.Open(cfg.get());
    ASSERT_TRUE(model.ApplyEditor().Done);
    const auto start = std::make_unique<TNetConfig>(model.Config());

    // The fixed seed makes the random sequence of edits the same on every run.
    std::mt19937 random(17);
    std::vector<TEditorState> undo;
    int done = 0;
    // Up to 1000 attempts are made to collect 50 edits that succeed. Refused attempts are skipped
    // and not counted.
    for (int step = 0; done < 50 && step < 1000; ++step) {
        // The full state is saved before each attempt, and it is kept only if the edit is done.
        auto before = std::make_unique<TEditorState>(model.State());
        const int used = model.Config().NumOfDevices;
        // A device index in the range 0 to used minus 1, or 0 when no device is in use.
        const int device = used ? int(random() % unsigned(used)) : 0;
        TOutputNode* any = nullptr;
        // Finds the first relay node in tree order. It stays null when there is none, which the
        // drop and remove cases receive as is.
        model.Outputs().ForEach([&any](const TOutputNode& node) {
            if (!any && node.Kind == nkRelay)
                any = const_cast<TOutputNode*>(&node);
        });
        TEditOutcome outcome;
        switch (random() % 9) {
        case 0: outcome = model.InsertRelay(device); break;
        case 1: outcome = model.DropOnOutputs(device, any); break;
        case 2: outcome = model.DropOnOutputs(RootNode, nullptr); break;
        case 3: outcome = model.AtmDrop(device, -1); break;
        case 4: outcome = model.RemoveOutputNode(any); break;
        case 5: outcome = model.RenameController("N" + std::to_string(step)); break;
        case 6: {
            TModemValues m = model.Modem();
            m.Rings = int(random() % 9);
            outcome = model.SetModem(m);
            break;
        }
        // A board is deleted only while more than one device is in use. Otherwise the step does
        // nothing.
        case 7: outcome = used > 1 ? model.DeleteBoard(device) : TEditOutcome::Nothing(); break;
        default: {
            TDeviceEntry entry = NewBoardEntry();
            entry.SerialNumber = Sn(0x07, 7, uint32_t(step));
            outcome = model.InsertBoard(entry);
        }
        }
        // Only edits that report Done push their previous state, so each undo entry matches
        // exactly one change.
        if (outcome.Done) {
            undo.push_back(std::move(*before));
            ++done;
        }
    }
    ASSERT_EQ(done, 50);
    // The states are restored newest first, walking back through the 50 edits to the state after
    // the first apply.
    while (!undo.empty()) {
        model.Restore(undo.back());
        undo.pop_back();
    }
    // Applying again must give the same bytes as the configuration taken right after opening.
    ASSERT_TRUE(model.ApplyEditor().Done);
    EXPECT_TRUE(SameBytes(model.Config(), *start));
}

// OK on a dialog that changed nothing is no edit: nothing to undo, not modified.
TEST(EditorModel, UnchangedPropertiesAreNoEdit)
{
    auto cfg = MakeConfig({{TRelays, "Rele"}, {TLines, "Linee"}});
    SetFixedText(cfg->Name, sizeof cfg->Name, "Centrale", 10);
    cfg->Relays[0].Board = 0;
    cfg->Relays[0].Signals[0] = TSignalSlot{1, 1, 0xA4, 0, 0};
    TEditorModel model(TestEnv());
    ScratchFolder folder;
    model.TraceFolder = folder.Path;
    model.Open(cfg.get());
    // The first board node's first child is the relay, and that relay's first child is the signal
    // from Lines.
    TOutputNode* relay = model.Outputs().Root.Child(0)->Child(0);
    TOutputNode* signal = relay->Child(0);
    ASSERT_EQ(relay->Kind, nkRelay);
    ASSERT_EQ(signal->Kind, nkSignal);

    // Each case pairs a call that passes the current values back unchanged with one that really
    // changes something.
    struct TCase {
        const char* What;
        std::function<TEditOutcome()> Same;
        std::function<TEditOutcome()> Changed;
    };
    const TCase cases[] = {
        {"device", [&] { return model.SetDeviceProperties(1, model.Config().Devices[1]); },
         [&] {
             TDeviceEntry e = model.Config().Devices[1];
             e.Options |= TDeviceEntry::OptDisabled;
             return model.SetDeviceProperties(1, e);
         }},
        {"rename", [&] { return model.RenameController("Centrale"); },
         [&] { return model.RenameController("Centrale 2"); }},
        {"relay", [&] { return model.SetRelay(relay, relay->Relay); },
         [&] {
             TRelayRecord r = relay->Relay;
             r.Timed = true;
             r.Time = 9;
             return model.SetRelay(relay, r);
         }},
        {"signal", [&] { return model.SetSignal(signal, signal->Signal); },
         [&] {
             TSignalRecord s = signal->Signal;
             s.Line = 2;
             return model.SetSignal(signal, s);
         }},
    };
    for (const TCase& c : cases) {
        // The modified flag is cleared for each case, since the previous case's real change set
        // it.
        model.SetModified(false);
        const TEditOutcome same = c.Same();
        EXPECT_FALSE(same.Done) << c.What;
        EXPECT_FALSE(same.HasMessage()) << c.What;
        EXPECT_FALSE(model.Modified()) << c.What;
        EXPECT_TRUE(c.Changed().Done) << c.What;
        EXPECT_TRUE(model.Modified()) << c.What;
        // The relay and signal nodes survive the refresh of the texts.
        relay = model.Outputs().Root.Child(0)->Child(0);
        signal = relay->Child(0);
    }
}

namespace {

// What a tree shows, node by node in tree order: kind, text and pictures.
std::vector<std::string> Shown(const TOutputTree& tree)
{
    // Joins each node's kind, text, picture, state picture, board name and options with '|', so
    // two trees compare as lists of strings.
    std::vector<std::string> shown;
    tree.ForEach([&shown](const TOutputNode& n) {
        shown.push_back(std::to_string(n.Kind) + "|" + n.Text + "|" + std::to_string(n.Picture) + "|" +
                        std::to_string(n.StatePicture) + "|" + n.Board.Name + "|" + std::to_string(n.Board.Options));
    });
    return shown;
}

}  // namespace

// The undo history's compact snapshot gives back exactly the state it was
// taken of: the same nodes in the same order, showing the same.
TEST(EditorModel, ACompactSnapshotRestoresTheWholeState)
{
    // The weather board has an empty name, which gives the snapshot an empty text to keep.
    auto cfg = MakeConfig({{TRelays, "Rele"}, {TMix, "Misto"}, {TMeteo, ""}, {TSmall, "Piccola"}});
    cfg->Devices[3].Options = TDeviceEntry::OptDisabled;
    cfg->Devices[2].Extra = 2;
    cfg->Devices[1].Extra = 2;
    // Relay owners include the controller and the map unit as well as devices 0, 1 and 3.
    const uint8_t owners[] = {0, 1, UnitController, 3, 3, UnitMap};
    for (int k = 0; k < 6; ++k) {
        cfg->Relays[k].Board = owners[k];
        // Odd relays get the polarity bit, and relay 4 gets other low bits, so the snapshot has to
        // keep more than the relay number.
        cfg->Relays[k].RelayBits = uint16_t(k == 4 ? 0x10 | 3 : k) | (k % 2 ? TRelayEntry::PolarityBit : 0);
        SetFixedText(cfg->Relays[k].Name, 11, "Uscita" + std::to_string(k), 10);
    }
    // The name fills all 10 bytes, which tests a name with no terminator inside its field.
    SetFixedText(cfg->Relays[0].Name, 11, "0123456789", 10);  // a name filling its field
    cfg->Relays[0].Signals[0] = TSignalSlot{1, 2, 0xA4, 0, 0};
    // A signal from the map unit, with its two extra fields set.
    cfg->Relays[0].Signals[1] = TSignalSlot{UnitMap, 0, SigIoFlag | SigKindInputs, 0x0004, 0x0004};
    cfg->Relays[2].Signals[0] = TSignalSlot{UnitController, 0, 0x65, 0, 0};
    cfg->Relays[3].Signals[0] = TSignalSlot{2, 1, 0xB5, 0, 0};

    TEditorModel model(TestEnv());
    ScratchFolder folder;
    model.TraceFolder = folder.Path;
    model.Open(cfg.get());
    // The full state is kept for the comparison, and the compact snapshot is what gets restored.
    const TEditorState before = model.State();
    const TEditorSnapshot snapshot = model.Snapshot();
    // The snapshot holds one entry per output node.
    EXPECT_EQ(snapshot.Outputs.size(), static_cast<size_t>(model.Outputs().NodeCount()));

    // Edits of every part, then the snapshot back.
    ASSERT_TRUE(model.InsertRelay(0).Done);
    ASSERT_TRUE(model.DropOnOutputs(1, model.Outputs().Root.Child(0)->Child(0)).Done);
    ASSERT_TRUE(model.DeleteBoard(2).Done);
    ASSERT_TRUE(model.RenameController("Altro").Done);
    TModemValues modem = model.Modem();
    modem.Rings = 2;
    ASSERT_TRUE(model.SetModem(modem).Done);
    model.Restore(snapshot);

    EXPECT_TRUE(SameBytes(model.Config(), before.Config));
    EXPECT_EQ(model.Modem(), before.Modem);
    EXPECT_EQ(model.Modified(), before.Modified);
    EXPECT_EQ(model.Atm().Producers.size(), before.Atm.Producers.size());
    EXPECT_EQ(Shown(model.Outputs()), Shown(before.Outputs));
    // Every node knows its parent, so the rules work on the restored tree.
    model.Outputs().ForEach([&model](const TOutputNode& n) {
        switch (n.Kind) {
        case nkBoard: EXPECT_EQ(n.Parent, &model.Outputs().Root); break;
        case nkRelay: EXPECT_EQ(n.Parent->Kind, nkBoard); break;
        case nkSignal: EXPECT_EQ(n.Parent->Kind, nkRelay); break;
        }
    });
    // Applying the restored model must give the same bytes as a fresh model opened from the same
    // cfg and applied.
    ASSERT_TRUE(model.ApplyEditor().Done);
    TEditorModel again(TestEnv());
    again.TraceFolder = folder.Path;
    again.Open(cfg.get());
    ASSERT_TRUE(again.ApplyEditor().Done);
    EXPECT_TRUE(SameBytes(model.Config(), again.Config()));
}
