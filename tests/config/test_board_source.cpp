// The catalogue's readable source and the builder that turns it into KivBoards.brd.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BmpImage.h"
#include "BoardSource.h"
#include "TBoardsInfoFile.h"

using namespace kiv;
namespace fs = std::filesystem;

namespace {

// A 3x3 pixel map. Colour lines give palette entries in order, and the characters under pixels
// pick them, so the rows become indices 0 1 0 / 1 2 1 / 0 1 0.
const char* const Pix = "# test\ncolour . FFFFFF\ncolour k 000000\ncolour r FF0000\npixels\n.k.\nkrk\n.k.\n";

std::string Board(int code, const std::string& extra = "")
{
    return "[board]\ncode = " + std::to_string(code) + "\nname = T" + std::to_string(code) + "\npicture = p.pix\n" + extra;
}

std::string Catalogue(int count)
{
    std::string text;
    for (int code = 0; code < count; ++code)
        text += Board(code);
    return text;
}

// The folder name carries the process id, so test runs in separate processes do not share it. The
// folder and everything in it are removed on destruction.
class TempDir {
public:
    TempDir() : Path(fs::temp_directory_path() / ("kiv-brdsrc-" + std::to_string(::getpid()))) { fs::create_directories(Path); }
    ~TempDir() { fs::remove_all(Path); }
    // Replaces the file's contents and returns its full path for the builder to open.
    std::string Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path / name, std::ios::binary) << text;
        return (Path / name).string();
    }
    const fs::path Path;
};

// A file that cannot be opened yields an empty vector, not an error.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(BoardSourceText, EntriesWithTheirFields)
{
    // The text mixes CRLF and LF endings, a comment, a blank line, spaces around keys and values,
    // and flags separated by commas or spaces. SourceLine is the line of the [board] header, here
    // 3. Relays is absent from the first block and comes back as 0.
    const std::string text =
        "# catalogue\n\n[board]\r\ncode = 3\r\nname = KN-CTRL Controller\r\nlines=1\ninputs = 8\n"
        "expansions = 16\nflags = service\npicture = pictures/ctrl.pix\n"
        "[board]\n  code = 6  \nname = Meteo\nlines = 2\nflags = selectable, service atm\npicture = m.bmp\n"
        "[board]\ncode = 0\nname = Niente\nflags = none\npicture = n.pix\n";
    std::vector<TBoardSourceEntry> entries;
    std::vector<std::string> errors;
    ASSERT_TRUE(ParseBoardSource(text, "boards.txt", entries, errors)) << (errors.empty() ? "" : errors[0]);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Code, 3);
    EXPECT_EQ(entries[0].Name, "KN-CTRL Controller");
    EXPECT_EQ(entries[0].Lines, 1);
    EXPECT_EQ(entries[0].Inputs, 8);
    EXPECT_EQ(entries[0].Relays, 0);
    EXPECT_EQ(entries[0].Expansions, 16);
    EXPECT_EQ(entries[0].Flags, SBoardInfoFileData::HasServiceProgramFlag);
    EXPECT_EQ(entries[0].Picture, "pictures/ctrl.pix");
    EXPECT_EQ(entries[0].SourceLine, 3);
    EXPECT_EQ(entries[1].Flags, SBoardInfoFileData::HasServiceProgramFlag | SBoardInfoFileData::UserSelectableFlag |
                                    SBoardInfoFileData::AtmSourceFlag);
    EXPECT_EQ(entries[2].Flags, 0);
}

TEST(BoardSourceText, MistakesAreReportedWithTheirLine)
{
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {Board(0, "colour = red\n"), "boards.txt:5: unknown key 'colour'"},
        {Board(0, "code = 1\n"), "boards.txt:5: repeated key 'code'"},
        {Board(100), "boards.txt:2: code must be 0..99"},
        {Board(-1), "boards.txt:2: code must be 0..99"},
        {"[board]\ncode = 1x\nname = a\npicture = p\n", "boards.txt:2: code must be 0..99"},
        {"[board]\ncode = 1\nname = " + std::string(40, 'n') + "\npicture = p\n",
         "boards.txt:3: name must be 1..39 printable ASCII characters"},
        {"[board]\ncode = 1\nname = Rel\xc3\xa8\npicture = p\n", "boards.txt:3: name must be 1..39 printable ASCII characters"},
        {Board(0, "flags = service fast\n"), "boards.txt:5: flags are words among service, selectable, atm, or none"},
        {Board(0, "flags = none atm\n"), "boards.txt:5: flags are words among service, selectable, atm, or none"},
        {Board(0, "relays = 17\n"), "boards.txt:5: relays must be 0..16"},
        {Board(0, "inputs = 17\n"), "boards.txt:5: inputs must be 0..16"},
        {Board(0, "expansions = 17\n"), "boards.txt:5: expansions must be 0..16"},
        {Board(0, "lines = 256\n"), "boards.txt:5: lines must be 0..255"},
        {Board(0, "lines = -1\n"), "boards.txt:5: lines must be 0..255"},
        {"code = 1\n", "boards.txt:1: key outside a [board] block"},
        {Board(0, "just words\n"), "boards.txt:5: expected [board] or key = value"},
        {"[board]\nname = a\npicture = p\n", "boards.txt:1: board without a code"},
        {"[board]\ncode = 1\npicture = p\n", "boards.txt:1: board without a name"},
        {"[board]\ncode = 1\nname = a\n", "boards.txt:1: board without a picture"},
    };
    for (const auto& c : cases) {
        // The vector starts with one entry so the loop can check that a failed parse appends
        // nothing.
        std::vector<TBoardSourceEntry> entries{TBoardSourceEntry{}};
        std::vector<std::string> errors;
        EXPECT_FALSE(ParseBoardSource(c.text, "boards.txt", entries, errors)) << c.error;
        ASSERT_FALSE(errors.empty()) << c.error;
        EXPECT_EQ(errors[0], c.error);
        EXPECT_EQ(entries.size(), 1u) << "entries touched: " << c.error;
    }
}

