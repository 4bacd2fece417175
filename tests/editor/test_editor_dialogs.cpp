// The dialogs' rules, the device tree's texts and filter, and the checks of
// an imported configuration.
#include <gtest/gtest.h>

#include <cstring>

#include "ConfigCheck.h"
#include "DeviceTreeRules.h"
#include "EditorDialogs.h"
#include "editor_test_util.h"

using namespace kiv;
using namespace kivtest;

TEST(BoardDialog, ListsSelectableTypesAndKeepsAnUnlistedOne)
{
    const TEditorEnv env = TestEnv();
    std::vector<int> codes;
    // Only Selectable types are offered, in code order, so the controller (3) and the old type
    // (10) are left out.
    for (const auto& item : PartNumberItems(env))
        codes.push_back(item.Code);
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8, 9}));

    auto cfg = MakeConfig({{TLines, "Linee"}, {TOld, "Vecchia"}});
    const TBoardDialogValues lines = BoardDialogValues(env, cfg->Devices[0]);
    EXPECT_EQ(lines.PartNumbers[size_t(lines.Selected)].Code, TLines);
    EXPECT_EQ(lines.Name, "Linee");
    EXPECT_EQ(lines.Serial, FormatSerialNumber(cfg->Devices[0].SerialNumber));

    // A type no longer offered stays the board's type when OK is pressed.
    const TBoardDialogValues old = BoardDialogValues(env, cfg->Devices[1]);
    // The board's own unlisted type is added to the nine offered, giving ten items, and it is the
    // selected one.
    EXPECT_EQ(old.PartNumbers.size(), 10u);
    EXPECT_EQ(old.PartNumbers[size_t(old.Selected)].Code, TOld);
    EXPECT_EQ(old.PartNumbers[size_t(old.Selected)].Text, "KN-OLD");
    // Pressing OK with it selected keeps TOld as the board's type.
    const auto kept = BoardDialogResult(cfg->Devices[1], old);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->BoardType, TOld);

    // Nothing to pick from an empty catalogue: OK gives nothing.
    TBoardsInfoFile empty;
    const TEditorEnv none{&empty, {}};
    // With an empty catalogue there is nothing to select, so the result is empty.
    EXPECT_FALSE(BoardDialogResult(cfg->Devices[0], BoardDialogValues(none, cfg->Devices[0])).has_value());
}

TEST(BoardDialog, SerialNumberAndNameAsTyped)
{
    auto cfg = MakeConfig({{TLines, "Linee"}});
    cfg->Devices[0].Extra = 0;
    cfg->Devices[0].Options = 0x80;
    TBoardDialogValues values = BoardDialogValues(TestEnv(), cfg->Devices[0]);
    struct TCase {
        const char* serial;
        bool valid;
    } serials[] = {
        {"1a2b3c4d5e6f70", true}, {"1A.2B3.C4D.5E6.F70", true}, {"1A-2B 3C4D5E6F70", true},
        {"1A.2B3.C4D.5E6.F7", false}, {"1A.2B3.C4D.5E6.F700", false}, {"", false},
    };
    // A serial number needs exactly 14 hex digits in either case; dots, dashes and spaces are
    // ignored, and 13 or 15 digits are refused.
    for (const auto& c : serials) {
        values.Serial = c.serial;
        EXPECT_EQ(SerialTextValid(c.serial), c.valid) << c.serial;
        EXPECT_EQ(BoardDialogResult(cfg->Devices[0], values).has_value(), c.valid) << c.serial;
    }
    values.Serial = "1a2b3c4d5e6f70";
    values.Name = "Magazzino Nord";
    values.Disabled = true;
    // Selected indexes PartNumbers, which lists codes 0, 1, 2 and so on, so index 2 is code 2.
    values.Selected = 2;  // KN-8I
    const auto entry = BoardDialogResult(cfg->Devices[0], values);
    ASSERT_TRUE(entry.has_value());
    // The name is cut to 10 characters.
    EXPECT_EQ(FixedText(entry->Name, 11), "Magazzino ");
    // Disabled sets bit 0x01 and keeps the other Options bits: 0x80 becomes 0x81.
    EXPECT_EQ(entry->Options, 0x81);
    EXPECT_EQ(entry->BoardType, TInputs);
    // The 14 digits split into 2 for High, 4 for Mid and 8 for Low.
    EXPECT_EQ(entry->SerialNumber, Sn(0x1A, 0x2B3C, 0x4D5E6F70));
    EXPECT_EQ(entry->Extra, 0);  // the routing is not the dialog's
    values.Name = "Citt\xC3\xA0 \xE2\x82\xAC 12345";  // à and € are one byte each in the code page
    // The name is converted to the single-byte code page before it is cut, so "Città € 12345"
    // counts as 13 characters and its first 10 are kept.
    EXPECT_EQ(FixedText(BoardDialogResult(cfg->Devices[0], values)->Name, 11), "Citt\xE0 \x80 12");
}

