// The board catalogue reader: both file versions, bad files, queries, and the
// catalogue that ships.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BmpImage.h"
#include "TBoardsInfoFile.h"

using namespace kiv;
namespace fs = std::filesystem;

namespace {

// One board type for making test records. Unset counts and flags are 0.
struct TType {
    int code;
    const char* name;
    int lines = 0, inputs = 0, relays = 0, expansions = 0;
    uint8_t flags = 0;
};

// The whole record is zeroed first so that memcmp comparisons are not upset by stray bytes. A name
// as long as the field is copied without a terminator.
SBoardInfoFileData Record(const TType& t)
{
    SBoardInfoFileData r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.Name, t.name, std::min(std::strlen(t.name), sizeof r.Name));
    r.TypeCode = t.code;
    r.LineCount = t.lines;
    r.InputCount = t.inputs;
    r.BoardRelayCount = uint16_t(t.relays);
    r.ExpansionCount = uint16_t(t.expansions);
    r.CapFlags = t.flags;
    // A 2x2 picture whose top-left pixel tells the records apart.
    const auto bmp = EncodePaletteBmp(2, 2, {0x000000, uint32_t(t.code) * 0x010101, 0xFFFFFF}, {1, 0, 2, 0});
    // The 2x2 bitmap is copied into the front of Picture, and the rest of the field stays zero.
    std::memcpy(r.Picture, bmp.data(), bmp.size());
    // The reserved bytes cover offsets 2116..2127, past the end of a version 1.0 record. They get
    // recognisable fills so the loaders show whether those bytes were kept or replaced.
    std::memset(r.Reserved2116, 0x11, 6);
    std::memset(r.Reserved2122, 0x22, 6);
    return r;
}

// A catalogue file image; count overrides N.
std::vector<uint8_t> File(const char* magic, const std::vector<SBoardInfoFileData>& records, int64_t count = -1)
{
    // A 1.0 magic gives the shorter records, so only the first BoardRecordSize10 bytes of each
    // struct are written.
    const size_t size = std::strcmp(magic, BoardFileMagic10) == 0 ? BoardRecordSize10 : BoardRecordSize11;
    // The magic is taken as 16 bytes without its terminator. With the 4-byte little-endian count
    // that follows, this forms the 20-byte header.
    std::vector<uint8_t> out(magic, magic + 16);
    // A negative count means the true number of records. Any other value writes a chosen N to test
    // disagreements.
    const uint32_t n = count < 0 ? uint32_t(records.size()) : uint32_t(count);
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(n >> (8 * i)));
    for (const auto& r : records) {
        const auto* p = reinterpret_cast<const uint8_t*>(&r);
        out.insert(out.end(), p, p + size);
    }
    return out;
}

// Five types cover each flag and count. Ctrl carries code 3, the controller type.
const TType Lines{1, "Linee", 4, 0, 0, 0, SBoardInfoFileData::UserSelectableFlag | SBoardInfoFileData::HasServiceProgramFlag};
const TType Inputs{2, "Ingressi", 0, 8, 0, 0, SBoardInfoFileData::UserSelectableFlag};
const TType Ctrl{3, "Controller", 1, 8, 0, 16, SBoardInfoFileData::HasServiceProgramFlag};
const TType Relays{4, "Rele'", 0, 0, 8, 0, SBoardInfoFileData::AtmSourceFlag};
const TType Expansions{5, "Espansioni", 0, 0, 0, 2, 0};

}  // namespace

