// Helpers of the history tests: files built from the byte layout itself,
// and a temporary folder.
#ifndef KIV_HISTORY_TEST_UTIL_H
#define KIV_HISTORY_TEST_UTIL_H

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LittleEndian.h"

namespace kivtest {

inline void Put32At(std::vector<uint8_t>& b, size_t at, uint32_t v) { kiv::PutLe32(b.data() + at, v); }

// A ".kdl" header laid out field by field: magic, version, serial (Low, Mid,
// High), reserved, the time as a double, the note length and the note.
inline std::vector<uint8_t> KdlHeaderBytes(uint8_t version, uint32_t low, uint16_t mid, uint8_t high, double time,
                                           const std::string& noteAnsi)
{
    std::vector<uint8_t> b(176, 0);
    b[0] = 0x1A, b[1] = 0x02, b[2] = 0x42, b[3] = 0x1A;
    b[4] = version;
    Put32At(b, 5, low);
    b[9] = uint8_t(mid), b[10] = uint8_t(mid >> 8);
    b[11] = high;
    std::memcpy(&b[16], &time, 8);
    b[24] = uint8_t(noteAnsi.size());
    std::memcpy(&b[25], noteAnsi.data(), noteAnsi.size());
    return b;
}

// A ".frw" file: magic, header length, status tag at 16, the image's byte sum at 88.
inline std::vector<uint8_t> FrwFile(const std::vector<uint8_t>& image, uint32_t headerLength = 92, uint32_t tag = 3,
                                    int32_t checksumDelta = 0)
{
    std::vector<uint8_t> f(92, 0);
    Put32At(f, 0, 0x1A5A011A);
    Put32At(f, 4, headerLength);
    Put32At(f, 16, tag);
    uint32_t sum = 0;
    for (uint8_t b : image)
        sum += b;
    Put32At(f, 88, sum + uint32_t(checksumDelta));
    f.resize(92 + image.size());
    if (!image.empty())
        std::memcpy(f.data() + 92, image.data(), image.size());
    return f;
}

inline std::vector<uint8_t> PatternImage(size_t size, const std::string& marker = "")
{
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = uint8_t(i * 13 + 7);
    if (!marker.empty() && size >= marker.size() + 10)
        std::memcpy(image.data() + 10, marker.data(), marker.size());
    return image;
}

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/kivhist-XXXXXX";
        Path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::string File(const std::string& name) const { return Path + "/" + name; }
    std::string Path;
};

}  // namespace kivtest

#endif