TEST(BoardSourceText, CatalogueRules)
{
    const struct {
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {Catalogue(4), ""},
        {Catalogue(40), ""},
        {Board(3) + Board(1) + Board(2) + Board(0), ""},  // order does not matter
        {Catalogue(3), "boards.txt: the controller's type 3 is missing"},
        {Catalogue(4) + Board(5), "boards.txt:17: code 5 follows a gap: code 4 is missing"},
        {Catalogue(4) + Board(2), "boards.txt:17: code 2 already used at line 9"},
        {Catalogue(40) + Board(40, "flags = service\n"), "boards.txt:161: a service program needs a code up to 39"},
    };
    for (const auto& c : cases) {
        std::vector<TBoardSourceEntry> entries;
        std::vector<std::string> errors;
        ASSERT_TRUE(ParseBoardSource(c.text, "boards.txt", entries, errors));
        EXPECT_EQ(CheckCatalogue(entries, "boards.txt", errors), c.error.empty()) << c.error;
        if (!c.error.empty()) {
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors[0], c.error);
        }
    }
}

// The palette keeps the order of the colour lines. After conversion, pixel 4 (the centre) is red
// and pixel 1 is black, which confirms that indices map to top-first pixels.
TEST(PixelMapText, ColoursAndRows)
{
    TPixelMap map;
    std::vector<std::string> errors;
    ASSERT_TRUE(ParsePixelMap(Pix, "p.pix", map, errors));
    EXPECT_EQ(map.Width, 3);
    EXPECT_EQ(map.Height, 3);
    EXPECT_EQ(map.Palette, (std::vector<uint32_t>{0xFFFFFF, 0x000000, 0xFF0000}));
    EXPECT_EQ(map.Indices, (std::vector<uint8_t>{0, 1, 0, 1, 2, 1, 0, 1, 0}));

    const auto bmp = PixelMapToBmp(map);
    TBmpImage image;
    ASSERT_TRUE(DecodeBmp(bmp, image));
    EXPECT_EQ(image.Pixels[4], 0xFFFF0000u);
    EXPECT_EQ(image.Pixels[1], 0xFF000000u);
}

TEST(PixelMapText, MistakesAreReported)
{
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += std::string("colour ") + char('a' + i) + " 000000\n";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"colour . FFFFFF\npixels\n...\n..\n", "p.pix:4: row of 2 pixels, expected 3"},
        {"colour . FFFFFF\npixels\n.x.\n", "p.pix:3: pixel 'x' has no colour"},
        {"colour . FFFFFF\n", "p.pix: no pixels"},
        {"colour . FFFFFF\npixels\n\n", "p.pix: no pixels"},
        {"colour . FFFFF\npixels\n.\n", "p.pix:1: expected 'colour <char> RRGGBB'"},
        {"colour . GGGGGG\npixels\n.\n", "p.pix:1: expected 'colour <char> RRGGBB'"},
        {"colour . FFFFFF\ncolour . 000000\npixels\n.\n", "p.pix:2: colour '.' given twice"},
        {"palette\npixels\n.\n", "p.pix:1: expected 'colour <char> RRGGBB' or 'pixels'"},
        {seventeen + "pixels\na\n", "p.pix:17: more than 16 colours"},
        {"colour . FFFFFF\npixels\n" + std::string(65, '.') + "\n", "p.pix: pictures are 1..64 pixels on each side"},
    };
    for (const auto& c : cases) {
        TPixelMap map;
        std::vector<std::string> errors;
        EXPECT_FALSE(ParsePixelMap(c.text, "p.pix", map, errors)) << c.error;
        ASSERT_FALSE(errors.empty()) << c.error;
        EXPECT_EQ(errors[0], c.error);
    }
}