// A 1.0 record of 2116 bytes is stored padded to 2128, with 0xFF in bytes 2116..2127. Its first
// 2116 bytes equal the record as written.
TEST(CatalogueFile, VersionOneZeroRecordsAreCompletedWithFF)
{
    TBoardsInfoFile boards;
    ASSERT_TRUE(boards.LoadFromBytes(File(BoardFileMagic10, {Record(Lines), Record(Ctrl)})));
    EXPECT_EQ(boards.Version, BoardFileVersion10);
    ASSERT_EQ(boards.Boards.size(), 2u);
    for (const auto& [code, record] : boards.Boards) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        for (size_t i = 2116; i < 2128; ++i)
            EXPECT_EQ(bytes[i], 0xFF) << "code " << code << " byte " << i;
        const auto expected = Record(code == 1 ? Lines : Ctrl);
        EXPECT_EQ(std::memcmp(bytes, &expected, BoardRecordSize10), 0) << code;
    }
    EXPECT_EQ(boards.TypeName(3), "Controller");
    EXPECT_EQ(boards.ExpansionCount(3), 16);
}

// A 1.1 record comes back whole, including the 0x11 and 0x22 reserved fills. GetInfo returns 0 for
// a present code.
TEST(CatalogueFile, VersionOneOneRecordsAreKeptWhole)
{
    TBoardsInfoFile boards;
    ASSERT_TRUE(boards.LoadFromBytes(File(BoardFileMagic11, {Record(Inputs), Record(Relays)})));
    EXPECT_EQ(boards.Version, BoardFileVersion11);
    SBoardInfoFileData out;
    ASSERT_EQ(boards.GetInfo(4, out), 0);
    const auto expected = Record(Relays);
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
}

// The magic must match exactly, including case. A refused file leaves Version at 0 and Boards
// empty. Inputs shorter than the 16-byte magic are refused too.
TEST(CatalogueFile, UnknownMagicStoresNothing)
{
    const std::vector<uint8_t> body = File(BoardFileMagic11, {Record(Lines)});
    const char* magics[] = {"BoardInfoFile1.2", "BoardInfoFile2.0", "boardinfofile1.1", "XXXXXXXXXXXXXXXX"};
    for (const char* magic : magics) {
        std::vector<uint8_t> image = body;
        std::memcpy(image.data(), magic, 16);
        TBoardsInfoFile boards;
        EXPECT_FALSE(boards.LoadFromBytes(image)) << magic;
        EXPECT_TRUE(boards.Boards.empty()) << magic;
        EXPECT_EQ(boards.Version, 0u) << magic;
    }
    for (size_t n : {0u, 5u, 15u}) {
        TBoardsInfoFile boards;
        EXPECT_FALSE(boards.LoadFromBytes(std::span(body.data(), n))) << n;
        EXPECT_EQ(boards.Version, 0u);
    }
}

// A failed load keeps earlier records and Version. A successful one merges: new codes are added,
// existing codes are replaced, and Version becomes that of the latest file.
TEST(CatalogueFile, AFailedLoadKeepsWhatWasThere)
{
    TBoardsInfoFile boards;
    ASSERT_TRUE(boards.LoadFromBytes(File(BoardFileMagic11, {Record(Lines)})));
    std::vector<uint8_t> bad = File(BoardFileMagic11, {Record(Inputs)});
    // Changing the last byte of the magic makes the second file unreadable.
    bad[15] = '9';
    EXPECT_FALSE(boards.LoadFromBytes(bad));
    EXPECT_EQ(boards.Boards.size(), 1u);
    EXPECT_TRUE(boards.Contains(1));
    EXPECT_EQ(boards.Version, BoardFileVersion11);

    // A second good file adds its records; a repeated code is replaced.
    TType renamed = Lines;
    renamed.name = "Linee nuove";
    ASSERT_TRUE(boards.LoadFromBytes(File(BoardFileMagic10, {Record(renamed), Record(Inputs)})));
    EXPECT_EQ(boards.Boards.size(), 2u);
    EXPECT_EQ(boards.TypeName(1), "Linee nuove");
    EXPECT_EQ(boards.Version, BoardFileVersion10);
}

