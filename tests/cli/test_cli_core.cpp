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
