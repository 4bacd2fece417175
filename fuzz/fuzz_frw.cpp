// Firmware images (".frw") as the upload reads them; the first byte picks
// the link kind and the controller's status tag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "FirmwareImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t linkKind = static_cast<uint8_t>(1 + (data[0] & 3));
    const uint8_t tag = (data[0] & 4) ? 3 : data[0];
    kiv::TFirmwareImage image;
    std::string error;
    if (!kiv::ParseFirmwareFile(std::span(data + 1, size - 1), linkKind, tag, image, error))
        return 0;
    // Accepted: blocks that 16 bits count, covering the image, padded with zeros.
    const size_t length = static_cast<size_t>(image.ImageLength);
    if (image.BlockCount < 1 || image.BlockCount > kiv::FrwMaxBlocks ||
        image.Blocks.size() != static_cast<size_t>(image.BlockCount) * static_cast<size_t>(image.BlockSize) ||
        length > image.Blocks.size() || image.Blocks.size() - length >= static_cast<size_t>(image.BlockSize))
        std::abort();
    for (size_t i = length; i < image.Blocks.size(); ++i)
        if (image.Blocks[i] != 0)
            std::abort();
    return 0;
}
