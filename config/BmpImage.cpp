/*
 * Checks, decodes and writes uncompressed Windows bitmap files held in memory. ReadBmpInfo
 * validates the headers and yields the palette and pixel offsets, row stride and extent, each
 * proven to lie inside the bytes. DecodeBmp relies on those bounds to read rows without further
 * checks and turns them into opaque 0xFFRRGGBB pixels, top row first. EncodePaletteBmp builds a
 * bottom-up 1- or 4-bit palette file from per-pixel indices.
 */
#include "BmpImage.h"

#include <cstring>

#include "LittleEndian.h"

namespace kiv {

namespace {

constexpr size_t FileHeaderSize = 14;
constexpr uint32_t InfoHeaderSize = 40;
constexpr uint32_t BiRgb = 0;

}  // namespace

// info is written only when every check passes. Reading header fields before headerSize is checked
// stays in bounds, since bytes holds at least 54 bytes by then.
bool ReadBmpInfo(std::span<const uint8_t> bytes, TBmpInfo& info)
{
    if (bytes.size() < FileHeaderSize + InfoHeaderSize || bytes[0] != 'B' || bytes[1] != 'M')
        return false;
    const uint8_t* h = bytes.data() + FileHeaderSize;
    const uint32_t headerSize = GetLe32(h);
    const int32_t width = int32_t(GetLe32(h + 4));
    const int32_t height = int32_t(GetLe32(h + 8));
    const uint16_t planes = GetLe16(h + 12);
    const uint16_t bitCount = GetLe16(h + 14);
    const uint32_t compression = GetLe32(h + 16);
    const uint32_t colorsUsed = GetLe32(h + 32);
    // Later header versions extend the 40-byte one; the older 12-byte one is not read.
    if (headerSize < InfoHeaderSize || headerSize > bytes.size() - FileHeaderSize)
        return false;
    // A negative height means rows are stored top row first; INT32_MIN is refused because negating
    // it would overflow.
    if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1 || compression != BiRgb)
        return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return false;

    TBmpInfo r;
    r.Width = width;
    r.Height = height < 0 ? -height : height;
    r.TopDown = height < 0;
    r.BitCount = bitCount;
    // The palette starts after the header's declared size, so longer header versions are skipped
    // over rather than read.
    r.PaletteAt = uint32_t(FileHeaderSize + headerSize);
    if (bitCount <= 8) {
        const uint32_t maxColors = 1u << bitCount;
        if (colorsUsed > maxColors)
            return false;
        // A colorsUsed of 0 means the full table, e.g. 256 entries at 8 bits; pictures deeper than
        // 8 bits keep PaletteCount 0.
        r.PaletteCount = colorsUsed ? colorsUsed : maxColors;
    }
    // 64-bit sums keep huge counts or offsets from wrapping round and slipping past the size
    // checks.
    const uint64_t paletteEnd = uint64_t(r.PaletteAt) + 4ull * r.PaletteCount;
    r.PixelAt = GetLe32(bytes.data() + 10);
    if (paletteEnd > bytes.size() || r.PixelAt < paletteEnd)
        return false;
    // Rows are padded to 4 bytes: width 3 at 24 bits is 72 bits, (72+31)/32 = 3 words, so 12
    // bytes.
    const uint64_t stride = ((uint64_t(width) * bitCount + 31) / 32) * 4;
    const uint64_t extent = uint64_t(r.PixelAt) + stride * uint64_t(r.Height);
    // Every stored row must end inside bytes, which is what lets DecodeBmp index rows without its
    // own checks.
    if (extent > bytes.size())
        return false;
    r.Stride = uint32_t(stride);
    r.Extent = size_t(extent);
    info = r;
    return true;
}

