/*
 * Tests helpers of the command line tool. It parses link options into SLinkParams and builds
 * serial and modem settings. It drops a serial number repeated beside a name and converts the
 * controller's 8-bit text to UTF-8. It escapes text for a terminal and for JSON, and pads columns
 * by character. Each test is a table of inputs and exact expected outputs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CliCore.h"
#include "FieldText.h"
#include "LinkParams.h"

using namespace kiv;

// Rows show that -tcpip defaults to port 3000, while the enciphered kinds require one. Ports 0 and
// 70000, non-digit ports, an empty host and -com are all refused with an error text.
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
        // Unary plus promotes a narrow field to int, so it compares and prints as a number.
        EXPECT_EQ(+p->HostPort, c.port);
    }
    std::string error;
    // HostName holds 100 bytes; HostNameEnd ends them.
    const auto full = ParseLinkOption("-tcpip", std::string(100, 'h'), error);
    ASSERT_TRUE(full) << error;
    EXPECT_EQ(HostNameOf(*full), std::string(100, 'h'));
    EXPECT_EQ(full->HostNameEnd, 0);
    EXPECT_FALSE(ParseLinkOption("-tcpip", std::string(101, 'h'), error)) << "longer than the field";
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
    // Only a trailing copy of the given serial is dropped, along with any " - " before it. A
    // different serial stays, and a serial on its own leaves nothing.
    for (const auto& r : rows)
        EXPECT_EQ(NameBesideSerial(r.name, "01.010.200.101.002"), r.expected) << r.name;
}

TEST(CliJson, StringsAreEscaped)
{
    EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonString(std::string("x\n\x01\xA3", 4)), "\"x\\u000a\\u0001\\ufffd\"");
    EXPECT_EQ(JsonString("Citt\xC3\xA0"), "\"Citt\xC3\xA0\"") << "UTF-8 passes as it is";
}

// What the controller may store in a name, as kivnet-cli shows it on a
// terminal and in JSON.
TEST(CliEscape, ControlCharactersAreShownNotObeyed)
{
    const struct {
        const char* what;
        std::string text;
        const char* terminal;
        const char* json;
    } rows[] = {
        {"clear screen", "\x1b[2J", "\\x1b[2J", "\\u001b[2J"},
        {"bell", "ring\a", "ring\\x07", "ring\\u0007"},
        {"delete", "a\x7f" "b", "a\\x7fb", "a\\u007fb"},
        {"zero byte", std::string("A\0B", 3), "A\\x00B", "A\\u0000B"},
        {"line break and tab", "a\nb\tc\r", "a\\x0ab\\x09c\\x0d", "a\\u000ab\\u0009c\\u000d"},
        {"C1 control", "a\xC2\x9B" "2J", "a\\u009b2J", "a\\u009b2J"},
        {"accented letters", "Citt\xC3\xA0 \xE2\x82\xAC", "Citt\xC3\xA0 \xE2\x82\xAC", "Citt\xC3\xA0 \xE2\x82\xAC"},
        {"high byte, not UTF-8", "Citt\xE0", "Citt\\xe0", "Citt\\ufffd"},
        {"sequence cut short", "a\xC3", "a\\xc3", "a\\ufffd"},
        {"broken then good", "\xE2\x82" "\xC3\xA8", "\\xe2\\x82\xC3\xA8", "\\ufffd\\ufffd\xC3\xA8"},
        {"overlong slash", "\xC0\xAF", "\\xc0\\xaf", "\\ufffd\\ufffd"},
        {"backslash and quote", "a\\\"", "a\\\\\"", "a\\\\\\\""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(TerminalText(r.text), r.terminal) << r.what;
        EXPECT_EQ(EscapeText(r.text, TEscape::Json), r.json) << r.what;
    }
}

TEST(CliEscape, ColumnsCountCharactersNotBytes)
{
    // "Città" is 6 bytes but 5 characters, so two blanks reach width 7. Text longer than the width
    // is left uncut.
    EXPECT_EQ(PadRight("Citt\xC3\xA0", 7), "Citt\xC3\xA0  ");
    EXPECT_EQ(PadRight("abcdef", 3), "abcdef");

}
    
// Names from the controller: its 8-bit code page into UTF-8, control
// characters shown, never sent to the terminal.
TEST(CliText, ControllerTextsForATerminal)
{
    struct Case {
        std::string Bytes;
        std::string Shown;
    } cases[] = {
        {"Citt\xE0" "000", "Città000"},
        {"Centrale\xE8", "Centraleè"},
        {"\x80 \x9F", "€ Ÿ"},
        {"\x81\x9D", "\\u0081\\u009d"},
        {"A\x1B[2J\x07" "B", "A\\x1b[2J\\x07B"},
        {"tab\there\x7F", "tab\\x09here\\x7f"},
        {"", ""},
    };
    // The rows show 0xE0, 0xE8, 0x80 and 0x9F becoming à, è, € and Ÿ. Bytes 0x81 and 0x9D come out
    // as C1 controls, and the terminal shows those escaped.
    for (const auto& c : cases)
        EXPECT_EQ(TerminalText(CodePageToUtf8(c.Bytes)), c.Shown) << c.Shown;
}

TEST(CliLink, SerialAndModemSettingsOfTheProgram)
{
    // A serial link uses 38400 baud, 8 data bits and parity 0.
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
    // 150 digits are cut to 98, the length the phone field keeps.
    EXPECT_EQ(PhoneNumberOf(ModemLinkParams(2, std::string(150, '9'))).size(), 98u) << "cut to the field";
}