// Within one file, a later record with the same code replaces the earlier one, so the count stays
// at 2.
TEST(CatalogueFile, TheLaterOfTwoEqualCodesWins)
{
    TType first{5, "Primo", 1};
    TType second{5, "Secondo", 2};
    TBoardsInfoFile boards;
    ASSERT_TRUE(boards.LoadFromBytes(File(BoardFileMagic11, {Record(first), Record(Inputs), Record(second)})));
    EXPECT_EQ(boards.Boards.size(), 2u);
    EXPECT_EQ(boards.TypeName(5), "Secondo");
    EXPECT_EQ(boards.LineCount(5), 2);
}

// N acts as a limit: the reader stores the smaller of N and the number of whole records present. A
// record cut by even one byte is dropped. For example, cutting 2115 bytes from three 1.0 records
// leaves one byte of the third, so 2 are stored.
TEST(CatalogueFile, CountsThatDisagreeWithTheData)
{
    const auto records = std::vector{Record(Lines), Record(Inputs), Record(Ctrl)};
    const struct {
        const char* what;
        const char* magic;
        int64_t count;
        size_t cutBytes;  // taken off the end
        size_t stored;
    } cases[] = {
        {"N above the records present", BoardFileMagic11, 10, 0, 3},
        {"N = 0xFFFFFFFF", BoardFileMagic11, 0xFFFFFFFF, 0, 3},
        {"last record cut short", BoardFileMagic11, 3, 1, 2},
        {"last record cut short, 1.0", BoardFileMagic10, 3, 2115, 2},
        {"N below the records present", BoardFileMagic11, 1, 0, 1},
        {"N = 0", BoardFileMagic10, 0, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> image = File(c.magic, records, c.count);
        image.resize(image.size() - c.cutBytes);
        TBoardsInfoFile boards;
        EXPECT_TRUE(boards.LoadFromBytes(image)) << c.what;
        EXPECT_EQ(boards.Boards.size(), c.stored) << c.what;
    }
    // The magic without N is a failure.
    TBoardsInfoFile boards;
    // Magic plus two bytes of N (18 bytes) fails, while N = 0 with no records succeeds, so all
    // four count bytes are required.
    std::vector<uint8_t> image = File(BoardFileMagic11, {});
    image.resize(18);
    EXPECT_FALSE(boards.LoadFromBytes(image));
}

// Absent codes answer the name "0", zero counts and false flags. GetInfo returns -1 and
// LoadPicture returns -1, and neither touches its output, which the 0x5A fill and the preset
// bitmap prove.
TEST(CatalogueQueries, AbsentCodesAnswerEmpty)
{
    TBoardsInfoFile boards;
    ASSERT_TRUE(boards.LoadFromBytes(File(BoardFileMagic11, {Record(Lines)})));
    for (int code : {-1, 0, 2, 254, 1000}) {
        EXPECT_FALSE(boards.Contains(code));
        EXPECT_EQ(boards.TypeName(code), "0");
        EXPECT_EQ(boards.LineCount(code), 0);
        EXPECT_EQ(boards.InputCount(code), 0);
        EXPECT_EQ(boards.BoardRelayCount(code), 0);
        EXPECT_EQ(boards.ExpansionCount(code), 0);
        EXPECT_FALSE(boards.HasServiceProgram(code));
        EXPECT_FALSE(boards.IsUserSelectable(code));
        EXPECT_FALSE(boards.IsAtmSource(code));
        SBoardInfoFileData out;
        std::memset(&out, 0x5A, sizeof out);
        EXPECT_EQ(boards.GetInfo(code, out), -1);
        // The unary plus makes gtest print TypeCode as a number.
        EXPECT_EQ(+out.TypeCode, 0x5A5A5A5A);
        std::vector<uint8_t> bitmap{1, 2, 3};
        EXPECT_EQ(boards.LoadPicture(code, bitmap), -1);
        EXPECT_EQ(bitmap, (std::vector<uint8_t>{1, 2, 3}));
    }
}

// The three flag constants map one to one onto the three flag queries.
TEST(CatalogueQueries, FieldsAndFlagsOfPresentCodes)
{
    TBoardsInfoFile boards;
    ASSERT_TRUE(boards.LoadFromBytes(File(BoardFileMagic11, {Record(Lines), Record(Inputs), Record(Ctrl), Record(Relays)})));
    const struct {
        const TType& t;
        bool service, selectable, atm;
    } cases[] = {{Lines, true, true, false}, {Inputs, false, true, false}, {Ctrl, true, false, false},
                 {Relays, false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t.name);
        EXPECT_EQ(boards.TypeName(c.t.code), c.t.name);
        EXPECT_EQ(boards.LineCount(c.t.code), c.t.lines);
        EXPECT_EQ(boards.InputCount(c.t.code), c.t.inputs);
        EXPECT_EQ(boards.BoardRelayCount(c.t.code), c.t.relays);
        EXPECT_EQ(boards.ExpansionCount(c.t.code), c.t.expansions);
        EXPECT_EQ(boards.HasServiceProgram(c.t.code), c.service);
        EXPECT_EQ(boards.IsUserSelectable(c.t.code), c.selectable);
        EXPECT_EQ(boards.IsAtmSource(c.t.code), c.atm);
    }
}

// Codes may be negative. A name filling the whole field reads back as exactly 40 characters,
// stopping at the field's end.
TEST(CatalogueQueries, NamesFillingTheFieldAndNegativeCodes)
{
    SBoardInfoFileData record = Record({-7, "x"});
    std::memset(record.Name, 'N', sizeof record.Name);  // no terminator
    TBoardsInfoFile boards;
    ASSERT_TRUE(boards.LoadFromBytes(File(BoardFileMagic11, {record})));
    EXPECT_TRUE(boards.Contains(-7));
    EXPECT_EQ(boards.TypeName(-7), std::string(40, 'N'));
}

// By these cases, mask bit 1 is met by inputs, 2 by relays or expansions, and 4 by lines. Every
// bit asked for must be met, so mask 0 always qualifies. Code 254 is not in the catalogue yet
// still meets bit 1.
TEST(CatalogueQueries, WhatQualifiesForAnEditingOperation)
{
    TBoardsInfoFile boards;
    ASSERT_TRUE(boards.LoadFromBytes(
        File(BoardFileMagic11, {Record(Lines), Record(Inputs), Record(Ctrl), Record(Relays), Record(Expansions)})));
    const struct {
        int code;
        int mask;
        bool qualifies;
    } cases[] = {
        // the map unit: a source of I/O signals only
        {254, 0, true}, {254, 1, true}, {254, 2, false}, {254, 3, false}, {254, 4, false}, {254, 5, false},
        // absent codes have nothing, but mask 0 asks for nothing
        {99, 0, true}, {99, 1, false}, {99, 2, false}, {99, 4, false},
        {1, 4, true}, {1, 1, false}, {1, 2, false},
        {2, 1, true}, {2, 4, false}, {2, 5, false},
        {3, 7, true},
        {4, 2, true}, {4, 1, false},
        {5, 2, true}, {5, 6, false},  // expansions alone count as relays
    };
    for (const auto& c : cases)
        EXPECT_EQ(boards.BoardQualifies(c.code, c.mask), c.qualifies) << c.code << " mask " << c.mask;
}

// Listing codes by counting up from 0 with Contains stops at the first absent code, so code 4 is
// never reached.
TEST(CatalogueQueries, EnumerationStopsAtTheFirstGap)
{
    TBoardsInfoFile boards;
    ASSERT_TRUE(boards.LoadFromBytes(File(BoardFileMagic11, {Record({0, "a"}), Record({1, "b"}), Record({2, "c"}), Record({4, "e"})})));
    int listed = 0;
    while (boards.Contains(listed))
        ++listed;
    EXPECT_EQ(listed, 3);
    EXPECT_TRUE(boards.BoardQualifies(3, 0));
    EXPECT_FALSE(boards.BoardQualifies(3, 1));
}

// LoadPicture returns only the bitmap's own bytes (its Extent), not the whole field. A zeroed
// field and a header claiming more pixels than the field holds both give -1 and leave the output
// alone.
TEST(CataloguePictures, ReadableBitmapsComeBackAsTheirBytes)
{
    SBoardInfoFileData good = Record(Lines);
    SBoardInfoFileData empty = Record(Inputs);
    std::memset(empty.Picture, 0, sizeof empty.Picture);
    SBoardInfoFileData tooLong = Record(Ctrl);
    // Claims 64x64 at 4 bits per pixel: 2048 bytes of pixels do not fit after the header.
    const auto big = EncodePaletteBmp(64, 64, {0, 0xFFFFFF, 0xFF0000}, std::vector<uint8_t>(64 * 64, 1));
    // Only the field's size of the larger bitmap is copied, so its pixels run past the end.
    std::memcpy(tooLong.Picture, big.data(), sizeof tooLong.Picture);

    TBoardsInfoFile boards;
    ASSERT_TRUE(boards.LoadFromBytes(File(BoardFileMagic11, {good, empty, tooLong})));
    std::vector<uint8_t> bitmap;
    ASSERT_EQ(boards.LoadPicture(1, bitmap), 0);
    const auto expected = EncodePaletteBmp(2, 2, {0x000000, 0x010101, 0xFFFFFF}, {1, 0, 2, 0});
    EXPECT_EQ(bitmap, expected);
    TBmpImage image;
    ASSERT_TRUE(DecodeBmp(bitmap, image));
    // The top-left pixel is code 1 times 0x010101, made opaque.
    EXPECT_EQ(image.Pixels[0], 0xFF010101u);

    for (int code : {2, 3}) {
        std::vector<uint8_t> kept{9};
        EXPECT_EQ(boards.LoadPicture(code, kept), -1) << code;
        EXPECT_EQ(kept, std::vector<uint8_t>{9});
    }
}

// The braces close the stream before loading, so the bytes are on disk. A missing path and a
// folder both fail and leave Boards empty.
TEST(CatalogueFileOnDisk, LoadsFromAPathAndFailsWithoutOne)
{
    const fs::path path = fs::temp_directory_path() / ("kiv-brd-" + std::to_string(::getpid()) + ".brd");
    {
        const auto image = File(BoardFileMagic10, {Record(Lines), Record(Ctrl)});
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    TBoardsInfoFile boards;
    EXPECT_TRUE(boards.LoadFromFile(path.string()));
    EXPECT_EQ(boards.Boards.size(), 2u);
    fs::remove(path);

    TBoardsInfoFile none;
    EXPECT_FALSE(none.LoadFromFile(path.string()));
    EXPECT_FALSE(none.LoadFromFile(fs::temp_directory_path().string()));  // a folder
    EXPECT_TRUE(none.Boards.empty());
}

// The record is put straight into Boards. The thread reads through a const reference and is joined
// before the check, so the two never run at the same time.
TEST(CatalogueInstance, HandedToAnotherThread)
{
    // The catalogue the program loads is handed to the engine's thread, which only reads it.
    constexpr int32_t Code = 9999;
    TBoardsInfoFile boards;
    SBoardInfoFileData record{};
    std::strcpy(record.Name, "Shared");
    record.TypeCode = Code;
    boards.Boards.insert_or_assign(Code, record);
    std::string seen;
    std::thread([&] { seen = static_cast<const TBoardsInfoFile&>(boards).TypeName(Code); }).join();
    EXPECT_EQ(seen, "Shared");
}

// The catalogue built from data/boards/ for the program.
class ShippedCatalogue : public ::testing::Test {
protected:
    // The fixture loads the program's catalogue before each test, and a failure here skips the
    // test body.
    void SetUp() override { ASSERT_TRUE(boards.LoadFromFile(KIV_BOARDS_FILE)) << KIV_BOARDS_FILE; }
    TBoardsInfoFile boards;
};

// The loop expects keys in increasing order from 0 without gaps, and each record's own TypeCode to
// equal its key.
TEST_F(ShippedCatalogue, IsVersionOneOneWithCodesFromZeroWithoutGaps)
{
    EXPECT_EQ(boards.Version, BoardFileVersion11);
    int code = 0;
    for (const auto& [key, record] : boards.Boards) {
        EXPECT_EQ(key, code);
        EXPECT_EQ(+record.TypeCode, code);
        ++code;
    }
    EXPECT_GE(code, 4);
    EXPECT_LE(code, 40);  // the service program table and the picture list reach every code
}

// Code 8 must exist and be selectable.
TEST_F(ShippedCatalogue, TheControllerIsTypeThree)
{
    ASSERT_TRUE(boards.Contains(ControllerBoardType));
    EXPECT_FALSE(boards.IsUserSelectable(ControllerBoardType));
    // The editor offers the controller as an owner of relays and as a source of both kinds.
    EXPECT_TRUE(boards.BoardQualifies(ControllerBoardType, NeedsRelays));
    EXPECT_TRUE(boards.BoardQualifies(ControllerBoardType, NeedsInputs | NeedsLines));
    EXPECT_EQ(boards.InputCount(ControllerBoardType), 8);
    EXPECT_EQ(boards.BoardRelayCount(ControllerBoardType), 0);
    EXPECT_EQ(boards.ExpansionCount(ControllerBoardType), 16);
    // A new board starts as type 8, so it must be pickable.
    EXPECT_TRUE(boards.IsUserSelectable(8));
}

// Every flag must appear both set and clear, and every pattern of counts must occur at least once.
// CapFlags may not use any bit in 0xF1. Relay and input counts stay within the source's limit of
// 16.
TEST_F(ShippedCatalogue, EveryFlagAndCountIsExercised)
{
    bool service = false, noService = false, selectable = false, notSelectable = false, atm = false;
    bool linesOnly = false, inputsOnly = false, relaysOnly = false, expansionsOnly = false, relaysAndExpansions = false;
    bool linesAndInputs = false, nothing = false;
    for (const auto& [code, r] : boards.Boards) {
        (boards.HasServiceProgram(code) ? service : noService) = true;
        (boards.IsUserSelectable(code) ? selectable : notSelectable) = true;
        atm |= boards.IsAtmSource(code);
        const bool l = r.LineCount > 0, i = r.InputCount > 0, rl = r.BoardRelayCount > 0, x = r.ExpansionCount > 0;
        linesOnly |= l && !i && !rl && !x;
        inputsOnly |= !l && i && !rl && !x;
        relaysOnly |= !l && !i && rl && !x;
        expansionsOnly |= !l && !i && !rl && x;
        relaysAndExpansions |= rl && x;
        linesAndInputs |= l && i;
        nothing |= !l && !i && !rl && !x;
        EXPECT_EQ(r.CapFlags & 0xF1, 0) << "unused flag bits, code " << code;
        EXPECT_LE(+r.BoardRelayCount, 16) << code;
        EXPECT_LE(+r.InputCount, 16) << code;
    }
    EXPECT_TRUE(service && noService && selectable && notSelectable && atm);
    EXPECT_TRUE(linesOnly && inputsOnly && relaysOnly && expansionsOnly && relaysAndExpansions && linesAndInputs && nothing);
}

// Every stored picture must fit the field, decode, and be 32x32.
TEST_F(ShippedCatalogue, EveryTypeHasASmallReadablePicture)
{
    for (const auto& [code, r] : boards.Boards) {
        std::vector<uint8_t> bitmap;
        ASSERT_EQ(boards.LoadPicture(code, bitmap), 0) << code;
        EXPECT_LE(bitmap.size(), BoardPictureSize);
        TBmpImage image;
        ASSERT_TRUE(DecodeBmp(bitmap, image)) << code;
        EXPECT_EQ(image.Width, 32) << code;
        EXPECT_EQ(image.Height, 32) << code;
    }
}