bool DecodeBmp(std::span<const uint8_t> bytes, TBmpImage& image)
{
    TBmpInfo info;
    if (!ReadBmpInfo(bytes, info))
        return false;
    std::vector<uint32_t> palette(info.PaletteCount);
    for (uint32_t i = 0; i < info.PaletteCount; ++i) {
        const uint8_t* q = bytes.data() + info.PaletteAt + 4 * i;
        palette[i] = 0xFF000000u | uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
    }
    TBmpImage result;
    result.Width = info.Width;
    result.Height = info.Height;
    result.Pixels.resize(size_t(info.Width) * size_t(info.Height));
    for (int y = 0; y < info.Height; ++y) {
        // Bottom-up files store the picture's last row first, so output row y reads stored row
        // Height-1-y.
        const int stored = info.TopDown ? y : info.Height - 1 - y;
        const uint8_t* row = bytes.data() + info.PixelAt + size_t(stored) * info.Stride;
        uint32_t* out = &result.Pixels[size_t(y) * size_t(info.Width)];
        for (int x = 0; x < info.Width; ++x) {
            uint32_t pixel = 0xFF000000u;
            if (info.BitCount <= 8) {
                const int bit = x * info.BitCount;
                // The leftmost pixel sits in the high bits: 4 bits at x = 3 gives bit 12, byte 1,
                // shift 0, so the low nibble.
                const unsigned shift = 8 - info.BitCount - bit % 8;
                const unsigned index = (row[bit / 8] >> shift) & ((1u << info.BitCount) - 1);
                // An index past a shortened palette leaves the pixel opaque black.
                if (index < palette.size())
                    pixel = palette[index];
            } else if (info.BitCount == 16) {
                const uint16_t v = GetLe16(row + 2 * x);
                // 5-5-5 layout with the top bit ignored; a channel of 31 scales to 255 and 16 to
                // 131.
                const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                pixel |= (r * 255 / 31) << 16 | (g * 255 / 31) << 8 | (b * 255 / 31);
            } else {
                // Bytes are blue, green, red; the fourth byte of a 32-bit pixel is ignored.
                const uint8_t* p = row + x * (info.BitCount / 8);
                pixel |= uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            }
            out[x] = pixel;
        }
    }
    image = std::move(result);
    return true;
}

std::vector<uint8_t> EncodePaletteBmp(int width, int height, const std::vector<uint32_t>& palette,
                                      const std::vector<uint8_t>& indices)
{
    // The 4096 limits keep stride times height well within 32 bits.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || palette.empty() || palette.size() > 16 ||
        indices.size() != size_t(width) * size_t(height))
        return {};
    for (uint8_t index : indices)
        if (index >= palette.size())
            return {};
    // Palettes are padded with black to 2 or 16 entries, and the colours-used field names that
    // padded count.
    const int bitCount = palette.size() <= 2 ? 1 : 4;
    const uint32_t colors = 1u << bitCount;
    const uint32_t stride = ((uint32_t(width) * bitCount + 31) / 32) * 4;
    const uint32_t pixelAt = uint32_t(FileHeaderSize + InfoHeaderSize + 4 * colors);
    const uint32_t imageSize = stride * uint32_t(height);

    std::vector<uint8_t> out;
    out.reserve(pixelAt + imageSize);
    out.push_back('B');
    out.push_back('M');
    AppendLe32(out, pixelAt + imageSize);
    AppendLe32(out, 0);
    // Pixels follow the padded palette: at 4 bits, 14 + 40 + 64 = 118.
    AppendLe32(out, pixelAt);
    AppendLe32(out, InfoHeaderSize);
    AppendLe32(out, uint32_t(width));
    AppendLe32(out, uint32_t(height));
    AppendLe16(out, 1);
    AppendLe16(out, uint16_t(bitCount));
    AppendLe32(out, BiRgb);
    AppendLe32(out, imageSize);
    AppendLe32(out, 2835);  // 72 dpi
    AppendLe32(out, 2835);
    AppendLe32(out, colors);
    AppendLe32(out, 0);
    // Writing the low byte first turns 0xRRGGBB into blue, green, red, zero.
    for (uint32_t i = 0; i < colors; ++i) {
        const uint32_t c = i < palette.size() ? palette[i] : 0;
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
        out.push_back(uint8_t(c >> 16));
        out.push_back(0);
    }
    for (int y = height - 1; y >= 0; --y) {
        // Rows go out from the bottom of indices up, to match the positive height; each row starts
        // zeroed so padding bits stay 0.
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < width; ++x) {
            const uint8_t index = indices[size_t(y) * size_t(width) + size_t(x)];
            const int bit = x * bitCount;
            // At 1 bit, x = 9 lands in byte 1 with shift 6.
            row[bit / 8] |= uint8_t(index << (8 - bitCount - bit % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace kiv