TEST(BoardSelection, MasksAndNaturalOrder)
{
    auto cfg = MakeConfig({{TRelays, "R 10"}, {TLines, "L"}, {TRelays, "R 9"}, {TInputs, "I"}, {TExp, "X"}});
    auto texts = [&](int mask) {
        std::vector<std::string> out;
        for (const auto& item : SelectBoardItems(*cfg, TestEnv(), mask))
            out.push_back(item.Text.substr(0, item.Text.find(" - ")) + "=" + std::to_string(item.Value));
        return out;
    };
    // The relay mask keeps units with relays or expansions, TExp included. Items sort in natural
    // order, so "R 9" comes before "R 10"; Value is the device index, with 254 for the controller
    // and 253 for Kiv-Map.
    EXPECT_EQ(texts(MaskUnitsWithRelays), (std::vector<std::string>{"Controller=254", "R 9=2", "R 10=0", "X=4"}));
    EXPECT_EQ(texts(MaskEveryUnit),
              (std::vector<std::string>{"Controller=254", "I=3", "Kiv-Map=253", "L=1", "R 9=2", "R 10=0", "X=4"}));
}

TEST(RelayDialog, LimitsFollowTheUnit)
{
    TRelayRecord relay;
    relay.SerialNumber = Sn(1, 2, 3);
    relay.Name = "Sirena";
    // A unit with neither own relays nor expansions gives no dialog.
    EXPECT_FALSE(RelayDialogValues(relay, {0, 0}).has_value());

    // No own relays, two expansions: the expansion starts at 1.
    auto values = RelayDialogValues(relay, {0, 2});
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->BoardMin, 1);
    EXPECT_EQ(values->Board, 1);
    EXPECT_EQ(values->BoardMax, 2);
    EXPECT_EQ(values->ReleMax, 8);
    EXPECT_TRUE(values->ShowSerial);

    // Four own relays and an expansion: relay 8 on the expansion, 4 at most on the board.
    relay.ReleIndex = 3;
    // ReleIndex counts from 0, so 3 shows as relay 4; on the board itself ReleMax is the 4 own
    // relays.
    values = RelayDialogValues(relay, {4, 1});
    EXPECT_EQ(values->ReleMax, 4);
    EXPECT_EQ(values->Rele, 4);
    values->Board = 1;
    // Changing the board recomputes ReleMax: 8 on an expansion, and the own count on the board,
    // where relay 8 is pulled down to 4.
    RelayDialogBoardChanged(*values, {4, 1});
    EXPECT_EQ(values->ReleMax, 8);
    values->Rele = 8;
    values->Board = 0;
    RelayDialogBoardChanged(*values, {4, 1});
    EXPECT_EQ(values->ReleMax, 4);
    EXPECT_EQ(values->Rele, 4);

    // Own relays only: the expansion box is off.
    values = RelayDialogValues(relay, {8, 0});
    EXPECT_FALSE(values->BoardEnabled);
    EXPECT_EQ(values->Board, 0);

    relay.SerialNumber = ControllerSerial;
    values = RelayDialogValues(relay, {0, 16});
    // For the controller the serial number field is hidden.
    EXPECT_FALSE(values->ShowSerial);
    EXPECT_EQ(values->BoardMax, 16);
}

