// Texts into the controller's fixed byte fields, ports, numbers of the
// settings files and the check of typed passwords.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "FieldText.h"

using namespace kiv;

// One fixed-field case: the UTF-8 input, the field size passed to CopyToField, and the code page
// bytes expected before the zero. The expected return value is stored.size(), and every size must
// be at most 16, the buffer's length.
struct TFieldCase {
    const char* name;
    std::string utf8;
    size_t size;
    std::string stored;  // code page bytes before the zero
};

class FixedField : public ::testing::TestWithParam<TFieldCase> {};

// The buffer is filled with 'X' first, so three zones can be told apart: the stored bytes, the
// zero padding from stored.size() up to size, and the untouched bytes from size to the buffer's
// end.
TEST_P(FixedField, ConvertedCutAndTerminated)
{
    const auto& p = GetParam();
    char field[16];
    std::memset(field, 'X', sizeof field);
    // The count returned is of code page bytes written before the zero, not of UTF-8 input bytes:
    // the euroSign case reads 4 input bytes and returns 2.
    EXPECT_EQ(CopyToField(p.utf8, field, p.size), p.stored.size());
    EXPECT_EQ(std::string(field, p.stored.size()), p.stored);
    // Every byte after the text up to the field size must be zero, not just the first one, so the
    // field is padded as well as terminated.
    for (size_t i = p.stored.size(); i < p.size; ++i)
        EXPECT_EQ(field[i], 0) << i;
    for (size_t i = p.size; i < sizeof field; ++i)
        EXPECT_EQ(field[i], 'X') << "written past the field at " << i;
}

