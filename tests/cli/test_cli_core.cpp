#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CliCore.h"
#include "LinkParams.h"

using namespace kiv;

TEST(CliLink, OptionsOfTheProgramsCommandLine)
{
    struct Case {
        const char* option;
        const char* value;
        bool ok;
        uint8_t kind;
        const char* host;
        int port;
    } cases[] = {
        {"-tcpip", "10.0.0.5", true, lkTcp, "10.0.0.5", 3000},
        {"-tcpip", "sim.local:3100", true, lkTcp, "sim.local", 3100},
        {"-bftcp", "127.0.0.1:4000", true, lkBfTcp, "127.0.0.1", 4000},
        {"-bfudp", "127.0.0.1:4001", true, lkBfUdp, "127.0.0.1", 4001},
        {"-bftcp", "127.0.0.1", false, 0, "", 0},      // enciphered kinds need the port
        {"-tcpip", "host:0", false, 0, "", 0},
        {"-tcpip", "host:70000", false, 0, "", 0},
        {"-tcpip", "host:12x", false, 0, "", 0},
        {"-tcpip", ":3000", false, 0, "", 0},
        {"-com", "1", false, 0, "", 0},
    };
    for (const auto& c : cases) {
        std::string error;
        auto p = ParseLinkOption(c.option, c.value, error);
        ASSERT_EQ(p.has_value(), c.ok) << c.option << " " << c.value;
        if (!p) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(p->LinkKind, c.kind);
        EXPECT_EQ(HostNameOf(*p), c.host);
        EXPECT_EQ(+p->HostPort, c.port);
    }
    std::string error;
    EXPECT_FALSE(ParseLinkOption("-tcpip", std::string(100, 'h'), error)) << "host must leave room for its end";
}

TEST(CliDiff, DevicesMatchedBySerialAndOutputsByIndex)
{
    auto a = std::make_unique<TNetConfig>(), b = std::make_unique<TNetConfig>();
    SetDefaults(*a);
    auto device = [](TNetConfig& cfg, int i, uint32_t serial, const char* name) {
        cfg.Devices[i].BoardType = 5;
        cfg.Devices[i].SerialNumber = {serial, 0, 0};
        SetFixedText(cfg.Devices[i].Name, sizeof cfg.Devices[i].Name, name, 10);
    };
    device(*a, 0, 1, "Door");
    device(*a, 1, 2, "Hall");
    a->NumOfDevices = 2;
    *b = *a;
    EXPECT_TRUE(DiffConfigs(*a, *b, 0x03000600).empty());

    // Hall moves to slot 0 (no change), Door is renamed, a new board arrives, output 3 is used.
    device(*b, 0, 2, "Hall");
    device(*b, 1, 1, "Front door");
    device(*b, 2, 9, "Garage");
    b->NumOfDevices = 3;
    b->Relays[3].Board = 0;
    auto changes = DiffConfigs(*a, *b, 0x03000600);
    std::vector<TConfigChange::TKind> kinds;
    for (const auto& c : changes)
        kinds.push_back(c.Kind);
    EXPECT_EQ(kinds, (std::vector<TConfigChange::TKind>{TConfigChange::HeaderChanged, TConfigChange::DeviceChanged,
                                                        TConfigChange::DeviceAdded, TConfigChange::OutputChanged}));
    EXPECT_NE(changes[1].Text.find("Front door"), std::string::npos);
    EXPECT_EQ(changes[3].Index, 3);

    b->NumOfDevices = 1;  // Door is gone
    changes = DiffConfigs(*a, *b, 0x03000600);
    bool removed = false;
    for (const auto& c : changes)
        removed |= c.Kind == TConfigChange::DeviceRemoved && c.Text.find("Door") != std::string::npos;
    EXPECT_TRUE(removed);
}

