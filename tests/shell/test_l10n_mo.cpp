// The .mo reader on fixed images and on catalogues made by msgfmt; the
// language table.
#include "LanguageTable.h"
#include "TMoCatalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

using kiv::TMoCatalogue;

namespace {

// msgfmt --no-hash of: "" (header), "Connetti" -> "Connect",
// "Già collegato" -> "Already connected", "Esci" without translation.
const unsigned char FixedMo[] = {
    0xde, 0x12, 0x04, 0x95, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x34,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4c, 0x00,
    0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x4d, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x00, 0x56, 0x00, 0x00,
    0x00, 0x28, 0x00, 0x00, 0x00, 0x65, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x8e, 0x00, 0x00, 0x00,
    0x11, 0x00, 0x00, 0x00, 0x96, 0x00, 0x00, 0x00, 0x00, 0x43, 0x6f, 0x6e, 0x6e, 0x65, 0x74, 0x74, 0x69,
    0x00, 0x47, 0x69, 0xc3, 0xa0, 0x20, 0x63, 0x6f, 0x6c, 0x6c, 0x65, 0x67, 0x61, 0x74, 0x6f, 0x00, 0x43,
    0x6f, 0x6e, 0x74, 0x65, 0x6e, 0x74, 0x2d, 0x54, 0x79, 0x70, 0x65, 0x3a, 0x20, 0x74, 0x65, 0x78, 0x74,
    0x2f, 0x70, 0x6c, 0x61, 0x69, 0x6e, 0x3b, 0x20, 0x63, 0x68, 0x61, 0x72, 0x73, 0x65, 0x74, 0x3d, 0x55,
    0x54, 0x46, 0x2d, 0x38, 0x0a, 0x00, 0x43, 0x6f, 0x6e, 0x6e, 0x65, 0x63, 0x74, 0x00, 0x41, 0x6c, 0x72,
    0x65, 0x61, 0x64, 0x79, 0x20, 0x63, 0x6f, 0x6e, 0x6e, 0x65, 0x63, 0x74, 0x65, 0x64, 0x00};
// Header and both string tables end here; strings follow.
constexpr std::size_t FixedTablesEnd = 0x4c;

std::string Fixed()
{
    // The image is built with an explicit length, so its embedded zero bytes are kept.
    return std::string(reinterpret_cast<const char *>(FixedMo), sizeof FixedMo);
}

void PutU32(std::string &b, std::size_t at, uint32_t v)
{
    // Writes v least-significant byte first; for example 0x20000000 becomes the bytes 00 00 00 20.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// The same catalogue written by a big-endian machine.
std::string ByteSwapped(std::string b)
{
    // Only the header and the two tables are made of 32-bit words, so each 4-byte word is reversed
    // up to FixedTablesEnd. String bytes are left unchanged because they have no byte order.
    for (std::size_t at = 0; at < FixedTablesEnd; at += 4)
        std::swap(b[at], b[at + 3]), std::swap(b[at + 1], b[at + 2]);
    return b;
}

void ExpectFixedContents(const TMoCatalogue &c)
{
    // Only two entries are kept. The header entry with the empty id is not found by Find(""),
    // "Esci" has no translation, and lookups are case sensitive.
    EXPECT_EQ(c.Size(), 2u);
    ASSERT_NE(c.Find("Connetti"), nullptr);
    EXPECT_EQ(*c.Find("Connetti"), "Connect");
    ASSERT_NE(c.Find("Già collegato"), nullptr);
    EXPECT_EQ(*c.Find("Già collegato"), "Already connected");
    EXPECT_EQ(c.Find("Esci"), nullptr);
    EXPECT_EQ(c.Find(""), nullptr);
    EXPECT_EQ(c.Find("connetti"), nullptr);
}

}  // namespace

TEST(MoCatalogue, ReadsLittleAndBigEndianImages)
{
    for (const std::string &image : {Fixed(), ByteSwapped(Fixed())}) {
        TMoCatalogue c;
        std::string error;
        ASSERT_TRUE(c.Parse(image, &error)) << error;
        ExpectFixedContents(c);
    }
}

TEST(MoCatalogue, RefusesMalformedImagesAndKeepsNothing)
{
    struct Case {
        const char *what;
        std::string image;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", ""});
    // 27 bytes leaves the header fields incomplete.
    cases.push_back({"shorter than the header", Fixed().substr(0, 27)});
    std::string b = Fixed();
    b[0] = 0x00;
    cases.push_back({"bad magic", b});
    b = Fixed();
    // The major revision is the high 16 bits of the revision word, so 2u << 16 asks for major
    // revision 2.
    PutU32(b, 4, 2u << 16);
    cases.push_back({"unknown major revision", b});
    b = Fixed();
    // Tables for 0x20000000 entries would run far past the end of the image.
    PutU32(b, 8, 0x20000000u);
    cases.push_back({"count past the end", b});
    b = Fixed();
    PutU32(b, 12, 0xfffffff0u);
    cases.push_back({"originals table past the end", b});
    b = Fixed();
    // Table entries are a length and then an offset, 8 bytes each. Starting from the translation
    // table at 0x34, +16 selects the third entry and +4 its offset field.
    PutU32(b, 0x34 + 16 + 4, 0xffffffffu);  // offset of the last translation
    cases.push_back({"string offset wraps", b});
    // Removing 9 bytes cuts into the last string, not only its terminating zero.
    cases.push_back({"last string cut short", Fixed().substr(0, sizeof FixedMo - 9)});

    for (const Case &c : cases) {
        TMoCatalogue catalogue;
        // A good image is parsed first, so each failed parse must also throw away what the
        // catalogue already held.
        ASSERT_TRUE(catalogue.Parse(Fixed()));
        std::string error;
        EXPECT_FALSE(catalogue.Parse(c.image, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(catalogue.Empty()) << c.what;
    }
}

TEST(MoCatalogue, AcceptsMissingTerminatorAtEndOfFile)
{
    // The last string is exactly at the end; its zero is optional.
    TMoCatalogue c;
    // Only the final zero byte is dropped, and the string's recorded length still fits inside the
    // image.
    ASSERT_TRUE(c.Parse(Fixed().substr(0, sizeof FixedMo - 1)));
    ExpectFixedContents(c);
}

TEST(MoCatalogue, LoadsCatalogueMadeByMsgfmt)
{
    TMoCatalogue c;
    std::string error;
    // The catalogue is built by msgfmt from the test sources during the build.
    ASSERT_TRUE(c.LoadFile(KIV_TEST_LOCALE "/en/LC_MESSAGES/default.mo", &error)) << error;
    const std::pair<const char *, const char *> expected[] = {
        {"Connetti", "Connect"},
        {"Già collegato", "Already connected"},
        {"%1 evento", "%1 event"},  // a plural entry by its singular id
        {"menu\x04"
         "Apri",
         "Open"},
    };
    for (const auto &[id, text] : expected) {
        ASSERT_NE(c.Find(id), nullptr) << id;
        EXPECT_EQ(*c.Find(id), text);
    }
    EXPECT_EQ(c.Find("Esci"), nullptr);
    // "Apri" exists only under its context, so the bare id is not found.
    EXPECT_EQ(c.Find("Apri"), nullptr);
}

TEST(MoCatalogue, MissingFileIsAnError)
{
    TMoCatalogue c;
    std::string error;
    EXPECT_FALSE(c.LoadFile(KIV_TEST_LOCALE "/none/LC_MESSAGES/default.mo", &error));
    EXPECT_FALSE(error.empty());
}

TEST(LanguageTable, HasTheFixedRowsInOrder)
{
    // 193 rows, indexed from 0 to 192.
    ASSERT_EQ(kiv::LanguageCount, 193);
    EXPECT_STREQ(kiv::LanguageTable[0].Code, "aa");
    EXPECT_STREQ(kiv::LanguageTable[192].Code, "zu");
    std::set<std::string> codes;
    for (const auto &row : kiv::LanguageTable) {
        // Each code appears once, and each name is non-empty.
        EXPECT_TRUE(codes.insert(row.Code).second) << row.Code;
        EXPECT_GT(std::strlen(row.Name), 0u) << row.Code;
    }
    // "kw" comes directly before "kv", so the table keeps its own fixed order and is not strictly
    // alphabetical.
    EXPECT_EQ(kiv::LanguageRowIndex("kw") + 1, kiv::LanguageRowIndex("kv"));
    EXPECT_LT(kiv::LanguageRowIndex("ks"), kiv::LanguageRowIndex("kw"));
    EXPECT_LT(kiv::LanguageRowIndex("kv"), kiv::LanguageRowIndex("ky"));

    const std::pair<const char *, const char *> named[] = {
        {"de_AT", "Austrian German"},   {"de_CH", "Swiss German"},   {"en_AU", "Australian English"},
        {"en_CA", "Canadian English"},  {"en_GB", "British English"}, {"en_US", "American English"},
        {"fr_BE", "Walloon"},           {"nl_BE", "Flemish"},         {"pt_BR", "Brazilian Portuguese"},
        {"wa", "Walloon"},              {"de", "German"},             {"en", "English"},
        {"it", "Italian"},
    };
    for (const auto &[code, name] : named) {
        const int row = kiv::LanguageRowIndex(code);
        ASSERT_GE(row, 0) << code;
        EXPECT_STREQ(kiv::LanguageTable[row].Name, name) << code;
    }
    int regional = 0;
    for (const auto &row : kiv::LanguageTable)
        regional += std::strchr(row.Code, '_') != nullptr;
    // Exactly nine codes carry a region part after an underscore.
    EXPECT_EQ(regional, 9);
}

TEST(LanguageTable, MatchesCodesExactly)
{
    // Matching is exact: a different case, a trailing space or an empty code gives -1.
    const std::pair<const char *, int> cases[] = {
        {"aa", 0}, {"zu", 192}, {"de_AT", 32}, {"", -1}, {"EN", -1}, {"en_gb", -1}, {"en ", -1}, {"xx", -1},
    };
    for (const auto &[code, row] : cases)
        EXPECT_EQ(kiv::LanguageRowIndex(code), row) << code;
}