// A cut keeps size - 1 bytes so there is always room for the zero: 10 digits into 8 keep 7, 7
// digits fit 8 exactly, and size 1 keeps nothing. The cut counts code page bytes: four 2-byte
// letters (8 UTF-8 bytes) into size 4 keep three single bytes. A character outside the code page
// and each invalid UTF-8 byte become one '?', and an embedded zero ends the input, dropping "cd".
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedField,
    ::testing::Values(TFieldCase{"ascii", "10.0.0.5", 16, "10.0.0.5"},
                      TFieldCase{"cutLeavesRoomForZero", "0123456789", 8, "0123456"},
                      TFieldCase{"exactFit", "0123456", 8, "0123456"},
                      TFieldCase{"sizeOne", "abc", 1, ""},
                      TFieldCase{"latinLetterIsOneByte", "citt\xC3\xA0", 6, "citt\xE0"},
                      TFieldCase{"euroSign", "\xE2\x82\xAC" "5", 16, "\x80" "5"},
                      TFieldCase{"cutCountsCodePageBytes", "\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8", 4, "\xE8\xE8\xE8"},
                      TFieldCase{"notInCodePage", "\xE6\x97\xA5x", 16, "?x"},
                      TFieldCase{"invalidUtf8", "a\xFF" "b", 16, "a?b"},
                      TFieldCase{"zeroEnds", std::string("ab\0cd", 5), 16, "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

// Size 0 leaves no room even for the terminator, so the byte behind the pointer must stay 'X' and
// the count must be 0.
TEST(FixedField, SizeZeroWritesNothing)
{
    char c = 'X';
    EXPECT_EQ(CopyToField("abc", &c, 0), 0u);
    EXPECT_EQ(c, 'X');
}

// FieldToUtf8 stops at the first zero and ignores what follows it (the 'z' here). FitsCodePage is
// true only when every character of the UTF-8 text has a code page byte.
TEST(FixedField, BackToUtf8)
{
    const char field[6] = {'c', 'a', 'f', '\xE9', 0, 'z'};
    EXPECT_EQ(FieldToUtf8(field, sizeof field), "caf\xC3\xA9");
    const char full[3] = {'a', '\x80', 'b'};  // no zero: the whole field
    EXPECT_EQ(FieldToUtf8(full, sizeof full), "a\xE2\x82\xAC" "b");
    EXPECT_TRUE(FitsCodePage("caf\xC3\xA9 \xE2\x82\xAC"));
    EXPECT_FALSE(FitsCodePage("\xD0\x96"));
}

// Every byte of the code page comes back as it was, the five unassigned
// ones included (read as the control characters of the same number).
TEST(FixedField, EveryCodePageByteSurvivesBothWays)
{
    // Byte 0 is skipped because a zero ends field text, as the zeroEnds case shows.
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = CodePageToUtf8(byte);
        // Each byte must give valid UTF-8 that FitsCodePage accepts and that Utf8ToCodePage turns
        // back into the same single byte. Together these make the mapping one-to-one over bytes 1
        // to 255.
        EXPECT_TRUE(IsValidUtf8(utf8)) << b;
        EXPECT_TRUE(FitsCodePage(utf8)) << b;
        EXPECT_EQ(Utf8ToCodePage(utf8), byte) << b;
    }
    EXPECT_EQ(CodePageToUtf8("\x81\x8F"), "\xC2\x81\xC2\x8F");
    // The way back is not symmetric at U+0080. Byte 0x80 reads as another character, so this code
    // point has no byte and falls back to '?', like any unmapped character.
    EXPECT_EQ(Utf8ToCodePage("\xC2\x80"), "?") << "U+0080 has no place: 0x80 is the euro sign";
}

// An empty port means ParsePort must refuse the text.
struct TPortCase {
    const char* text;
    std::optional<uint16_t> port;
};

class Port : public ::testing::TestWithParam<TPortCase> {};

// Accepted are whole decimal numbers from 1 to 65535, with blanks around them allowed. Refused are
// 0, 65536, a sign of either kind, empty text and trailing letters. An 11-digit number must be
// refused too, not wrapped back into range.
TEST_P(Port, OneTo65535)
{
    EXPECT_EQ(ParsePort(GetParam().text), GetParam().port) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, Port,
                         ::testing::Values(TPortCase{"3000", 3000}, TPortCase{"1", 1}, TPortCase{"65535", 65535},
                                           TPortCase{" 8888 ", 8888}, TPortCase{"0", std::nullopt},
                                           TPortCase{"65536", std::nullopt}, TPortCase{"-1", std::nullopt},
                                           TPortCase{"", std::nullopt}, TPortCase{"80a", std::nullopt},
                                           TPortCase{"+80", std::nullopt}, TPortCase{"99999999999", std::nullopt}));

struct TDecimalCase {
    std::string text;
    std::optional<float> value;
};

class Decimal : public ::testing::TestWithParam<TDecimalCase> {};

// One separator, '.' or ',', is taken, with an optional sign, and the digits on either side of it
// may be missing ('.5', '12.'). Exponents, "nan", two separators, inner blanks and empty text are
// refused.
TEST_P(Decimal, PointOrComma)
{
    EXPECT_EQ(ParseDecimal(GetParam().text), GetParam().value) << GetParam().text;
}

// Out-of-range text is clamped, not refused. A 1 followed by 45 zeros is beyond float's largest
// value (about 3.4e38), so it reads as that maximum with its sign. 1e-61 is below the smallest
// subnormal, so it reads as 0. Nineteen nines round to the nearest float, 1e19f.
INSTANTIATE_TEST_SUITE_P(Cases, Decimal,
                         ::testing::Values(TDecimalCase{"0.5", 0.5f}, TDecimalCase{"0,5", 0.5f},
                                           TDecimalCase{"60", 60.0f}, TDecimalCase{"+2", 2.0f},
                                           TDecimalCase{"-1,25", -1.25f}, TDecimalCase{".5", 0.5f},
                                           TDecimalCase{"12.", 12.0f}, TDecimalCase{"abc", std::nullopt},
                                           TDecimalCase{"1e3", std::nullopt}, TDecimalCase{"nan", std::nullopt},
                                           TDecimalCase{"1,2.3", std::nullopt}, TDecimalCase{"", std::nullopt},
                                           TDecimalCase{"1 2", std::nullopt},
                                           TDecimalCase{"9999999999999999999", 1e19f},
                                           TDecimalCase{"1" + std::string(45, '0'), std::numeric_limits<float>::max()},
                                           TDecimalCase{"-1" + std::string(45, '0'), -std::numeric_limits<float>::max()},
                                           TDecimalCase{"0." + std::string(60, '0') + "1", 0.0f}));

// FormatDecimal writes the shortest text that reads back as the same float. 90.9f and 0.1f are not
// exact in binary, yet they print as "90.9" and "0.1". There is no trailing ".0", -0 prints as
// "0", and 1e7 prints in full digits, because ParseDecimal refuses exponent form.
TEST(Decimal, WrittenShortestAndReadBackTheSame)
{
    const std::pair<float, const char*> cases[] = {{0.5f, "0.5"}, {60.0f, "60"},   {90.9f, "90.9"},
                                                  {210.0f, "210"}, {0.1f, "0.1"}, {-0.0f, "0"},
                                                  {12.25f, "12.25"}, {1e7f, "10000000"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(FormatDecimal(value), text);
        // The round trip compares floats with ==, so -0.0f passes when it reads back as +0,
        // because -0 == 0.
        EXPECT_EQ(ParseDecimal(FormatDecimal(value)), value) << text;
    }
}

// Blanks around the number and a single sign are allowed, over the full int32 range down to
// INT32_MIN. INT32_MAX + 1, a doubled sign, a hex prefix and empty text are refused.
TEST(Int32, Decimal)
{
    EXPECT_EQ(ParseInt32(" 255 "), 255);
    EXPECT_EQ(ParseInt32("-2147483648"), INT32_MIN);
    EXPECT_EQ(ParseInt32("+7"), 7);
    EXPECT_EQ(ParseInt32("2147483648"), std::nullopt);
    EXPECT_EQ(ParseInt32("++7"), std::nullopt);
    EXPECT_EQ(ParseInt32("0x10"), std::nullopt);
    EXPECT_EQ(ParseInt32(""), std::nullopt);
}

struct TPasswordCase {
    const char* name;
    std::string text;
    bool accepted;
};

class TypedPassword : public ::testing::TestWithParam<TPasswordCase> {};

// Refused are a leading or trailing blank or tab, any line break and invalid UTF-8. Inner blanks,
// letters outside ASCII and the empty text are accepted, yet a text of just one blank is refused.
TEST_P(TypedPassword, OuterBlanksRefused)
{
    EXPECT_EQ(AcceptablePassword(GetParam().text), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedPassword,
                         ::testing::Values(TPasswordCase{"plain", "mirto:58", true},
                                           TPasswordCase{"innerBlank", "a b", true},
                                           TPasswordCase{"empty", "", true},
                                           TPasswordCase{"letters", "citt\xC3\xA0", true},
                                           TPasswordCase{"leadingBlank", " zum", false},
                                           TPasswordCase{"trailingBlank", "zum ", false},
                                           TPasswordCase{"trailingTab", "zum\t", false},
                                           TPasswordCase{"onlyBlank", " ", false},
                                           TPasswordCase{"lineBreak", "a\nb", false},
                                           TPasswordCase{"invalidUtf8", "a\xFF", false}),
                         [](const auto& info) { return std::string(info.param.name); });