// A configuration learned from crossed answers may hold one serial number
// twice: occurrences pair in order, so an unchanged file shows no change.
TEST(CliDiff, RepeatedSerialNumbersPairInOrder)
{
    struct Entry {
        uint32_t serial;
        const char* name;
    };
    struct Case {
        const char* name;
        std::vector<Entry> current, next;
        std::vector<std::string> texts;
    } cases[] = {
        {"unchanged", {{1, "A"}, {1, "B"}}, {{1, "A"}, {1, "B"}}, {}},
        {"second renamed",
         {{1, "A"}, {1, "B"}},
         {{1, "A"}, {1, "C"}},
         {"device changed: 00.000.000.000.001 \"B\" type 0 -> 00.000.000.000.001 \"C\" type 0"}},
        {"one of two removed", {{1, "A"}, {1, "A"}}, {{1, "A"}}, {"device removed: 00.000.000.000.001 \"A\" type 0"}},
        {"one more", {{1, "A"}}, {{1, "A"}, {1, "A"}}, {"device added: 00.000.000.000.001 \"A\" type 0"}},
    };
    for (const auto& c : cases) {
        auto a = std::make_unique<TNetConfig>();
        SetDefaults(*a);
        auto b = std::make_unique<TNetConfig>(*a);
        for (auto [cfg, list] : {std::pair{a.get(), &c.current}, std::pair{b.get(), &c.next}}) {
            cfg->NumOfDevices = static_cast<uint16_t>(list->size());
            for (size_t i = 0; i < list->size(); ++i) {
                cfg->Devices[i].SerialNumber = {(*list)[i].serial, 0, 0};
                SetFixedText(cfg->Devices[i].Name, sizeof cfg->Devices[i].Name, (*list)[i].name, 10);
            }
        }
        std::vector<std::string> texts;
        for (const auto& ch : DiffConfigs(*a, *b, 0x03000600))
            if (ch.Kind != TConfigChange::HeaderChanged)
                texts.push_back(ch.Text);
        EXPECT_EQ(texts, c.texts) << c.name;
    }
}

// Each header field that changes gets a line of its own; the password's value stays hidden.
TEST(CliDiff, HeaderFieldsAreNamed)
{
    struct Case {
        const char* name;
        void (*change)(TNetConfig&);
        const char* text;
    } cases[] = {
        {"name", [](TNetConfig& c) { SetFixedText(c.Name, sizeof c.Name, "North", 10); }, "header: name \"Old\" -> \"North\""},
        {"phone", [](TNetConfig& c) { SetFixedText(c.Phone, sizeof c.Phone, "0301234", 14); },
         "header: phone number \"\" -> \"0301234\""},
        {"rings", [](TNetConfig& c) { c.Rings = 3; }, "header: rings 8 -> 3"},
        {"flags", [](TNetConfig& c) { c.Flags = TNetConfig::ModemCanAnswer; },
         "header: flags 0x00 -> 0x02 (modem may call no, may answer yes)"},
        {"devices", [](TNetConfig& c) { c.NumOfDevices = 0; }, "header: device count 1 -> 0"},
        {"password", [](TNetConfig& c) { SetFixedText(c.Password, sizeof c.Password, "s3cret", 10); },
         "header: password changed"},
        {"reserved", [](TNetConfig& c) { c.Reserved47[3] = 1; }, "header: other header bytes"},
    };
    auto a = std::make_unique<TNetConfig>();
    SetDefaults(*a);
    SetFixedText(a->Name, sizeof a->Name, "Old", 10);
    a->Rings = 8;
    a->Flags = 0;
    a->NumOfDevices = 1;
    a->Devices[0].SerialNumber = {7, 0, 0};
    for (const auto& c : cases) {
        auto b = std::make_unique<TNetConfig>(*a);
        c.change(*b);
        const auto changes = DiffConfigs(*a, *b, 0x03000600);
        std::vector<std::string> header;
        for (const auto& ch : changes)
            if (ch.Kind == TConfigChange::HeaderChanged)
                header.push_back(ch.Text);
        EXPECT_EQ(header, std::vector<std::string>{c.text}) << c.name;
    }
    auto b = std::make_unique<TNetConfig>(*a);
    SetFixedText(b->Name, sizeof b->Name, "Two", 10);
    b->Rings = 2;
    EXPECT_EQ(DiffConfigs(*a, *b, 0x03000600).size(), 2u) << "one line per field";
}