// Three colours force 4 bits per pixel: 64 rows of 32 bytes, plus 14 + 40 + 64, make 2166 bytes,
// which the record's picture field cannot hold. Dropping to two colours allows 1 bit: 64 rows of 8
// bytes, plus 14 + 40 + 8, make 574 bytes.
TEST(PixelMapText, PicturesTooBigForTheRecordAreRefused)
{
    TPixelMap map;
    map.Width = 64;
    map.Height = 64;
    map.Palette = {0, 0xFFFFFF, 0xFF0000};
    map.Indices.assign(64 * 64, 1);
    EXPECT_TRUE(PixelMapToBmp(map).empty());  // 2166 bytes at 4 bits per pixel
    map.Palette.resize(2);
    EXPECT_FALSE(PixelMapToBmp(map).empty());  // 574 bytes at 1 bit
}

// The catalogue holds codes 0..3, all sharing p.pix. The image is the 20-byte header (16-byte
// magic plus a 4-byte count) followed by four records of 2116 bytes in version 1.0 or 2128 in 1.1.
TEST(BoardBuilder, BuildsBothFormatsThatTheReaderLoads)
{
    TempDir dir;
    dir.Write("p.pix", Pix);
    const std::string source = dir.Write("boards.txt", Catalogue(3) + Board(3, "lines = 1\nexpansions = 16\nflags = service\n"));
    for (uint32_t version : {BoardFileVersion10, BoardFileVersion11}) {
        std::vector<uint8_t> image;
        std::vector<std::string> errors;
        ASSERT_TRUE(BuildBoardsFile(source, version, image, errors)) << (errors.empty() ? "" : errors[0]);
        EXPECT_EQ(image.size(), 20 + 4 * (version == BoardFileVersion10 ? 2116u : 2128u));
        TBoardsInfoFile boards;
        ASSERT_TRUE(boards.LoadFromBytes(image));
        EXPECT_EQ(boards.Version, version);
        EXPECT_EQ(boards.Boards.size(), 4u);
        EXPECT_EQ(boards.TypeName(3), "T3");
        EXPECT_EQ(boards.ExpansionCount(3), 16);
        EXPECT_TRUE(boards.HasServiceProgram(3));
        std::vector<uint8_t> bitmap;
        // LoadPicture returns 0 when the stored bitmap reads back.
        EXPECT_EQ(boards.LoadPicture(2, bitmap), 0);
    }
}

// The output starts as {7} to show that a failed build leaves it untouched. A file that begins
// with BM but has no valid headers gets the bitmap error, not the missing-file one. A source path
// that does not exist also fails.
TEST(BoardBuilder, MissingOrBadPicturesStopTheBuild)
{
    TempDir dir;
    dir.Write("p.pix", Pix);
    dir.Write("bad.bmp", "BM not really a bitmap");
    const struct {
        std::string extra;
        std::string error;
    } cases[] = {
        {Board(4).replace(Board(4).find("p.pix"), 5, "absent.pix"), "cannot read picture"},
        {Board(4).replace(Board(4).find("p.pix"), 5, "bad.bmp"), "is not a readable uncompressed bitmap"},
    };
    for (const auto& c : cases) {
        const std::string source = dir.Write("boards.txt", Catalogue(4) + c.extra);
        std::vector<uint8_t> image{7};
        std::vector<std::string> errors;
        EXPECT_FALSE(BuildBoardsFile(source, BoardFileVersion11, image, errors)) << c.error;
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        EXPECT_EQ(image, std::vector<uint8_t>{7});
    }
    std::vector<uint8_t> image;
    std::vector<std::string> errors;
    EXPECT_FALSE(BuildBoardsFile((dir.Path / "none.txt").string(), BoardFileVersion11, image, errors));
}

// expected.brd was put together byte by byte from the file format: names,
// fields, the 24-bit picture copied as it is, the pixel map as a 1-bit bitmap.
TEST(BoardBuilder, ASmallCatalogueGivesTheFileBuiltByHand)
{
    // The folder named by KIV_TEST_CATALOGUE_DIR holds a source and a reference file, compared
    // byte for byte.
    const std::string folder = KIV_TEST_CATALOGUE_DIR;
    std::vector<uint8_t> image;
    std::vector<std::string> errors;
    ASSERT_TRUE(BuildBoardsFile(folder + "/boards.txt", BoardFileVersion11, image, errors))
        << (errors.empty() ? "" : errors[0]);
    const std::vector<uint8_t> expected = ReadAll(folder + "/expected.brd");
    ASSERT_EQ(expected.size(), 20u + 4 * 2128u);
    EXPECT_EQ(image, expected);
}

TEST(BoardBuilder, TheShippedCatalogueBuildsFromItsSource)
{
    std::vector<uint8_t> image;
    std::vector<std::string> errors;
    // The real source must rebuild to exactly the catalogue file the program reads, so changing
    // one without the other fails here.
    ASSERT_TRUE(BuildBoardsFile(KIV_BOARDS_SOURCE, BoardFileVersion11, image, errors)) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(image, ReadAll(KIV_BOARDS_FILE)) << "the program's copy is the one built from the source";
    TBoardsInfoFile boards;
    ASSERT_TRUE(boards.LoadFromBytes(image));
    EXPECT_TRUE(boards.Contains(ControllerBoardType));
}
