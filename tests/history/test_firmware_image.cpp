// Firmware images: block layout by link kind, and hostile ".frw" files.
#include <gtest/gtest.h>

#include <fstream>

#include "FirmwareImage.h"
#include "history_test_util.h"
#include "kci.h"

using namespace kiv;
using namespace kivtest;

// Over TCP the block size is 200, so 401 image bytes take three blocks (200 + 200 + 1). The last
// block's other 199 bytes must read as zero.
TEST(FrwFile, ImageOf401BytesOverTcpIsThreeBlocksTheLastPadded)
{
    const auto image = PatternImage(401);
    TFirmwareImage fw;
    std::string error;
    ASSERT_TRUE(ParseFirmwareFile(FrwFile(image), lkTcp, 3, fw, error)) << error;
    EXPECT_EQ(fw.BlockSize, 200);
    EXPECT_EQ(fw.BlockCount, 3);
    EXPECT_EQ(fw.ImageLength, 401);
    const auto last = fw.Block(2);
    ASSERT_EQ(last.size(), 200u);
    // Byte 400 is the 401st image byte and the only real byte in the last block.
    EXPECT_EQ(last[0], image[400]);
    for (size_t i = 1; i < 200; ++i)
        ASSERT_EQ(last[i], 0) << "padding byte " << i;
    // The image must sit at the front of Blocks, so the blocks are stored back to back in one
    // buffer.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), fw.Blocks.begin()));
    // The expected checksum is the byte sum cut to 16 bits. The zero padding would add nothing to
    // it either way.
    uint32_t sum = 0;
    for (uint8_t b : image)
        sum += b;
    EXPECT_EQ(fw.Checksum16, uint16_t(sum));
}

// Over a modem the same 401 bytes take 7 blocks of 64, because 6 × 64 = 384 falls short. Blocks
// holds all of them padded, 448 bytes.
TEST(FrwFile, OverAModemBlocksAre64Bytes)
{
    TFirmwareImage fw;
    std::string error;
    ASSERT_TRUE(ParseFirmwareFile(FrwFile(PatternImage(401)), lkModem, 3, fw, error)) << error;
    EXPECT_EQ(fw.BlockSize, 64);
    EXPECT_EQ(fw.BlockCount, 7);
    EXPECT_EQ(fw.Blocks.size(), 7u * 64u);
}

TEST(FrwFile, ReadFromDiskAsFromMemory)
{
    TempFolder dir;
    const auto file = FrwFile(PatternImage(1000, "KIVNET-FW 3.0.8.0"));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read.
    std::ofstream(dir.File("a.frw"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    TFirmwareImage a, b;
    std::string error;
    ASSERT_TRUE(ReadFirmwareFile(dir.File("a.frw"), lkTcp, 3, a, error)) << error;
    ASSERT_TRUE(ParseFirmwareFile(file, lkTcp, 3, b, error)) << error;
    EXPECT_EQ(a.Blocks, b.Blocks);
    // 1000 bytes fill exactly five 200-byte blocks, with no padding.
    EXPECT_EQ(a.BlockCount, 5);
    // Reading a missing file fails, and the error names that file.
    EXPECT_FALSE(ReadFirmwareFile(dir.File("none.frw"), lkTcp, 3, a, error));
    EXPECT_NE(error.find("none.frw"), std::string::npos);
}

// The good file is a 92-byte header followed by 500 image bytes, 592 in all. Each case changes one
// thing about it and expects either acceptance or one exact message.
TEST(FrwFile, HostileFiles)
{
    const auto image = PatternImage(500);
    const auto good = FrwFile(image);
    // Each call copies the good file, so no case sees another case's patch.
    auto patched = [&](size_t at, uint8_t v) {
        auto f = good;
        f[at] = v;
        return f;
    };
    struct Case {
        const char* Name;
        std::vector<uint8_t> File;
        const char* Error;  // nullptr: accepted
    };
    // The header length field must be above 91 and below the file's length. A value of 591 gets
    // past the format check and fails on the checksum instead. Status tag 0x103 is refused
    // although its low byte is 3, the accepted tag, so more than the low byte is checked.
    const Case cases[] = {
        {"good", good, nullptr},
        {"empty", {}, "Formato del file errato"},
        {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 91), "Formato del file errato"},
        {"header alone", std::vector<uint8_t>(good.begin(), good.begin() + 92), "Formato del file errato"},
        {"wrong magic", patched(0, 0x1B), "Formato del file errato"},
        {"header length 0", FrwFile(image, 0), "Formato del file errato"},
        {"header length 91", FrwFile(image, 91), "Formato del file errato"},
        {"header length = file length", FrwFile(image, 592), "Formato del file errato"},
        {"header length past the file", FrwFile(image, 0xFFFFFFFF), "Formato del file errato"},
        {"header length one below the file", FrwFile(image, 591), "Errore di checksum"},
        {"status tag 4", FrwFile(image, 92, 4), "File invalido"},
        {"status tag with high bytes", FrwFile(image, 92, 0x103), "File invalido"},
        {"checksum off by one", FrwFile(image, 92, 3, 1), "Errore di checksum"},
    };
    for (const Case& c : cases) {
        TFirmwareImage fw;
        std::string error;
        const bool ok = ParseFirmwareFile(c.File, lkTcp, 3, fw, error);
        // A file must be accepted exactly when its case expects no error.
        EXPECT_EQ(ok, c.Error == nullptr) << c.Name << ": " << error;
        if (c.Error) {
            EXPECT_EQ(error, c.Error) << c.Name;
        }
    }
}

// CheckFirmwareHeader judges a file from its header and total length alone. 92 + 65535 × 200 bytes
// gives 65535 TCP blocks, the most a 16-bit count holds. One byte more needs 65536 blocks and is
// refused, and so is the modem case with its 64-byte blocks.
TEST(FrwFile, MoreBlocksThan16BitsCountIsInvalid)
{
    // Only the header and the length are looked at: nothing that large is read.
    const auto header = FrwFile({});
    TFirmwareImage fw;
    std::string error;
    EXPECT_TRUE(CheckFirmwareHeader(header, 92 + 65535ull * 200, lkTcp, fw, error)) << error;
    EXPECT_EQ(fw.BlockCount, 65535);
    EXPECT_FALSE(CheckFirmwareHeader(header, 92 + 65535ull * 200 + 1, lkTcp, fw, error));
    EXPECT_EQ(error, "File invalido");
    EXPECT_FALSE(CheckFirmwareHeader(header, 92 + 65535ull * 64 + 1, lkModem, fw, error));
    EXPECT_EQ(error, "File invalido");
    // At 2^40 bytes the block count is far beyond 16 bits, and the file must still be refused.
    EXPECT_FALSE(CheckFirmwareHeader(header, 1ull << 40, lkTcp, fw, error));
    EXPECT_EQ(error, "File invalido");
}
