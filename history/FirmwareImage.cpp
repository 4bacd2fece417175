/*
 * Checks and loads a firmware file so it can be sent to the controller in fixed-size blocks.
 * CheckFirmwareHeader validates the header against the file length and records the layout (image
 * length, block size and count, checksum) in the image. FillFirmwareImage must run after it, since
 * it sizes the zero-padded block buffer from that layout before checking the status tag and the
 * checksum. ParseFirmwareFile runs both over bytes in memory; ReadFirmwareFile runs them over a
 * file, reading the header first and then only the image.
 */
#include "FirmwareImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "LittleEndian.h"
#include "kci.h"

namespace kiv {

namespace {

uint32_t Get32(std::span<const uint8_t> b, size_t at) { return GetLe32(b.data() + at); }

}  // namespace

int FirmwareBlockSize(uint8_t linkKind) { return linkKind == lkModem ? FrwModemBlockSize : FrwBlockSize; }

bool CheckFirmwareHeader(std::span<const uint8_t> header, uint64_t fileLength, uint8_t linkKind,
                         TFirmwareImage& image, std::string& error)
{
    if (header.size() < FrwHeaderSize || fileLength < FrwHeaderSize || Get32(header, 0) != FrwMagic) {
        error = MsgFrwBadFormat;
        return false;
    }
    const uint32_t headerLength = Get32(header, 4);
    if (headerLength < FrwHeaderSize || headerLength >= fileLength) {
        error = MsgFrwBadFormat;
        return false;
    }
    const uint64_t length = fileLength - headerLength;
    const int blockSize = FirmwareBlockSize(linkKind);
    // Rounds up: 1000 image bytes make (1000+63)/64 = 16 modem blocks, the last with 24 padding
    // bytes, or exactly 5 blocks of 200.
    const uint64_t blocks = (length + static_cast<uint64_t>(blockSize) - 1) / static_cast<uint64_t>(blockSize);
    if (blocks > FrwMaxBlocks) {
        error = MsgFrwInvalid;
        return false;
    }
    // The casts stay in range: at most 65535 blocks of at most 200 bytes is 13,107,000 bytes.
    image.ImageLength = static_cast<int32_t>(length);
    image.BlockSize = blockSize;
    image.BlockCount = static_cast<int>(blocks);
    image.Checksum = Get32(header, 88);
    image.Checksum16 = static_cast<uint16_t>(image.Checksum);
    return true;
}

bool FillFirmwareImage(std::span<const uint8_t> header, std::span<const uint8_t> imageBytes, uint8_t statusTag,
                       TFirmwareImage& image, std::string& error)
{
    if (imageBytes.size() != static_cast<size_t>(image.ImageLength)) {
        error = MsgFrwBadFormat;
        return false;
    }
    try {
        // The buffer holds whole zero-filled blocks, so the copy below leaves the tail of the last
        // block as padding.
        image.Blocks.assign(static_cast<size_t>(image.BlockCount) * static_cast<size_t>(image.BlockSize), 0);
    } catch (const std::bad_alloc&) {
        error = MsgFrwNoMemory;
        return false;
    }
    std::memcpy(image.Blocks.data(), imageBytes.data(), imageBytes.size());
    // The 32-bit word at offset 16 must equal the controller's tag byte, zero-extended.
    if (Get32(header, 16) != statusTag) {
        error = MsgFrwInvalid;
        return false;
    }
    // A plain byte sum, wrapping modulo 2^32, over the image alone and not its padding.
    uint32_t sum = 0;
    for (uint8_t b : imageBytes)
        sum += b;
    if (sum != image.Checksum) {
        error = MsgFrwChecksum;
        return false;
    }
    return true;
}

bool ParseFirmwareFile(std::span<const uint8_t> file, uint8_t linkKind, uint8_t statusTag, TFirmwareImage& image,
                       std::string& error)
{
    // A file shorter than the header becomes a shorter span, which the check rejects. After it
    // passes, the subspan below stays in range, because ImageLength is the file length minus a
    // header length of at least 92.
    if (!CheckFirmwareHeader(file.first(std::min(file.size(), FrwHeaderSize)), file.size(), linkKind, image, error))
        return false;
    // The image is read from right after the fixed header.
    return FillFirmwareImage(file.first(FrwHeaderSize),
                             file.subspan(FrwHeaderSize, static_cast<size_t>(image.ImageLength)), statusTag, image,
                             error);
}

bool ReadFirmwareFile(const std::string& path, uint8_t linkKind, uint8_t statusTag, TFirmwareImage& image,
                      std::string& error)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t header[FrwHeaderSize] = {};
    // A short read leaves got below the header size, which CheckFirmwareHeader rejects.
    const size_t got = std::fread(header, 1, sizeof header, f.get());
    if (std::fseek(f.get(), 0, SEEK_END) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const long length = std::ftell(f.get());
    if (length < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!CheckFirmwareHeader(std::span(header, got), static_cast<uint64_t>(length), linkKind, image, error))
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(image.ImageLength));
    // A short read of the image counts as a bad format, not as a system error.
    if (std::fseek(f.get(), static_cast<long>(FrwHeaderSize), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
        error = MsgFrwBadFormat;
        return false;
    }
    return FillFirmwareImage(header, bytes, statusTag, image, error);
}

}  // namespace kiv