TEST(RelayDialog, OkTakesTheValuesOrRefuses)
{
    auto cfg = MakeConfig({{TSmall, "Piccola"}});
    TOutputTree tree;
    const TEditorEnv env = TestEnv();
    TOutputEditor rules(tree, *cfg, env);
    TOutputNode* first = nullptr;
    TOutputNode* second = nullptr;
    // TSmall has 2 own relays and 1 expansion, so the two new relays take separate addresses.
    rules.AddNewRelay(cfg->Devices[0].SerialNumber, &first);
    rules.AddNewRelay(cfg->Devices[0].SerialNumber, &second);

    TRelayRecord record = second->Relay;
    auto values = *RelayDialogValues(record, rules.RelayLimitsOf(*second));
    values.Name = "Lampeggiante";
    values.Inverted = true;
    values.Timed = true;
    values.Time = 300;
    values.Rele = 1;  // the first relay's address
    // Relay 1 on board 0 is the first relay's address, so OK is refused and the record is not
    // changed.
    EXPECT_STREQ(RelayDialogResult(values, record, &rules, second).Message, MsgAddressInUse);
    EXPECT_EQ(record.Name, second->Relay.Name);  // untouched
    values.Board = 1;
    values.Rele = 8;
    // Relay 8 on expansion 1 gives ReleIndex 7 and ReleBoard 1; the name is cut to 10 characters
    // and a time of 300 is clamped to 255.
    ASSERT_TRUE(RelayDialogResult(values, record, &rules, second).Done);
    EXPECT_EQ(record.Name, "Lampeggian");
    EXPECT_TRUE(record.Polarity);
    EXPECT_TRUE(record.Timed);
    EXPECT_EQ(record.Time, 255);
    EXPECT_EQ(record.ReleIndex, 7);
    EXPECT_EQ(record.ReleBoard, 1);
    values.Serial = "12.345";
    // A wrong serial number is refused even when no editor rules are passed.
    EXPECT_STREQ(RelayDialogResult(values, record).Message, MsgWrongSerial);
}

TEST(SignalDialogs, AlarmDialog)
{
    TSignalRecord signal;
    signal.SigFlags = SigIoFlag | KindTamper;  // level bits 0
    signal.Line = 5;
    // Opening the dialog clears the IO flag and sets the signal's line to the one given (2); level
    // bits of 0 show as level 10.
    TAlarmDialogValues values = AlarmDialogValues(signal, 2);
    EXPECT_FALSE(signal.IsIo());
    EXPECT_EQ(values.Level, 10);
    EXPECT_EQ(values.TypeIndex, 1);
    EXPECT_EQ(signal.Line, 2);
    EXPECT_EQ(values.Line, 2);
    // Choosing the Tamper cause sets the level to 14 and keeps the type index.
    ApplySignalCause(values, 5);  // "Tamper"
    EXPECT_STREQ(SignalCauses[5].Text, "Tamper");
    EXPECT_EQ(values.TypeIndex, 1);
    EXPECT_EQ(values.Level, 14);
    AlarmDialogResult(values, signal);
    EXPECT_EQ(signal.Kind(), KindTamper);
    EXPECT_EQ(signal.Level(), 14);

    signal.SigFlags = 0x01;
    values = AlarmDialogValues(signal, 4);
    // This kind has no entry in the type list, so TypeIndex is -1.
    EXPECT_EQ(values.TypeIndex, -1);
    AlarmDialogResult(values, signal);
    EXPECT_EQ(signal.Kind(), 3);  // no type chosen
}

TEST(SignalDialogs, IoDialogOffersSixteenInputsAtMost)
{
    TSignalRecord signal;
    TIoDialogValues values = IoDialogValues(signal, 8);
    EXPECT_TRUE(signal.IsIo());
    EXPECT_EQ(values.Selected, 0);  // nothing set: the first input
    EXPECT_EQ(IoInputItems(8).back(), "Input 8");
    EXPECT_EQ(IoInputItems(128).size(), 16u);
    values.Selected = 2;
    values.No = true;
    // Input index 2 gives mask bit 1 << 2 = 4, and "NO" sets the same bit in StateMask.
    ASSERT_TRUE(IoDialogResult(values, signal).Done);
    EXPECT_EQ(signal.InputMask, 4);
    EXPECT_EQ(signal.StateMask, 4);
    EXPECT_EQ(signal.Kind(), SigKindInputs);

    // The lowest set input selects, its state bit gives "NO".
    signal.InputMask = 0x0120;
    signal.StateMask = 0x0020;
    values = IoDialogValues(signal, 16);
    EXPECT_EQ(values.Selected, 5);
    EXPECT_TRUE(values.No);
    // An input beyond those offered: the first instead.
    values = IoDialogValues(signal, 4);
    EXPECT_EQ(values.Selected, 0);
    EXPECT_FALSE(values.No);
    values = IoDialogValues(signal, 128);
    // Offered inputs are capped at 16.
    EXPECT_EQ(values.Inputs, 16);

    // Any selection outside 0 to 15 is refused.
    values.Selected = -1;
    EXPECT_STREQ(IoDialogResult(values, signal).Message, MsgNoInputChosen);
    values.Selected = 16;
    EXPECT_STREQ(IoDialogResult(values, signal).Message, MsgNoInputChosen);
    // With no inputs offered, OK never completes.
    EXPECT_FALSE(IoDialogResult(IoDialogValues(signal, 0), signal).Done);
}

