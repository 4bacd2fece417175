// Firmware images (".frw"): a 92-byte header (magic, header length, status
// tag, checksum) and the image, which travels to the controller unchanged in
// numbered blocks, the last one padded with zero bytes.
#ifndef KIV_FIRMWAREIMAGE_H
#define KIV_FIRMWAREIMAGE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kiv {

constexpr uint32_t FrwMagic = 0x1A5A011A;
constexpr size_t FrwHeaderSize = 92;
constexpr int FrwBlockSize = 200;
constexpr int FrwModemBlockSize = 64;
// Block indices and the block count travel as 16 bits.
constexpr int FrwMaxBlocks = 65535;

inline constexpr const char* MsgFrwBadFormat = "Formato del file errato";
inline constexpr const char* MsgFrwInvalid = "File invalido";
inline constexpr const char* MsgFrwChecksum = "Errore di checksum";
inline constexpr const char* MsgFrwNoMemory = "Errore di alocazione memoria";

struct TFirmwareImage {
    std::vector<uint8_t> Blocks;  // BlockCount x BlockSize bytes, padded with zeros
    int32_t ImageLength = 0;
    int BlockSize = 0;
    int BlockCount = 0;
    uint32_t Checksum = 0;        // from the header, checked against the image
    uint16_t Checksum16 = 0;      // its low 16 bits, compared with the controller's
    std::span<const uint8_t> Block(int index) const
    {
        return std::span(Blocks).subspan(static_cast<size_t>(index) * static_cast<size_t>(BlockSize),
                                         static_cast<size_t>(BlockSize));
    }
};

// 64 through a modem, 200 otherwise.
int FirmwareBlockSize(uint8_t linkKind);

// The checks of the header against the file length: the magic, a header
// length of at least the fixed header and below the file length, and a
// block count that 16 bits can carry. Fills the layout (not the blocks).
// false with the message to show.
bool CheckFirmwareHeader(std::span<const uint8_t> header, uint64_t fileLength, uint8_t linkKind,
                         TFirmwareImage& image, std::string& error);
// The image bytes (read from right after the fixed header) into the padded blocks; then the status tag of the header
// against the controller's status tag and the checksum.
bool FillFirmwareImage(std::span<const uint8_t> header, std::span<const uint8_t> imageBytes, uint8_t statusTag,
                       TFirmwareImage& image, std::string& error);
// Both, over a file held in memory.
bool ParseFirmwareFile(std::span<const uint8_t> file, uint8_t linkKind, uint8_t statusTag, TFirmwareImage& image,
                       std::string& error);
// Both, reading only the header and the image from disk.
bool ReadFirmwareFile(const std::string& path, uint8_t linkKind, uint8_t statusTag, TFirmwareImage& image,
                      std::string& error);

}  // namespace kiv

#endif