// Names come from a file or a controller: control bytes in them must not
// break or rewrite the listing the user confirms.
TEST(CliDiff, ControlBytesOfNamesAreShownAsCodes)
{
    struct Case {
        const char* name;
        void (*change)(TNetConfig&);
        const char* text;
    } cases[] = {
        {"header name", [](TNetConfig& c) { SetFixedText(c.Name, sizeof c.Name, "A\nB\x1b[2K", 10); },
         "header: name \"Old\" -> \"A\\x0AB\\x1B[2K\""},
        {"phone", [](TNetConfig& c) { SetFixedText(c.Phone, sizeof c.Phone, "01\r\t\x7f", 14); },
         "header: phone number \"\" -> \"01\\x0D\\x09\\x7F\""},
        {"device name", [](TNetConfig& c) { SetFixedText(c.Devices[0].Name, sizeof c.Devices[0].Name, "Door\r", 10); },
         "device changed: 00.000.000.000.007 \"Door\" type 0 -> 00.000.000.000.007 \"Door\\x0D\" type 0"},
        {"output name",
         [](TNetConfig& c) {
             c.Relays[2].Board = 0;
             SetFixedText(c.Relays[2].Name, sizeof c.Relays[2].Name, "\x1b]0;x\x07", 10);
         },
         "output 2 changed: now used, \"\\x1B]0;x\\x07\""},
        {"8-bit code page left as it is", [](TNetConfig& c) { SetFixedText(c.Name, sizeof c.Name, "Caff\xe8", 10); },
         "header: name \"Old\" -> \"Caff\xe8\""},
    };
    auto a = std::make_unique<TNetConfig>();
    SetDefaults(*a);
    SetFixedText(a->Name, sizeof a->Name, "Old", 10);
    a->NumOfDevices = 1;
    a->Devices[0].SerialNumber = {7, 0, 0};
    SetFixedText(a->Devices[0].Name, sizeof a->Devices[0].Name, "Door", 10);
    for (const auto& c : cases) {
        auto b = std::make_unique<TNetConfig>(*a);
        c.change(*b);
        const auto changes = DiffConfigs(*a, *b, 0x03000600);
        ASSERT_EQ(changes.size(), 1u) << c.name;
        EXPECT_EQ(changes[0].Text, c.text) << c.name;
    }
}

TEST(CliDiff, OptionsByteIgnoredWhereTheVersionDoesNotCarryIt)
{
    auto a = std::make_unique<TNetConfig>();
    SetDefaults(*a);
    a->NumOfDevices = 1;
    a->Devices[0].SerialNumber = {7, 0, 0};
    auto b = std::make_unique<TNetConfig>(*a);
    b->Devices[0].Options = 1;
    EXPECT_TRUE(DiffConfigs(*a, *b, 0x03000500).empty());
    EXPECT_EQ(DiffConfigs(*a, *b, 0x03000600).size(), 1u);
}

TEST(CliText, NameBesideItsSerialNumberIsNotRepeated)
{
    const struct {
        const char* name;
        const char* expected;
    } rows[] = {
        {"KN-8I Modulo 8 ingressi 01.010.200.101.002", "KN-8I Modulo 8 ingressi"},  // no name: the type
        {"Ingresso sala - 01.010.200.101.002", "Ingresso sala"},                   // a named unit
        {"KIV-NET", "KIV-NET"},                                 // the controller's own name
        {"01.010.200.101.002", ""},                              // an unknown unit: the serial alone
        {"Sala 01.010.200.101.003", "Sala 01.010.200.101.003"},  // another unit's serial stays
        {"", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(NameBesideSerial(r.name, "01.010.200.101.002"), r.expected) << r.name;
}

TEST(CliJson, StringsAreEscaped)
{
    EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonString(std::string("x\n\x01\xA3", 4)), "\"x\\u000a\\u0001\\u00a3\"");
}

TEST(CliLink, SerialAndModemSettingsOfTheProgram)
{
    const SLinkParams s = SerialLinkParams(4);
    EXPECT_EQ(s.LinkKind, lkCom);
    EXPECT_EQ(+s.ComPort, 4);
    EXPECT_EQ(+s.BaudRate, 38400);
    EXPECT_EQ(+s.DataBits, 8);
    EXPECT_EQ(+s.Parity, 0);
    const SLinkParams m = ModemLinkParams(2, "0301234567");
    EXPECT_EQ(m.LinkKind, lkModem);
    EXPECT_EQ(m.ModemUse, 1);
    EXPECT_EQ(m.PulseDial, 0);
    EXPECT_EQ(m.ConnectWait, 119);
    EXPECT_EQ(InitStringOf(m), "AT&D0&K0X3S7=120");
    EXPECT_EQ(PhoneNumberOf(m), "0301234567");
    EXPECT_EQ(PhoneNumberOf(ModemLinkParams(2, std::string(150, '9'))).size(), 98u) << "cut to the field";
}
