// The INI editor: reading rules and in-place writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TIniEditor.h"

using namespace kiv;

struct TWrite {
    const char* section;
    const char* key;
    const char* value;
};

// One edit case: the text to start from, the writes applied in order, and the exact text expected
// afterwards.
struct TEditCase {
    const char* name;
    std::string before;
    std::vector<TWrite> writes;
    std::string after;
};

class IniEdit : public ::testing::TestWithParam<TEditCase> {};

// Text() is compared whole, so any byte changed outside the written key's line fails the case.
TEST_P(IniEdit, OnlyTheKeysLineChanges)
{
    TIniEditor ini(GetParam().before);
    for (const auto& w : GetParam().writes)
        ini.WriteString(w.section, w.key, w.value);
    EXPECT_EQ(ini.Text(), GetParam().after);
}

// Lines the editor adds end with CRLF, while existing lines keep their own endings. A new key goes
// after the section's last key and before the blank lines that follow it. Where text already
// exists, a new section gets an empty line before it. Names match regardless of case, and only the
// first matching section is written. An unchanged value leaves its line untouched, blanks
// included. CR and LF in a value become blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniEdit,
    ::testing::Values(
        TEditCase{"fromNothing", "", {{"A", "k", "1"}, {"B", "j", ""}, {"A", "m", "2"}},
                  "[A]\r\nk=1\r\nm=2\r\n\r\n[B]\r\nj=\r\n"},
        TEditCase{"sameValueUntouched", "[a]\n k = 1 \n", {{"A", "K", "1"}}, "[a]\n k = 1 \n"},
        TEditCase{"keySpellingKept", "[a]\nMyKey=1\n", {{"A", "mykey", "2"}}, "[a]\nMyKey=2\n"},
        TEditCase{"newKeyBeforeBlankLines", "[a]\nx=1\n\n\n[b]\n", {{"a", "y", "2"}}, "[a]\nx=1\ny=2\r\n\n\n[b]\n"},
        TEditCase{"newKeyInEmptySection", "[a]\n[b]\n", {{"a", "y", "2"}}, "[a]\ny=2\r\n[b]\n"},
        TEditCase{"noFinalLineEnd", "[a]\nx=1", {{"a", "y", "2"}}, "[a]\nx=1\r\ny=2\r\n"},
        TEditCase{"newSectionAfterText", "; only a comment", {{"s", "k", "v"}},
                  "; only a comment\r\n\r\n[s]\r\nk=v\r\n"},
        TEditCase{"commentIsNoKey", "[a]\n;k=1\n", {{"a", "k", "2"}}, "[a]\n;k=1\nk=2\r\n"},
        TEditCase{"firstOfTwoSections", "[a]\nk=1\n[A]\nk=9\n", {{"a", "k", "2"}}, "[a]\nk=2\n[A]\nk=9\n"},
        TEditCase{"valueWithEquals", "[a]\nk=1\n", {{"a", "k", "x=y"}}, "[a]\nk=x=y\n"},
        TEditCase{"lineBreakBecomesBlank", "", {{"a", "k", "x\ry\nz"}}, "[a]\r\nk=x y z\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniRead, Rules)
{
    // Blanks around section names, keys and values are trimmed, and names ignore case. A line
    // without '=', a line starting with ';' and a key before the first section are not keys.
    // ReadString gives the default only for an absent key, and SectionExists knows only bracketed
    // names.
    const TIniEditor ini("top=1\r\n[ Sec ]\r\n  Key  =  a b  \r\nEmpty=\r\nnoequals\r\n;c=3\r\n[Other]\nKey=2\n");
    EXPECT_EQ(ini.Value("sec", "key"), "a b");
    EXPECT_EQ(ini.Value("SEC", "Empty"), "");
    EXPECT_EQ(ini.Value("Sec", "noequals"), std::nullopt);
    EXPECT_EQ(ini.Value("Sec", "c"), std::nullopt);
    EXPECT_EQ(ini.Value("Sec", "top"), std::nullopt);
    EXPECT_EQ(ini.Value("Other", "Key"), "2");
    EXPECT_EQ(ini.Value("Missing", "Key"), std::nullopt);
    EXPECT_EQ(ini.ReadString("Sec", "none", "def"), "def");
    EXPECT_TRUE(ini.SectionExists("other"));
    EXPECT_FALSE(ini.SectionExists("top"));
}

TEST(IniRead, TextComesBackAsItWas)
{
    // With no writes, mixed CRLF, LF and lone CR endings and the missing final line end all come
    // back unchanged.
    const std::string text = "a\r\nb\nc\rd";
    EXPECT_EQ(TIniEditor(text).Text(), text);
}
