/*
 * Checks ListConfigChanges, which compares a current and a next configuration and returns typed
 * change items, and ChangeListLines, which turns items into readable lines, optionally translated
 * and cut to a maximum count. Most cases copy the same Base configuration, apply one edit and
 * compare the lines exactly. Devices are matched by serial number rather than slot, so entries
 * that only move are no change. The version argument decides which fields are compared, as the
 * older-version cases show by listing nothing for fields their controllers do not hold.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChangeList.h"
#include "actions_test_util.h"

using namespace kiv;
using namespace kivtest;

namespace {

// Door (4 lines), Hall (2 lines), Relays (5 relays); a siren on Relays'
// first relay switched by Door's line 2, and a light on the controller's
// first expansion switched by inputs 1 and 3 of the map unit.
std::unique_ptr<TNetConfig> Base()
{
    // Devices take slots 0, 1 and 2 in the order added, so board code 2 below is Relays and signal
    // source 0 is Door.
    auto cfg = DefaultConfig();
    SetFixedText(cfg->Name, sizeof cfg->Name, "Site", 10);
    AddDevice(*cfg, 1, 1, "Door");
    AddDevice(*cfg, 4, 2, "Hall");
    AddDevice(*cfg, 5, 3, "Relays");
    const int siren = AddOutput(*cfg, 2, 1, 0, "Siren");
    // The flag byte holds the signal kind in its low bits and the level shifted up by four; the
    // expected lines read this one as alarm, level 10.
    AddSignal(cfg->Relays[siren], 0, 2, KindAlarm | 10 << 4);
    const int light = AddOutput(*cfg, UnitController, 1, 1, "Light");
    // The input mask 0x0005 selects inputs 1 and 3; the state mask 0x0004 marks input 3, which the
    // JSON export lists as normally open.
    AddSignal(cfg->Relays[light], UnitMap, 0, SigIoFlag | SigKindInputs, 0x0005, 0x0004);
    return cfg;
}

// Removes device i the way the editor does: later entries move down, and
// the relay table follows its devices.
void RemoveDevice(TNetConfig& cfg, int i)
{
    // Later devices shift down one slot and the last slot is cleared. Every output owner and
    // signal source above i is then lowered by one; codes of MaxDevices or more name units rather
    // than devices and are left alone, as are references equal to i. Example: removing Hall (1)
    // turns Relays' code 2 into 1.
    for (int k = i; k + 1 < cfg.NumOfDevices; ++k)
        cfg.Devices[k] = cfg.Devices[k + 1];
    cfg.Devices[cfg.NumOfDevices - 1] = TDeviceEntry{};
    --cfg.NumOfDevices;
    for (TRelayEntry& r : cfg.Relays) {
        if (!r.IsFree() && r.Board < MaxDevices && r.Board > i)
            --r.Board;
        for (TSignalSlot& s : r.Signals)
            if (!s.IsFree() && s.Source < MaxDevices && s.Source > i)
                --s.Source;
    }
}

// Cases use 0x03000701 as the version unless they give their own.
struct Case {
    const char* name;
    std::function<void(TNetConfig&)> change;
    std::vector<std::string> lines;
    FirmwareVersion version = 0x03000701;
};

}  // namespace

// Each case edits a copy of Base and expects exactly these lines, in this order.
TEST(ChangeList, ItemsForAPerson)
{
    const TBoardsInfoFile boards = TestCatalogue();
    const std::string door = "Door - 01.000.000.000.001", hall = "Hall - 01.000.000.000.002";
    const Case cases[] = {
        {"same configuration", [](TNetConfig&) {}, {"Nessuna modifica"}},
        {"device added",
         [](TNetConfig& c) { AddDevice(c, 6, 9, ""); },
         {"Dispositivo aggiunto: KN-METEO 01.000.000.000.009"}},
        {"device removed; the outputs that moved with it are no change",
         [](TNetConfig& c) { RemoveDevice(c, 1); },
         {"Dispositivo rimosso: " + hall}},
        {"device renamed, disabled, retyped",
         [](TNetConfig& c) {
             SetFixedText(c.Devices[0].Name, sizeof c.Devices[0].Name, "Front", 10);
             // Disabling and retyping the same device gives one item with two detail lines under
             // it.
             c.Devices[1].Options = TDeviceEntry::OptDisabled;
             c.Devices[1].BoardType = 6;
         },
         {"Dispositivo modificato: Front - 01.000.000.000.001", "  nome: \"Door\" -> \"Front\"",
          "Dispositivo modificato: " + hall, "  tipo: KN-2L (4) -> KN-METEO (6)", "  disabilitato: no -> sì"}},
        {"weather routing",
         [](TNetConfig& c) {
             // Extra holds a device index: the expected lines show that a device naming its own
             // index generates events, and one naming another index receives from that device.
             c.Devices[1].Extra = 1;
             c.Devices[0].Extra = 1;
         },
         {"Dispositivo modificato: " + door, "  ATM: nessuno -> riceve da " + hall, "Dispositivo modificato: " + hall,
          "  ATM: nessuno -> genera eventi"}},
        {"output renamed, a signal's level changed, one signal added",
         [](TNetConfig& c) {
             SetFixedText(c.Relays[0].Name, sizeof c.Relays[0].Name, "Bell", 10);
             // A changed level appears as the old signal removed and a new one added, not as an
             // edited signal.
             c.Relays[0].Signals[0].SigFlags = KindAlarm | 12 << 4;
             AddSignal(c.Relays[0], 1, 1, KindTamper | 3 << 4);
             // The timed bit and the time each get a detail line of their own.
             c.Relays[0].RelayBits |= TRelayEntry::TimedBit;
             c.Relays[0].Time = 30;
         },
         {"Uscita modificata: [--:01] Relays - 01.000.000.000.003 - \"Bell\"", "  nome: \"Siren\" -> \"Bell\"",
          "  temporizzata: no -> sì", "  tempo (s): 0 -> 30",
          "  - segnalazione: " + door + ", linea 2, allarme, livello 10",
          "  + segnalazione: " + door + ", linea 2, allarme, livello 12",
          "  + segnalazione: " + hall + ", linea 1, manomissione, livello 3"}},
        {"output added, output removed",
         [](TNetConfig& c) {
             // Freeing entry 1 makes it the first free one, so Gate lands in the light's old
             // entry; the list still reports one output added and one removed, not a change to
             // entry 1.
             ClearRelay(c, 1);
             const int k = AddOutput(c, 2, 5, 0, "Gate");
             // Mask 0x0002 is input 2 with a state bit of 0, which the expected line shows as NC.
             AddSignal(c.Relays[k], UnitController, 0, SigIoFlag | SigKindInputs, 0x0002, 0);
         },
         {"Uscita aggiunta: [--:05] Relays - 01.000.000.000.003 - \"Gate\"",
          "  + segnalazione: Site, ingressi: 2 NC", "Uscita rimossa: [01:01] Site - \"Light\""}},
        {"header fields; the password's value is not shown",
         [](TNetConfig& c) {
             SetFixedText(c.Name, sizeof c.Name, "Plant", 10);
             c.Rings = 3;
             c.Flags |= TNetConfig::ModemCanCall;
             // The expected line only says the password changed and never shows either value.
             SetPassword(c, "secret1");
         },
         {"Impostazioni del controller modificate: Plant", "  nome: \"Site\" -> \"Plant\"", "  squilli: 8 -> 3",
          "  il modem può chiamare: no -> sì", "  password cambiata"}},
        {"outputs only in another order",
         [](TNetConfig& c) { std::swap(c.Relays[0], c.Relays[1]); },
         {"Altri byte della configurazione cambiati (ordine o campi riservati)"}},
        {"what an old controller does not hold is not written, so no change",
         [](TNetConfig& c) {
             // Under the older version this case passes, the weather byte and relay entries past
             // 170 are not compared, so both edits drop out of the list.
             c.Devices[0].Extra = 0;
             AddOutput(c, 2, 4, 0, "x");  // lands at entry 2, so move it past 170
             std::swap(c.Relays[2], c.Relays[200]);
         },
         {"Nessuna modifica"},
         0x03000300},
    };
    // Each case starts from a fresh Base, so edits never carry over into the next case.
    for (const Case& c : cases) {
        const auto current = Base();
        auto next = std::make_unique<TNetConfig>(*current);
        c.change(*next);
        const auto items = ListConfigChanges(*current, *next, c.version, boards);
        EXPECT_EQ(ChangeListLines(items), c.lines) << c.name;
    }
}

// Checks item order and what Index means: additions come first, then removals, then output
// changes.
TEST(ChangeList, KindsAndIndices)
{
    const TBoardsInfoFile boards = TestCatalogue();
    const auto current = Base();
    auto next = std::make_unique<TNetConfig>(*current);
    RemoveDevice(*next, 0);  // Door goes, and the siren loses its signal
    AddDevice(*next, 2, 7, "Keys");
    const auto items = ListConfigChanges(*current, *next, 0, boards);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Kind, TChangeKind::DeviceAdded);
    // Index of an added device is its slot in the next configuration: after Door is removed, Keys
    // follows Hall and Relays in slot 2.
    EXPECT_EQ(items[0].Index, 2);
    EXPECT_EQ(items[1].Kind, TChangeKind::DeviceRemoved);
    // Index of a removed device is its slot in the current configuration.
    EXPECT_EQ(items[1].Index, 0);
    // The siren's signal keeps its source code 0, which now names Hall.
    EXPECT_EQ(items[2].Kind, TChangeKind::OutputChanged);
}

// The translate function replaces the Italian templates it knows and returns any other text as it
// is; the %1 placeholders are filled after translating.
TEST(ChangeList, TranslatedAndCut)
{
    const TBoardsInfoFile boards = TestCatalogue();
    const std::map<std::string, std::string> english = {{"Dispositivo aggiunto: %1", "Device added: %1"},
                                                        {"... e altre %1 modifiche", "... and %1 more changes"}};
    const TTranslate tr = [&](const char* text) {
        auto it = english.find(text);
        return it == english.end() ? std::string(text) : it->second;
    };
    const auto current = DefaultConfig();
    auto next = std::make_unique<TNetConfig>(*current);
    for (int i = 0; i < 30; ++i)
        AddDevice(*next, 1, 100 + i, "");
    const auto items = ListConfigChanges(*current, *next, 0, boards, tr);
    ASSERT_EQ(items.size(), 30u);
    const auto all = ChangeListLines(items, tr);
    EXPECT_EQ(all.size(), 30u);
    // Serial 100 is printed as 064, since each group of the serial is shown in hexadecimal.
    EXPECT_EQ(all[0], "Device added: KN-4L 01.000.000.000.064");
    const auto cut = ChangeListLines(items, tr, 10);
    ASSERT_EQ(cut.size(), 10u);
    EXPECT_EQ(cut[8], all[8]);
    // With a limit of 10, nine items are kept and the last line counts the other 30 - 9 = 21.
    EXPECT_EQ(cut[9], "... and 21 more changes");
}

// Each rename makes a header line plus one detail line. A limit of 3 fits the first item and the
// summary line; the second item would not fit whole, so it is only counted.
TEST(ChangeList, ACutNeverShowsHalfAnItem)
{
    const TBoardsInfoFile boards = TestCatalogue();
    const auto current = Base();
    auto next = std::make_unique<TNetConfig>(*current);
    SetFixedText(next->Devices[0].Name, sizeof next->Devices[0].Name, "A", 10);  // two lines
    SetFixedText(next->Devices[1].Name, sizeof next->Devices[1].Name, "B", 10);  // two lines
    const auto lines = ChangeListLines(ListConfigChanges(*current, *next, 0, boards), NoTranslation, 3);
    EXPECT_EQ(lines, (std::vector<std::string>{"Dispositivo modificato: A - 01.000.000.000.001",
                                               "  nome: \"Door\" -> \"A\"", "... e altre 1 modifiche"}));
}

// What kivnet-cli's write-config compared before it used the change list.
TEST(ChangeList, DevicesMatchedBySerialNumber)
{
    const TBoardsInfoFile boards = TestCatalogue();
    auto a = DefaultConfig();
    AddDevice(*a, 5, 1, "Door");
    AddDevice(*a, 5, 2, "Hall");
    auto b = std::make_unique<TNetConfig>(*a);
    EXPECT_TRUE(ListConfigChanges(*a, *b, 0x03000600, boards).empty());

    // Hall moves to slot 0 (no change), Door is renamed, a new board arrives, an output is used.
    std::swap(b->Devices[0], b->Devices[1]);
    SetFixedText(b->Devices[1].Name, sizeof b->Devices[1].Name, "Front door", 10);
    AddDevice(*b, 5, 9, "Garage");
    AddOutput(*b, 0, 1, 0, "Light");
    auto items = ListConfigChanges(*a, *b, 0x03000600, boards);
    std::vector<TChangeKind> kinds;
    for (const auto& c : items)
        kinds.push_back(c.Kind);
    EXPECT_EQ(kinds, (std::vector<TChangeKind>{TChangeKind::DeviceChanged, TChangeKind::DeviceAdded,
                                               TChangeKind::OutputAdded}));
    EXPECT_NE(items[0].Subject.find("Front door"), std::string::npos);
    EXPECT_EQ(items[2].Index, 0);

    // Dropping the count to one removes slot 1, which after the swap holds the renamed Door.
    b->NumOfDevices = 1;  // Door (now in slot 1) is gone
    items = ListConfigChanges(*a, *b, 0x03000600, boards);
    bool removed = false;
    for (const auto& c : items)
        removed |= c.Kind == TChangeKind::DeviceRemoved && c.Subject.find("Door") != std::string::npos;
    EXPECT_TRUE(removed);
}

// Each header field gets its own detail line under one header item; flag bits without a name of
// their own are shown together as "altri flag" in hex, and a reserved byte only gives the generic
// line.
TEST(ChangeList, EachHeaderFieldHasALineOfItsOwn)
{
    const TBoardsInfoFile boards = TestCatalogue();
    struct Case {
        const char* name;
        void (*change)(TNetConfig&);
        std::vector<std::string> lines;
    } cases[] = {
        {"name", [](TNetConfig& c) { SetFixedText(c.Name, sizeof c.Name, "North", 10); },
         {"Impostazioni del controller modificate: North", "  nome: \"Old\" -> \"North\""}},
        {"phone", [](TNetConfig& c) { SetFixedText(c.Phone, sizeof c.Phone, "0301234", 14); },
         {"Impostazioni del controller modificate: Old", "  numero di telefono: \"\" -> \"0301234\""}},
        {"flags", [](TNetConfig& c) { c.Flags = TNetConfig::ModemCanAnswer | 0x100; },
         {"Impostazioni del controller modificate: Old", "  il modem può rispondere: no -> sì",
          "  altri flag: 0x00000000 -> 0x00000100"}},
        {"pulse", [](TNetConfig& c) { c.Pulse = 1; }, {"Impostazioni del controller modificate: Old", "  Pulse: 0 -> 1"}},
        {"reserved byte", [](TNetConfig& c) { c.Reserved47[3] = 1; },
         {"Altri byte della configurazione cambiati (ordine o campi riservati)"}},
        {"two fields", [](TNetConfig& c) { SetFixedText(c.Name, sizeof c.Name, "Two", 10), c.Rings = 2; },
         {"Impostazioni del controller modificate: Two", "  nome: \"Old\" -> \"Two\"", "  squilli: 8 -> 2"}},
    };
    auto a = DefaultConfig();
    SetFixedText(a->Name, sizeof a->Name, "Old", 10);
    // Clearing Flags makes both modem options start at false, so setting one shows as no -> sì.
    a->Flags = 0;
    AddDevice(*a, 1, 7, "");
    for (const auto& c : cases) {
        auto b = std::make_unique<TNetConfig>(*a);
        c.change(*b);
        EXPECT_EQ(ChangeListLines(ListConfigChanges(*a, *b, 0x03000600, boards)), c.lines) << c.name;
    }
}

// With 0x03000500 the disabled option is not compared at all; with 0x03000600 it gives one item.
TEST(ChangeList, OptionsOnlyWhereTheVersionCarriesThem)
{
    const TBoardsInfoFile boards = TestCatalogue();
    auto a = DefaultConfig();
    AddDevice(*a, 1, 7, "");
    auto b = std::make_unique<TNetConfig>(*a);
    b->Devices[0].Options = TDeviceEntry::OptDisabled;
    EXPECT_TRUE(ListConfigChanges(*a, *b, 0x03000500, boards).empty());
    EXPECT_EQ(ListConfigChanges(*a, *b, 0x03000600, boards).size(), 1u);
}
