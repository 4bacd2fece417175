/*
 * Covers ExportConfigJson and ImportConfigJson: the exact text for a small configuration,
 * byte-for-byte round trips for built, edge-case and random configurations, the absence of the
 * password, and refusal of bad texts with an error that names the JSON path. Round trips compare
 * the raw bytes of TNetConfig, so the import must also restore reserved fields, bytes after a
 * name's end, free entries and owners not in use. The password is cleared before each round trip
 * because export leaves it out. A refused import must leave the target configuration exactly as it
 * was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "ConfigFile.h"
#include "ConfigJson.h"
#include "actions_test_util.h"

using namespace kiv;
using namespace kivtest;

namespace {

// Compares the whole structure byte by byte, so fields outside any list, reserved bytes included,
// must match too.
bool SameBytes(const TNetConfig& a, const TNetConfig& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Names the offset of the first differing byte for a failure message, or "none" when the two are
// identical.
std::string FirstDifference(const TNetConfig& a, const TNetConfig& b)
{
    const auto* x = reinterpret_cast<const uint8_t*>(&a);
    const auto* y = reinterpret_cast<const uint8_t*>(&b);
    for (size_t i = 0; i < sizeof a; ++i)
        if (x[i] != y[i])
            return "byte " + std::to_string(i);
    return "none";
}

// Every used device entry, all 256 outputs with 16 signals each.
std::unique_ptr<TNetConfig> FullConfig()
{
    // Fills every device slot with types cycling through 1..7 and distinct serials from 0x100,
    // leaving every third name empty.
    auto cfg = DefaultConfig();
    SetFixedText(cfg->Name, sizeof cfg->Name, "Plant", 10);
    SetFixedText(cfg->Phone, sizeof cfg->Phone, "0451234567", 14);
    for (int i = 0; i < MaxDevices; ++i)
        AddDevice(*cfg, static_cast<uint8_t>(1 + i % 7), 0x100 + i, i % 3 ? "Board" : "");
    // Device 4 names itself and so produces weather events, and device 5 receives them from device
    // 4.
    cfg->Devices[4].Extra = 4;
    cfg->Devices[5].Extra = 4;
    cfg->Devices[9].Options = TDeviceEntry::OptDisabled;
    for (int k = 0; k < MaxRelays; ++k) {
        // Owners cycle through device codes 0..199 with code 200 mapped to the controller, so k =
        // 200 is the controller and k = 201 is device 0 again. Relays cycle 1..8 and the expansion
        // advances every eight entries through 0..3.
        const int r = AddOutput(*cfg, static_cast<uint8_t>(k % 201 == 200 ? UnitController : k % 201), 1 + k % 8,
                                k / 8 % 4, "Out");
        // Odd slots are alarms at level 10; even slots are input signals on mask 0x00F0 with the
        // state bit 0x0010.
        for (int s = 0; s < SignalsPerRelay; ++s)
            AddSignal(cfg->Relays[r], static_cast<uint8_t>((k + s) % 200), static_cast<uint8_t>(1 + s % 4),
                      s % 2 ? KindAlarm | 10 << 4 : SigIoFlag | SigKindInputs, s % 2 ? 0 : 0x00F0, 0x0010);
    }
    return cfg;
}

}  // namespace

TEST(ConfigJson, FormatOfASmallConfiguration)
{
    const TBoardsInfoFile boards = TestCatalogue();
    auto cfg = DefaultConfig();
    SetFixedText(cfg->Name, sizeof cfg->Name, "Casa \xE8", 10);  // the controller's code page
    AddDevice(*cfg, 6, 0xAA, "Meteo");
    AddDevice(*cfg, 5, 0xAB, "");
    // Device 0 names itself, so it produces, and device 1 receives from it; the export shows this
    // as one weather entry with a producer and its consumers.
    cfg->Devices[0].Extra = 0;
    cfg->Devices[1].Extra = 0;
    // Board code 1 is the second device, so the export names the owner by that device's serial
    // number, not by its slot.
    const int r = AddOutput(*cfg, 1, 2, 0, "Sirena");
    AddSignal(cfg->Relays[r], 0, 1, KindTamper | 3 << 4);
    AddSignal(cfg->Relays[r], UnitMap, 0, SigIoFlag | SigKindInputs, 0x0005, 0x0004);
    // Header fields take a line each, while every device and every signal is printed as one
    // compact line. Unit codes become words such as "map", and input masks become lists of input
    // numbers.
    EXPECT_EQ(ExportConfigJson(*cfg, boards), R"({
  "format": "KivNetController configuration",
  "version": 1,
  "header": {
    "name": "Casa è",
    "phone": "",
    "rings": 8,
    "modem_can_call": false,
    "modem_can_answer": true,
    "pulse": 0
  },
  "devices": [
    {"serial":"01.000.000.000.0AA","type":6,"type_name":"KN-METEO","name":"Meteo","disabled":false},
    {"serial":"01.000.000.000.0AB","type":5,"type_name":"KN-5R","name":"","disabled":false}
  ],
  "outputs": [
    {
      "owner": "01.000.000.000.0AB",
      "relay": 2,
      "expansion": 0,
      "inverted": false,
      "timed": false,
      "time": 0,
      "name": "Sirena",
      "signals": [
        {"source":"01.000.000.000.0AA","kind":"tamper","line":1,"level":3},
        {"source":"map","kind":"inputs","inputs":[1,3],"normally_open":[3]}
      ]
    }
  ],
  "weather": [
    {"producer":"01.000.000.000.0AA","consumers":["01.000.000.000.0AB"]}
  ]
}
)");
}

// Every case must export without throwing, import without error, restore identical bytes and give
// identical SaveConfigBytes.
TEST(ConfigJson, ExportThenImportGivesTheSameBytes)
{
    const TBoardsInfoFile boards = TestCatalogue();
    struct Case {
        const char* name;
        std::function<void(TNetConfig&)> make;
    } cases[] = {
        {"defaults", [](TNetConfig&) {}},
        {"a full configuration", [](TNetConfig& c) { c = *FullConfig(); }},
        {"reserved bytes and bytes behind names",
         [](TNetConfig& c) {
             AddDevice(c, 1, 1, "Ab");
             c.Devices[0].Name[5] = 'x';
             c.Reserved33 = 7, c.Reserved45 = 1, c.Reserved47[3] = 0xEE, c.Reserved36776 = 0x55;
             c.Phone[13] = 'z';
             // Entries beyond the device count and free relay entries are not in the lists yet
             // must still come back.
             c.Devices[150].BoardType = 9;  // an entry not in use
             c.Relays[100].Time = 4;        // a free entry
             c.Relays[100].Signals[3].Line = 9;
         }},
        {"outputs with gaps, signals with gaps, odd kinds and spare bits",
         [](TNetConfig& c) {
             AddDevice(c, 5, 1, "R");
             c.Relays[7].Board = 0;
             c.Relays[7].RelayBits = 0xA000 | TRelayEntry::TimedBit | 3;
             c.Relays[7].Signals[4] = {UnitController, 0, SigIoFlag, 1, 1};  // I/O signal of kind 0
             // Bit 0x8000 of the inputs mask would be input 16 on an input signal; on this
             // alarm-class signal it must survive the round trip too.
             c.Relays[7].Signals[9] = {0, 3, 7 | 5 << 4, 0x8000, 0};         // alarm class, kind 7, a mask
             c.Relays[200].Board = UnitController;
         }},
        {"names the code page has no character for, an 11-byte name",
         [](TNetConfig& c) {
             AddDevice(c, 1, 1, "");
             std::memcpy(c.Devices[0].Name, "A\x81Z", 3);
             std::memcpy(c.Name, "ABCDEFGHIJK", 11);
         }},
        {"routes the weather list cannot say, duplicate serials, owners not in use",
         [](TNetConfig& c) {
             AddDevice(c, 6, 1, "a");
             AddDevice(c, 6, 2, "b");
             AddDevice(c, 6, 2, "c");
             c.Devices[0].Extra = 1;  // consumes from a device that produces nothing
             c.Devices[2].Extra = 2;  // produces, but its serial number names device 1
             // An Extra value past every device index, which no weather entry can express.
             c.Devices[1].Extra = 230;
             c.Relays[0].Board = 2;
             c.Relays[1].Board = 205;
             c.Relays[1].Signals[0] = {UnitMap, 0, KindAlarm, 0, 0};
             c.Flags |= 0x80000000u;
             c.Devices[0].Options = 0x81;
             c.Pulse = 1;
         }},
    };
    for (const Case& c : cases) {
        auto cfg = DefaultConfig();
        c.make(*cfg);
        // Export leaves the password out, so these bytes are cleared first or the comparison would
        // fail on them.
        std::memset(cfg->Password, 0, sizeof cfg->Password);
        std::string text;
        ASSERT_NO_THROW(text = ExportConfigJson(*cfg, boards)) << c.name;
        auto back = std::make_unique<TNetConfig>();
        std::string error;
        ASSERT_TRUE(ImportConfigJson(text, *back, error)) << c.name << ": " << error;
        EXPECT_TRUE(SameBytes(*cfg, *back)) << c.name << ": " << FirstDifference(*cfg, *back);
        EXPECT_EQ(SaveConfigBytes(*cfg), SaveConfigBytes(*back)) << c.name;
    }
}

TEST(ConfigJson, AnyRecordOfAFileComesBack)
{
    // Random bytes, as far as a file can hold them: at most 200 devices, no password.
    const TBoardsInfoFile boards = TestCatalogue();
    // A fixed seed makes every run test the same 25 configurations.
    std::mt19937 rng(18);
    for (int round = 0; round < 25; ++round) {
        auto cfg = std::make_unique<TNetConfig>();
        auto* bytes = reinterpret_cast<uint8_t*>(cfg.get());
        for (size_t i = 0; i < sizeof *cfg; ++i)
            bytes[i] = static_cast<uint8_t>(rng());
        // At most 200 devices, the most the devices list accepts on import.
        cfg->NumOfDevices = static_cast<uint16_t>(rng() % 201);
        std::memset(cfg->Password, 0, sizeof cfg->Password);
        // Make some entries free and some signals free, as real tables have them.
        for (TRelayEntry& r : cfg->Relays) {
            // About a third of relay entries and half of the signal slots become free, so both
            // used and free entries are tested.
            if (rng() % 3 == 0)
                r.Board = UnitFree;
            for (TSignalSlot& s : r.Signals)
                if (rng() % 2)
                    s.Source = UnitFree;
        }
        std::string error;
        auto back = std::make_unique<TNetConfig>();
        ASSERT_TRUE(ImportConfigJson(ExportConfigJson(*cfg, boards), *back, error)) << round << ": " << error;
        ASSERT_TRUE(SameBytes(*cfg, *back)) << round << ": " << FirstDifference(*cfg, *back);
    }
}

TEST(ConfigJson, ThePasswordIsNeverExported)
{
    const TBoardsInfoFile boards = TestCatalogue();
    auto cfg = DefaultConfig();
    SetPassword(*cfg, "s3cr3tpw");
    const std::string text = ExportConfigJson(*cfg, boards);
    EXPECT_EQ(text.find("s3cr3tpw"), std::string::npos);
    EXPECT_EQ(text.find("73336372"), std::string::npos) << "not in raw bytes either";
    auto back = std::make_unique<TNetConfig>();
    std::string error;
    ASSERT_TRUE(ImportConfigJson(text, *back, error)) << error;
    // The imported configuration has an empty password, since none came from the text.
    EXPECT_EQ(PasswordText(*back), "");
}

// Each case edits one piece of the good export; the import must fail, its error must contain the
// expected text, and the target must keep its bytes.
TEST(ConfigJson, HostileTextsAreRefusedNamingTheField)
{
    const TBoardsInfoFile boards = TestCatalogue();
    auto base = DefaultConfig();
    AddDevice(*base, 1, 1, "Door");
    AddDevice(*base, 5, 2, "Relays");
    const int r = AddOutput(*base, 1, 1, 0, "Siren");
    AddSignal(base->Relays[r], 0, 1, KindAlarm | 10 << 4);
    const std::string good = ExportConfigJson(*base, boards);
    // Replaces the first match only. If the text is not found, the test fails at that point and
    // the good text is returned unchanged.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    // Lists longer than their tables, put into the good text.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(good);
    // 300 copies plus the two devices already there make 302, which is checked against the limit
    // of 200.
    for (int i = 0; i < 300; ++i)
        doc["devices"].push_back(doc["devices"][0]);
    const std::string devices300 = doc.dump();
    doc = nlohmann::ordered_json::parse(good);
    // Sixteen copies plus the one existing signal make 17, one over the limit.
    for (int i = 0; i < 16; ++i)
        doc["outputs"][0]["signals"].push_back(doc["outputs"][0]["signals"][0]);
    const std::string signals17 = doc.dump();
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "$: not a JSON text"},
        {"{\"format\": ", "$: not a JSON text"},
        {"[]", "$: expected an object"},
        {std::string(20, '[') + std::string(20, ']'), "nested deeper"},
        {replaced("\"format\": \"KivNetController configuration\"", "\"format\": \"other\""), "$.format: expected"},
        {replaced("\"version\": 1", "\"version\": 2"), "$.version: this program reads version 1"},
        {replaced("\"rings\": 8", "\"rings\": \"8\""), "header.rings: expected a whole number 0..255, found \"8\""},
        {replaced("\"rings\": 8", "\"rings\": 256"), "header.rings: out of range 0..255: 256"},
        {replaced("\"rings\": 8", "\"rings\": -1"), "header.rings: out of range"},
        {replaced("\"rings\": 8", "\"rings\": 8.5"), "header.rings: expected a whole number"},
        {replaced("\"modem_can_call\": false", "\"modem_can_call\": 0"), "header.modem_can_call: expected true or false"},
        {replaced("\"pulse\": 0", "\"pulse\": 0, \"colour\": 1"), "header.colour: unknown field"},
        {replaced("\"name\":\"Door\"", "\"name\":\"ABCDEFGHIJKL\""), "devices[0].name: 12 bytes, the field holds 11"},
        {replaced("\"name\":\"Door\"", "\"name\":\"€uro ☃\""), "devices[0].name: a character the controller's code page"},
        {replaced("\"name\":\"Door\"", "\"name\":\"a\\u0000b\""), "devices[0].name: a zero character"},
        {replaced("\"serial\":\"01.000.000.000.001\"", "\"serial\":\"01.000.000.000\""), "devices[0].serial: expected a serial number"},
        {replaced("\"serial\":\"01.000.000.000.001\"", "\"serial\":1"), "devices[0].serial: expected a text"},
        {replaced("\"type\":1,", "\"type\":300,"), "devices[0].type: out of range 0..255: 300"},
        {devices300, "devices: at most 200 entries, found 302"},
        {signals17, "outputs[0].signals: at most 16 entries, found 17"},
        {replaced("\"owner\": \"01.000.000.000.002\"", "\"owner\": \"01.000.000.000.009\""), "outputs[0].owner: no device in use has the serial number 01.000.000.000.009"},
        {replaced("\"owner\": \"01.000.000.000.002\"", "\"owner\": \"map\""), "outputs[0].owner: expected a serial number, \"controller\" or \"unit N\""},
        {replaced("\"owner\": \"01.000.000.000.002\"", "\"owner\": \"unit 255\""), "outputs[0].owner: \"unit N\" needs N 0..254"},
        {replaced("\"relay\": 1", "\"relay\": 17"), "outputs[0].relay: out of range 1..16: 17"},
        {replaced("\"relay\": 1", "\"relay\": 0"), "outputs[0].relay: out of range 1..16: 0"},
        {replaced("\"kind\":\"alarm\"", "\"kind\":\"fire\""), "outputs[0].signals[0].kind: expected alarm, tamper, fault, inputs"},
        {replaced("\"kind\":\"alarm\"", "\"kind\":3"), "outputs[0].signals[0].io: missing"},
        {replaced("\"level\":10", "\"level\":16"), "outputs[0].signals[0].level: out of range 0..15: 16"},
        {replaced("\"level\":10", "\"level\":10, \"inputs\": [1, 1]"), "outputs[0].signals[0].inputs[1]: input 1 named twice"},
        {replaced("\"level\":10", "\"level\":10, \"inputs\": [17]"), "outputs[0].signals[0].inputs[0]: out of range 1..16"},
        {replaced("\"weather\": []", "\"weather\": [{\"producer\": \"01.000.000.000.001\", \"consumers\": [\"01.000.000.000.001\"]}]"), "weather[0].consumers[0]: device 01.000.000.000.001 is routed twice"},
        {replaced("\"weather\": []", "\"weather\": [], \"raw\": [{\"offset\": 20, \"bytes\": \"2c01\"}]"), "raw[0].offset: byte 20 belongs to a field"},
        {replaced("\"weather\": []", "\"weather\": [], \"raw\": [{\"offset\": 36776, \"bytes\": \"0101\"}]"), "raw[0].bytes: 1 to 1 bytes"},
        {replaced("\"weather\": []", "\"weather\": [], \"raw\": [{\"offset\": 33, \"bytes\": \"0g\"}]"), "raw[0].bytes: not a hexadecimal digit"},
        {std::string(MaxConfigJsonBytes + 1, ' '), "larger than 16 MB"},
    };
    for (const Case& c : cases) {
        auto out = DefaultConfig();
        // A copy taken before the import, to prove a failed import writes nothing into out.
        const auto before = std::make_unique<TNetConfig>(*out);
        std::string error;
        EXPECT_FALSE(ImportConfigJson(c.text, *out, error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << "wanted: " << c.error << "\n   got: " << error;
        EXPECT_TRUE(SameBytes(*out, *before)) << c.error;
    }
    std::string error;
    auto out = DefaultConfig();
    // The unedited good text still imports, so each failure above comes from its edit alone.
    EXPECT_TRUE(ImportConfigJson(good, *out, error)) << error;
}
