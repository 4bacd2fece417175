// Bitmap files: writing palette pictures, reading them back, refusing bad headers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "BmpImage.h"

using namespace kiv;

namespace {

// Builds width*height palette indices in row order. Each value mixes the position with the row
// number, modulo colours, so every index stays below colours and rows do not repeat one another.
// For example, with width 5 and colours 3, i = 6 gives (30 + 1) % 3 = 1.
std::vector<uint8_t> Pattern(int width, int height, int colours)
{
    std::vector<uint8_t> indices(size_t(width) * size_t(height));
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = uint8_t((i * 5 + i / size_t(width)) % size_t(colours));
    return indices;
}

// Each entry is masked to 24 bits, so 0xFF000000 | entry in the round-trip check is exactly the
// opaque pixel that DecodeBmp returns.
std::vector<uint32_t> Palette(int colours)
{
    std::vector<uint32_t> palette;
    for (int i = 0; i < colours; ++i)
        palette.push_back(uint32_t(i) * 0x110D07 & 0xFFFFFF);
    return palette;
}

// Writes v little-endian at offset at. It assigns rather than appends, so the vector must already
// hold at + 4 bytes.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST(BmpWriter, PaletteBitmapsRoundTrip)
{
    // Each expected size is the 14-byte file header, the 40-byte info header, 4 bytes per palette
    // entry and rows padded to 4 bytes. Two colours or fewer give 1 bit per pixel and 8 palette
    // bytes. Three colours still take 64 palette bytes at 4 bits. So 5x3 packs 5 pixels into 3
    // bytes, padded to 4, for 14 + 40 + 64 + 12 = 130.
    const struct {
        int width, height, colours;
        size_t size;  // whole file
    } cases[] = {
        {32, 32, 16, 14 + 40 + 64 + 16 * 32},  // 630
        {48, 32, 16, 14 + 40 + 64 + 24 * 32},
        {32, 32, 2, 14 + 40 + 8 + 4 * 32},     // 1 bit per pixel: 190
        {5, 3, 3, 14 + 40 + 64 + 4 * 3},       // rows padded to 4 bytes
        {33, 1, 2, 14 + 40 + 8 + 8},
        {1, 1, 1, 14 + 40 + 8 + 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "/" + std::to_string(c.colours));
        const auto palette = Palette(c.colours);
        const auto indices = Pattern(c.width, c.height, c.colours);
        // The file size is checked first, so a layout slip shows up as a size mismatch before any
        // decoding.
        const auto bmp = EncodePaletteBmp(c.width, c.height, palette, indices);
        ASSERT_EQ(bmp.size(), c.size);
        TBmpInfo info;
        ASSERT_TRUE(ReadBmpInfo(bmp, info));
        // Extent is the number of bytes the headers account for, and for the writer's output that
        // is the whole vector.
        EXPECT_EQ(info.Extent, bmp.size());
        // The writer stores rows bottom first, which is what a positive height means.
        EXPECT_FALSE(info.TopDown);
        TBmpImage image;
        ASSERT_TRUE(DecodeBmp(bmp, image));
        ASSERT_EQ(image.Width, c.width);
        ASSERT_EQ(image.Height, c.height);
        // Decoded pixels come back top row first, in the same order as the indices, and are
        // opaque.
        for (size_t i = 0; i < indices.size(); ++i)
            ASSERT_EQ(image.Pixels[i], 0xFF000000u | palette[indices[i]]) << "pixel " << i;
    }
}

TEST(BmpWriter, RefusesWhatItCannotWrite)
{
    // An empty result is the only refusal signal. Each call breaks one rule: zero width or height,
    // an empty palette, more than 16 colours, an index count other than width*height, or an index
    // past the palette.
    EXPECT_TRUE(EncodePaletteBmp(0, 1, {0}, {}).empty());
    EXPECT_TRUE(EncodePaletteBmp(1, 0, {0}, {}).empty());
    EXPECT_TRUE(EncodePaletteBmp(2, 2, {}, {0, 0, 0, 0}).empty());
    EXPECT_TRUE(EncodePaletteBmp(2, 2, Palette(17), {0, 0, 0, 0}).empty());
    EXPECT_TRUE(EncodePaletteBmp(2, 2, Palette(2), {0, 0, 0}).empty());
    EXPECT_TRUE(EncodePaletteBmp(2, 2, Palette(2), {0, 1, 2, 0}).empty());  // index beyond the palette
}

// The headers are written at fixed offsets: 2 is the file size, 10 the pixel offset (54, no
// palette), 14 the header size, 18 the width, 22 the height (negative means top row first), 26 the
// planes and 28 the bits per pixel.
TEST(BmpReader, TopDownTrueColourPictures)
{
    // 2x2, 24 bits, rows top first: red green / blue white.
    std::vector<uint8_t> bmp(14 + 40 + 2 * 8, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    Put32(bmp, 2, uint32_t(bmp.size()));
    Put32(bmp, 10, 54);
    Put32(bmp, 14, 40);
    Put32(bmp, 18, 2);
    Put32(bmp, 22, uint32_t(-2));
    bmp[26] = 1;
    bmp[28] = 24;
    // Each row is two 3-byte pixels stored blue, green, red, plus 2 bytes of padding to reach 8.
    // So 0, 0, 255 is red.
    const uint8_t rows[] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    std::memcpy(bmp.data() + 54, rows, sizeof rows);
    TBmpImage image;
    ASSERT_TRUE(DecodeBmp(bmp, image));
    EXPECT_EQ(image.Pixels, (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}));
}

// Each case spoils one field of a valid 8x8, 16-colour file. The palette ends at 14 + 40 + 64 =
// 118, so a pixel offset of 60 points into it.
TEST(BmpReader, RefusesHeadersThatDoNotDescribeTheBytes)
{
    const auto good = EncodePaletteBmp(8, 8, Palette(16), Pattern(8, 8, 16));
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    } cases[] = {
        {"no signature", [](auto& b) { b[0] = 'X'; }},
        {"cut inside the header", [](auto& b) { b.resize(50); }},
        {"cut inside the pixels", [](auto& b) { b.pop_back(); }},
        {"header size 12", [](auto& b) { Put32(b, 14, 12); }},
        {"header size beyond the data", [](auto& b) { Put32(b, 14, 0x7FFFFFFF); }},
        {"width 0", [](auto& b) { Put32(b, 18, 0); }},
        {"negative width", [](auto& b) { Put32(b, 18, uint32_t(-8)); }},
        {"height 0", [](auto& b) { Put32(b, 22, 0); }},
        {"huge height", [](auto& b) { Put32(b, 22, 0x7FFFFFFF); }},
        {"lowest height", [](auto& b) { Put32(b, 22, 0x80000000); }},
        {"two planes", [](auto& b) { b[26] = 2; }},
        {"3 bits per pixel", [](auto& b) { b[28] = 3; }},
        {"run-length compressed", [](auto& b) { Put32(b, 30, 2); }},
        {"more colours than 4 bits hold", [](auto& b) { Put32(b, 46, 17); }},
        {"pixels inside the palette", [](auto& b) { Put32(b, 10, 60); }},
        {"pixels beyond the data", [](auto& b) { Put32(b, 10, 0xFFFFFFF0); }},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bmp = good;
        c.spoil(bmp);
        TBmpInfo info;
        // Width is preset to 77 so the test can see that a refused header leaves info untouched.
        info.Width = 77;
        EXPECT_FALSE(ReadBmpInfo(bmp, info)) << c.what;
        EXPECT_EQ(info.Width, 77) << c.what;
        TBmpImage image;
        EXPECT_FALSE(DecodeBmp(bmp, image)) << c.what;
    }
    TBmpInfo info;
    // The unspoilt file must still pass, which shows that each failure comes from its own spoil.
    EXPECT_TRUE(ReadBmpInfo(good, info));
}

// Padding the file to 2048 bytes must not change Extent, which counts only what the headers
// describe.
TEST(BmpReader, BytesAfterThePictureAreIgnored)
{
    auto bmp = EncodePaletteBmp(4, 4, Palette(2), Pattern(4, 4, 2));
    const size_t size = bmp.size();
    bmp.resize(2048, 0xAA);
    TBmpInfo info;
    ASSERT_TRUE(ReadBmpInfo(bmp, info));
    EXPECT_EQ(info.Extent, size);
}