TEST(DeviceTree, NodesInNaturalOrderWithTheirPictures)
{
    auto cfg = MakeConfig({{TInputs, "KN-16I 19"}, {TInputs, "KN-16I 9"}, {TLines}, {TInputs, "KN-16I 109"}});
    cfg->Devices[1].Options = TDeviceEntry::OptDisabled;
    const TEditorEnv env = TestEnv();
    // Views sort in natural order by text. An unnamed board shows its type name and serial number,
    // Picture is the type code, and a disabled board gets StatePicture 15.
    const auto views = DeviceNodeViews(*cfg, env);
    ASSERT_EQ(views.size(), 4u);
    // "KN-4L" (the unnamed board's type name) before "KN-16I": 4 before 16.
    EXPECT_EQ(views[0].Node, 2);
    EXPECT_EQ(views[0].Text, "KN-4L " + FormatSerialNumber(cfg->Devices[2].SerialNumber));
    EXPECT_EQ(views[0].Picture, TLines);
    EXPECT_EQ(views[0].StatePicture, NoPicture);
    EXPECT_EQ(views[1].Node, 1);
    EXPECT_EQ(views[1].StatePicture, 15);
    EXPECT_EQ(views[2].Node, 0);
    EXPECT_EQ(views[3].Node, 3);
    // The tree order puts RootNode first, then the sorted devices.
    EXPECT_EQ(DeviceTreeOrder(*cfg, env), (std::vector<int>{RootNode, 2, 1, 0, 3}));

    EXPECT_EQ(DeviceRootView(*cfg, env, std::nullopt).Text, "Controller");
    EXPECT_EQ(DeviceRootView(*cfg, env, ControllerSerial).Text, "Controller");  // High 255: no number
    SetFixedText(cfg->Name, 11, "Centrale", 10);
    // The root shows the configuration name and the serial number as two digits, then four groups
    // of three: Sn(1, 2, 3) gives 01.000.200.000.003.
    EXPECT_EQ(DeviceRootView(*cfg, env, Sn(1, 2, 3)).Text, "Centrale 01.000.200.000.003");

    // The filter is a case-insensitive substring match, and an empty filter matches every device.
    EXPECT_TRUE(DeviceMatchesFilter(*cfg, env, 0, ""));
    EXPECT_TRUE(DeviceMatchesFilter(*cfg, env, 0, "16i 1"));
    EXPECT_TRUE(DeviceMatchesFilter(*cfg, env, 2, "kn-4l"));  // type name
    EXPECT_TRUE(DeviceMatchesFilter(*cfg, env, 2, "01.010.100"));
    // Device 2's serial number is Sn(1, 0x0101, 3), so its digits match without the dots as well.
    EXPECT_TRUE(DeviceMatchesFilter(*cfg, env, 2, "010100000003"));  // without the dots
    EXPECT_FALSE(DeviceMatchesFilter(*cfg, env, 2, "16I"));
    EXPECT_FALSE(DeviceMenuState(false).Properties);
    EXPECT_TRUE(DeviceMenuState(true).Properties);
    EXPECT_FALSE(RelayMenuState(nullptr).Remove);
    EXPECT_TRUE(RelayMenuState(nullptr).AddRelay);
}

