/*
 * Tests two things: the checks run on an imported configuration, and the choice of translation
 * catalogue for the command line tool. A base configuration holds two devices, a board output with
 * two signals and a controller-owned output. Each row copies the base, applies one change and runs
 * CheckImportedConfig. It then expects either no refusal or a first refusal that starts with the
 * given text, plus an exact list of warnings. A last check confirms that the overlong-name warning
 * also cuts the name in place.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "CliActions.h"
#include "ConfigRules.h"
#include "../actions/actions_test_util.h"

using namespace kiv;
using namespace kivtest;

TEST(ImportRules, TheEditorsChecksAndTheDevicesOnes)
{
    const TBoardsInfoFile boards = TestCatalogue();
    auto base = DefaultConfig();
    AddDevice(*base, 6, 1, "Meteo");
    AddDevice(*base, 5, 2, "Relays");
    // The two weather rows show that Extra on devices[1] names the unit its weather events come
    // from. With 0 it points at devices[0]; setting devices[0] to AtmNone makes that source
    // produce none.
    base->Devices[0].Extra = 0;
    base->Devices[1].Extra = 0;
    // AddOutput returns the new output's index, and the signals are added to that relay.
    const int r = AddOutput(*base, 1, 1, 0, "Siren");
    AddSignal(base->Relays[r], 0, 1, KindAlarm);
    AddSignal(base->Relays[r], UnitMap, 0, SigIoFlag | SigKindInputs, 1, 0);
    const int c = AddOutput(*base, UnitController, 1, 0, "Own");  // the controller's [--:01], as the simulator has it
    AddSignal(base->Relays[c], UnitController, 0, KindFault);
    const std::string wrongAddress = "Vi e' un indirizzo errato o NON presente nel sistema";
    struct Case {
        const char* name;
        std::function<void(TNetConfig&)> change;
        // Only the start of the refusal is compared. A row such as "devices[1].serial: FE"
        // therefore fixes just the opening of the message.
        std::string refusal;  // the first; empty: kept
        std::string warning = {};
    } cases[] = {
        {"the base keeps them", [](TNetConfig&) {}, ""},
        {"a serial number twice", [](TNetConfig& c) { c.Devices[1].SerialNumber = c.Devices[0].SerialNumber; },
         "devices[1].serial: 01.000.000.000.001 is the serial number of devices[0] already"},
        {"zero", [](TNetConfig& c) { c.Devices[1].SerialNumber = {}; }, "devices[1].serial: 00.000.000.000.000 is no board's"},
        {"the controller's pseudo number", [](TNetConfig& c) { c.Devices[1].SerialNumber = ControllerSerial; },
         "devices[1].serial: FF.00F.F00.000.0FF is no board's"},
        {"the map unit's", [](TNetConfig& c) { c.Devices[1].SerialNumber = KivMapSerial; }, "devices[1].serial: FE"},
        {"the controller's type", [](TNetConfig& c) { c.Devices[1].BoardType = 3; }, "devices[1].type: 3 is the controller's own type"},
        {"a type the catalogue lacks", [](TNetConfig& c) { c.Devices[1].BoardType = 77; }, "devices[1].type: the board catalogue has no type 77"},
        {"a device name of 11 bytes is cut", [](TNetConfig& c) { std::memcpy(c.Devices[1].Name, "ABCDEFGHIJK", 11); },
         "", "devices[1].name: Il nome supera i 10 caratteri e viene troncato"},
        {"a controller name of 11 bytes is cut", [](TNetConfig& c) { std::memcpy(c.Name, "ABCDEFGHIJK", 11); }, "",
         "header.name: Il nome supera i 10 caratteri e viene troncato"},
        {"a telephone number of 15", [](TNetConfig& c) { std::memcpy(c.Phone, "012345678901234", 15); },
         "header.phone: Il numero di telefono supera i 14 caratteri"},
        {"weather from a device that produces none",
         [](TNetConfig& c) { c.Devices[0].Extra = AtmNone; }, "devices[1]: its weather events come from devices[0], which produces none"},
        {"weather from no device", [](TNetConfig& c) { c.Devices[1].Extra = 150; }, "devices[1]: its weather events come from unit 150"},
        {"an owner not in use", [](TNetConfig& c) { c.Relays[1].Board = 2; }, "outputs[1].owner: " + wrongAddress + ": 2"},
        {"two outputs on one relay", [](TNetConfig& c) { AddOutput(c, 1, 1, 0, "Again"); },
         "outputs[2]: L'indirizzo del rele' e' gia' in uso"},
        {"a source not in use (after a free slot)",
         [](TNetConfig& c) {
             // Slot 1 is freed and the bad source moved to slot 5, so the check must scan past a
             // free slot. The expected message still names signals[1], not slot 5.
             c.Relays[0].Signals[5] = c.Relays[0].Signals[1];
             c.Relays[0].Signals[1].Source = UnitFree;
             c.Relays[0].Signals[5].Source = 230;
         },
         "outputs[0].signals[1].source: " + wrongAddress + ": 230"},
        {"an output name of 11 bytes is cut", [](TNetConfig& c) { std::memcpy(c.Relays[0].Name, "ABCDEFGHIJK", 11); }, "",
         "outputs[0].name: Il nome supera i 10 caratteri e viene troncato"},
    };
    for (const Case& k : cases) {
        // Each row works on its own copy, so no change leaks into the next row.
        auto cfg = std::make_unique<TNetConfig>(*base);
        k.change(*cfg);
        const TImportCheck check = CheckImportedConfig(*cfg, boards, NoTranslation);
        if (k.refusal.empty()) {
            // A failure message is only built when the check fails. front() is therefore only
            // reached when the vector holds something.
            EXPECT_TRUE(check.Refusals.empty()) << k.name << ": " << check.Refusals.front();
        } else {
            ASSERT_FALSE(check.Refusals.empty()) << k.name;
            // rfind at position 0 returning 0 is a prefix test.
            EXPECT_EQ(check.Refusals.front().rfind(k.refusal, 0), 0u) << k.name << ": " << check.Refusals.front();
        }
        if (k.warning.empty())
            EXPECT_TRUE(check.Warnings.empty()) << k.name << ": " << check.Warnings.front();
        else
            EXPECT_EQ(check.Warnings, std::vector<std::string>{k.warning}) << k.name;
    }
    // The warning is not only reported: the 11-byte name is cut in place to its first 10 bytes.
    auto cut = std::make_unique<TNetConfig>(*base);
    std::memcpy(cut->Relays[0].Name, "ABCDEFGHIJK", 11);
    CheckImportedConfig(*cut, boards, NoTranslation);
    EXPECT_EQ(FixedText(cut->Relays[0].Name, sizeof cut->Relays[0].Name), "ABCDEFGHIJ");
}

TEST(CliTexts, EnglishFromTheCatalogueItalianWhenAsked)
{
    // The rows show the fallbacks. An English locale and an empty locale both give English. An
    // Italian locale keeps the source text. A catalogue folder that does not exist gives the
    // source text. A text missing from the catalogue comes back unchanged.
    const TTranslate english = MakeCliTranslator("en_GB.UTF-8", KIV_LOCALE);
    EXPECT_EQ(english("Nessuna modifica"), "No changes");
    EXPECT_EQ(english("a text no catalogue has"), "a text no catalogue has");
    EXPECT_EQ(MakeCliTranslator("", KIV_LOCALE)("Nessuna modifica"), "No changes");
    EXPECT_EQ(MakeCliTranslator("it_IT.UTF-8", KIV_LOCALE)("Nessuna modifica"), "Nessuna modifica");
    EXPECT_EQ(MakeCliTranslator("en", "/no/such/folder")("Nessuna modifica"), "Nessuna modifica");
}
