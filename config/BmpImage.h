// Windows bitmap files (uncompressed): checking, decoding to pixels, and
// writing small palette pictures. No drawing; windows hand the bytes to their
// own image reader.
#ifndef KIV_BMPIMAGE_H
#define KIV_BMPIMAGE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kiv {

struct TBmpInfo {
    int Width = 0;
    int Height = 0;         // always positive
    bool TopDown = false;   // rows stored top row first
    int BitCount = 0;       // 1, 4, 8, 16, 24 or 32
    uint32_t PaletteAt = 0;
    uint32_t PaletteCount = 0;
    uint32_t PixelAt = 0;
    uint32_t Stride = 0;    // bytes per stored row
    size_t Extent = 0;      // bytes from the file's start to the end of its pixels
};

// True when bytes begin with a bitmap file whose header, palette and pixels
// all lie within bytes; the rest of bytes is ignored.
bool ReadBmpInfo(std::span<const uint8_t> bytes, TBmpInfo& info);

struct TBmpImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;  // 0xFFRRGGBB, top row first
};

bool DecodeBmp(std::span<const uint8_t> bytes, TBmpImage& image);

// A bottom-up bitmap file with a palette of up to 16 colours (0xRRGGBB):
// 1 bit per pixel for up to two colours, 4 bits otherwise. indices holds one
// palette index per pixel, top row first. Empty on bad arguments.
std::vector<uint8_t> EncodePaletteBmp(int width, int height, const std::vector<uint32_t>& palette,
                                      const std::vector<uint8_t>& indices);

}  // namespace kiv

#endif