TEST(ConfigCheck, ImageProblemsNameTheirField)
{
    auto cfg = MakeConfig({{TRelays, "R"}, {TLines, "L"}});
    // A configuration built by MakeConfig has no problems.
    EXPECT_TRUE(CheckNetConfig(*cfg).empty());
    cfg->Relays[0].Board = 0;
    cfg->Relays[1].Board = 0;  // the same address twice
    cfg->Relays[2].Board = 5;  // not in use
    cfg->Relays[3].Board = UnitController;
    cfg->Relays[3].Signals[4].Source = 210;
    cfg->Relays[3].Signals[5].Source = UnitMap;
    std::memset(cfg->Relays[3].Name, 'x', 11);
    cfg->Phone[14] = '9';
    // Problems come in field order, Phone before Relays: the second relay with a used address, a
    // board index beyond the 2 devices, a name filling all 11 bytes, and signal source 210. The
    // controller as relay board and UnitMap as a source pass.
    const auto problems = CheckNetConfig(*cfg);
    std::vector<std::string> shown;
    for (const auto& p : problems)
        shown.push_back(DescribeProblem(p));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         std::string("Phone: ") + MsgPhoneTooLong,
                         std::string("Relays[1]: ") + MsgAddressInUse,
                         std::string("Relays[2].Board: ") + MsgWrongAddress + ": 5",
                         std::string("Relays[3].Name: ") + MsgNameCut,
                         std::string("Relays[3].Signals[4].Source: ") + MsgWrongAddress + ": 210",
                     }));
    // The problems include one that counts as fatal.
    EXPECT_TRUE(HasFatalProblem(problems));
    cfg->NumOfDevices = 201;
    // 201 devices is more than the 200 allowed, and that problem is reported first.
    EXPECT_EQ(CheckNetConfig(*cfg)[0].Field, "NumOfDevices");
}

TEST(ConfigCheck, OutputListLimits)
{
    auto cfg = MakeConfig({{TRelays, "R"}, {TLines, "L"}});
    const TSerialNumber relays = cfg->Devices[0].SerialNumber;
    const TSerialNumber lines = cfg->Devices[1].SerialNumber;
    auto output = [](const TSerialNumber& sn, uint16_t bits, std::string name = "Uscita") {
        TOutputListItem item;
        item.Kind = TOutputListItem::Output;
        item.Serial = sn;
        item.RelayBits = bits;
        item.Name = std::move(name);
        return item;
    };
    auto signal = [](const TSerialNumber& sn) {
        TOutputListItem item;
        item.Kind = TOutputListItem::Signal;
        item.Serial = sn;
        return item;
    };
    // Signals belong to the output before them, so the 17 signals and the unknown one all follow
    // outputs[1].
    std::vector<TOutputListItem> list{output(relays, 0), output(relays, 1, "Citt\xC3\xA0 bassa")};
    for (int i = 0; i < 17; ++i)
        list.push_back(signal(lines));
    list.push_back(signal(Sn(9, 9, 9)));
    list.push_back(output(relays, 0x0401));  // the same address, inverted
    list.push_back(output(Sn(0xFF, 1, 1), 0x10));  // a controller by its High byte
    list.push_back(output(Sn(8, 8, 8), 0x10));
    std::vector<std::string> fields;
    // A limit of 4 outputs is passed, so outputs[4], the fifth, is over budget.
    for (const auto& p : CheckOutputList(*cfg, list, 4))
        fields.push_back(p.Field + (p.Fatal ? "" : " (cut)") + " " + p.Message);
    // The name "Città bassa" is cut without being fatal. The 17th signal passes the limit of 16,
    // the unknown serial number is an invalid source, and the inverted copy of address 1 still
    // clashes, so the polarity bit 0x0400 is ignored when addresses are compared. An owner with
    // High byte 0xFF counts as the controller.
    EXPECT_EQ(fields, (std::vector<std::string>{
                          "outputs[1].name (cut) " + std::string(MsgNameCut),
                          "outputs[1].signals[16] " + std::string(MsgSignalLimit),
                          "outputs[1].signals[17].source " + std::string(MsgWrongAddress),
                          "outputs[2] " + std::string(MsgAddressInUse),
                          "outputs[4] " + std::string(MsgRelayBudget),
                          "outputs[4].owner " + std::string(MsgWrongAddress),
                      }));
    std::vector<TOutputListItem> fine{output(relays, 0), signal(KivMapSerial), signal(ControllerSerial)};
    // Kiv-Map and the controller are valid signal sources, and with the default budget this list
    // raises no problems.
    EXPECT_TRUE(CheckOutputList(*cfg, fine).empty());
}
