// Configuration files: the current layout, the two older ones, and bad files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "ConfigFile.h"

using namespace kiv;
namespace fs = std::filesystem;

namespace {

// Every byte of the record is set to i*7+3, so a byte copied to the wrong offset shows up.
// NumOfDevices is then made a valid 3 and the password a known text.
std::unique_ptr<TNetConfig> Sample()
{
    auto cfg = std::make_unique<TNetConfig>();
    SetDefaults(*cfg);
    auto* bytes = reinterpret_cast<uint8_t*>(cfg.get());
    for (size_t i = 0; i < sizeof *cfg; ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    cfg->NumOfDevices = 3;
    SetPassword(*cfg, "708219");
    return cfg;
}

// The four magic bytes as a file begins with them, low byte first.
std::vector<uint8_t> Magic(uint32_t magic)
{
    return {uint8_t(magic), uint8_t(magic >> 8), uint8_t(magic >> 16), uint8_t(magic >> 24)};
}

bool Same(const TNetConfig& a, const TNetConfig& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class TempDir {
public:
    // Each TempDir is a new folder named by process id and a counter. It is removed with
    // everything in it when the object goes.
    TempDir() : Path(fs::temp_directory_path() / ("kiv-cfg-" + std::to_string(::getpid()) + "-" + Next())) { fs::create_directories(Path); }
    ~TempDir() { fs::remove_all(Path); }
    fs::path operator/(const char* name) const { return Path / name; }
    const fs::path Path;

private:
    static std::string Next()
    {
        static int n = 0;
        return std::to_string(++n);
    }
};

// The whole file as bytes; this is empty when the file cannot be opened.
std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(ConfigFileImage, MagicRecordAndNoPassword)
{
    auto cfg = Sample();
    auto before = std::make_unique<TNetConfig>(*cfg);
    const std::vector<uint8_t> image = SaveConfigBytes(*cfg);
    // The image is 4 magic bytes followed by the record, so 36781 − 4 bytes of record.
    ASSERT_EQ(image.size(), 36781u);
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 4), (std::vector<uint8_t>{0x1A, 0x03, 0x42, 0x1A}));
    // Image bytes 26..36, which are record bytes 22..32 (the password), are written as zeros.
    for (size_t i = 26; i < 37; ++i)
        EXPECT_EQ(image[i], 0) << "password byte " << i;
    EXPECT_EQ(std::memcmp(image.data() + 4, cfg.get(), 22), 0);
    // Everything after the password, from record offset 33, follows it unchanged at image offset
    // 37.
    EXPECT_EQ(std::memcmp(image.data() + 37, reinterpret_cast<uint8_t*>(cfg.get()) + 33, sizeof *cfg - 33), 0);
    EXPECT_TRUE(Same(*cfg, *before)) << "saving changed the record";
}

TEST(ConfigFileImage, LoadingKeepsThePasswordInMemory)
{
    auto cfg = Sample();
    auto before = std::make_unique<TNetConfig>(*cfg);
    // Loading an image into the record it came from reproduces it exactly.
    ASSERT_TRUE(LoadConfigBytes(SaveConfigBytes(*cfg), *cfg));
    EXPECT_TRUE(Same(*cfg, *before));
    EXPECT_EQ(PasswordText(*cfg), "708219");

    auto other = std::make_unique<TNetConfig>();
    SetDefaults(*other);
    SetPassword(*other, "segreto");
    TConfigLayout layout;
    // Loading into another record copies the devices but keeps that record's own password, because
    // the file holds none.
    ASSERT_TRUE(LoadConfigBytes(SaveConfigBytes(*cfg), *other, &layout));
    EXPECT_EQ(layout, TConfigLayout::Current);
    EXPECT_EQ(PasswordText(*other), "segreto");
    EXPECT_EQ(std::memcmp(other->Devices, cfg->Devices, sizeof cfg->Devices), 0);
}

TEST(ConfigFileImage, PreviousLayoutGainsOptionsAndMovesTheRelayTable)
{
    std::vector<uint8_t> image = Magic(ConfigMagicPrevious);
    std::vector<uint8_t> body(ConfigBodyPrevious);
    // The byte values i % 251 + 1 are never zero and repeat only every 251 bytes, so misplaced
    // blocks differ from the expected bytes.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i % 251 + 1);
    // The count is stored low byte first; 200 is the largest accepted.
    body[20] = 200;  // NumOfDevices
    body[21] = 0;
    image.insert(image.end(), body.begin(), body.end());

    auto cfg = std::make_unique<TNetConfig>();
    SetDefaults(*cfg);
    SetPassword(*cfg, "mia");
    TConfigLayout layout;
    ASSERT_TRUE(LoadConfigBytes(image, *cfg, &layout));
    EXPECT_EQ(layout, TConfigLayout::Previous);

    const auto* rec = reinterpret_cast<const uint8_t*>(cfg.get());
    // Header bytes 0..21 and 33..63 come from the body. The password between them stays as it was
    // in memory.
    EXPECT_EQ(std::memcmp(rec, body.data(), 22), 0);
    EXPECT_EQ(PasswordText(*cfg), "mia");
    EXPECT_EQ(std::memcmp(rec + 33, body.data() + 33, 64 - 33), 0);
    for (int i = 0; i < MaxDevices; ++i) {
        // The old body holds 200 entries of 20 bytes each, starting at 64. Each entry lands in a
        // 21-byte entry whose Options is 0.
        ASSERT_EQ(std::memcmp(&cfg->Devices[i], body.data() + 64 + 20 * i, 20), 0) << "device " << i;
        ASSERT_EQ(cfg->Devices[i].Options, 0) << "device " << i;
    }
    // The relay table follows the devices at 64 + 200 × 20 = 4064.
    EXPECT_EQ(std::memcmp(cfg->Relays, body.data() + 4064, sizeof cfg->Relays), 0);
    EXPECT_EQ(cfg->Reserved36776, 0);  // the default, not the old body's last byte
}

TEST(ConfigFileImage, FirstLayoutLeavesTheNewRelayEntriesFree)
{
    // Whatever the body's last byte is, relays past OldRelayCount keep their defaults.
    for (uint8_t lastByte : {0x00, 0x05, 0xFF}) {
        std::vector<uint8_t> image = Magic(ConfigMagicFirst);
        std::vector<uint8_t> body(ConfigBodyFirst);
        auto source = Sample();
        std::memcpy(body.data(), source.get(), body.size());
        body.back() = lastByte;
        image.insert(image.end(), body.begin(), body.end());

        auto cfg = std::make_unique<TNetConfig>();
        SetDefaults(*cfg);
        TConfigLayout layout;
        ASSERT_TRUE(LoadConfigBytes(image, *cfg, &layout));
        EXPECT_EQ(layout, TConfigLayout::First);
        EXPECT_EQ(std::memcmp(cfg->Devices, source->Devices, sizeof cfg->Devices), 0);
        EXPECT_EQ(std::memcmp(cfg->Relays, source->Relays, OldRelayCount * sizeof(TRelayEntry)), 0);
        auto defaults = std::make_unique<TNetConfig>();
        SetDefaults(*defaults);
        for (int k = OldRelayCount; k < MaxRelays; ++k)
            ASSERT_EQ(std::memcmp(&cfg->Relays[k], &defaults->Relays[k], sizeof(TRelayEntry)), 0)
                << "relay " << k << " after last byte " << int(lastByte);
    }
}

TEST(ConfigFileImage, BadImagesLeaveTheRecordUnchanged)
{
    const std::vector<uint8_t> good = SaveConfigBytes(*Sample());
    auto cut = [&](uint32_t magic, size_t bodyLength) {
        std::vector<uint8_t> image = Magic(magic);
        image.resize(4 + bodyLength, 0);
        return image;
    };
    std::vector<uint8_t> tooManyDevices = good;
    // Image byte 24 is record offset 20, the low byte of NumOfDevices. 201 is one past the table.
    tooManyDevices[4 + 20] = 201;
    const std::string text = "[Config]\r\nName=Sede\r\n";

    const struct {
        const char* what;
        std::vector<uint8_t> image;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {0x1A, 0x03, 0x42}},
        {"a text file", std::vector<uint8_t>(text.begin(), text.end())},
        {"unknown magic", cut(0x1A42041A, ConfigBodyCurrent)},
        {"current, cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"current, magic only", cut(ConfigMagicCurrent, 0)},
        {"previous, cut short", cut(ConfigMagicPrevious, ConfigBodyPrevious - 1)},
        {"first, cut short", cut(ConfigMagicFirst, ConfigBodyFirst - 1)},
        {"more than 200 devices", tooManyDevices},
    };
    // Every case is refused, and the record stays byte for byte as SetDefaults left it.
    for (const auto& c : cases) {
        auto cfg = std::make_unique<TNetConfig>();
        SetDefaults(*cfg);
        auto before = std::make_unique<TNetConfig>(*cfg);
        TConfigLayout layout;
        EXPECT_FALSE(LoadConfigBytes(c.image, *cfg, &layout)) << c.what;
        EXPECT_TRUE(Same(*cfg, *before)) << c.what;
    }
}

// Bytes after the body do not stop loading and are not read into the record.
TEST(ConfigFileImage, TrailingBytesAreIgnored)
{
    auto cfg = Sample();
    std::vector<uint8_t> image = SaveConfigBytes(*cfg);
    image.resize(image.size() + 100, 0xEE);
    auto other = std::make_unique<TNetConfig>(*cfg);
    ASSERT_TRUE(LoadConfigBytes(image, *other));
    EXPECT_TRUE(Same(*other, *cfg));
}

TEST(ConfigFileOnDisk, SaveAndLoadThroughFiles)
{
    TempDir dir;
    auto cfg = Sample();
    const fs::path file = dir / "rete.cfg";
    ASSERT_TRUE(SaveConfigFile(*cfg, file.string()));
    EXPECT_EQ(ReadAll(file), SaveConfigBytes(*cfg));

    auto loaded = std::make_unique<TNetConfig>();
    SetDefaults(*loaded);
    // The password is set beforehand because the file holds none, and Same compares the whole
    // record.
    SetPassword(*loaded, "708219");
    ASSERT_TRUE(LoadConfigFile(*loaded, file.string()));
    EXPECT_TRUE(Same(*loaded, *cfg));

    // Saving again replaces the file and leaves nothing else behind.
    cfg->Rings = 3;
    ASSERT_TRUE(SaveConfigFile(*cfg, file.string()));
    // Rings sits at record offset 46, so image offset 50.
    EXPECT_EQ(ReadAll(file)[4 + 46], 3);
    // Only the saved file remains in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 1);
}

TEST(ConfigFileOnDisk, FailuresAreFalse)
{
    TempDir dir;
    auto cfg = Sample();
    // Saving fails for a path in a folder that does not exist, for an empty path, and for a path
    // that is a folder.
    EXPECT_FALSE(SaveConfigFile(*cfg, (dir / "missing-folder/rete.cfg").string()));
    EXPECT_FALSE(SaveConfigFile(*cfg, ""));
    EXPECT_FALSE(SaveConfigFile(*cfg, dir.Path.string()));  // a folder is in the way

    auto before = std::make_unique<TNetConfig>(*cfg);
    // Loading fails for an absent file, a folder and a text file, and the record stays unchanged.
    EXPECT_FALSE(LoadConfigFile(*cfg, (dir / "absent.cfg").string()));
    EXPECT_FALSE(LoadConfigFile(*cfg, dir.Path.string()));
    std::ofstream(dir / "notes.txt") << "not a configuration";
    EXPECT_FALSE(LoadConfigFile(*cfg, (dir / "notes.txt").string()));
    EXPECT_TRUE(Same(*cfg, *before));
}

TEST(ConfigFileOnDisk, AFailedSaveKeepsTheOldFile)
{
    TempDir dir;
    auto cfg = Sample();
    const fs::path file = dir / "rete.cfg";
    ASSERT_TRUE(SaveConfigFile(*cfg, file.string()));
    const auto before = ReadAll(file);
    // The replacement cannot be written beside the file: a folder holds its name.
    fs::create_directory(file.string() + ".tmp~");
    cfg->Rings = 1;
    // The save fails because a folder holds the name the replacement would be written under. The
    // old file's bytes stay as they were.
    EXPECT_FALSE(SaveConfigFile(*cfg, file.string()));
    EXPECT_EQ(ReadAll(file), before);
}

// Saving never writes a file that loading refuses: a device count past the
// table is not written (and an existing file stays), every other count
// loads back as it was.
TEST(ConfigFileOnDisk, EveryFileSavedLoadsBack)
{
    TempDir dir;
    const fs::path file = dir / "rete.cfg";
    // 0xFFFF and the other counts above MaxDevices are not saved, and no file appears. Every other
    // count loads back unchanged.
    for (const int count : {0, 1, 199, 200, 201, 250, 0xFFFF}) {
        SCOPED_TRACE("NumOfDevices " + std::to_string(count));
        auto cfg = Sample();
        cfg->NumOfDevices = static_cast<uint16_t>(count);
        fs::remove(file);
        const bool saved = SaveConfigFile(*cfg, file.string());
        EXPECT_EQ(saved, count <= MaxDevices);
        EXPECT_EQ(fs::exists(file), saved);
        if (!saved)
            continue;
        auto loaded = std::make_unique<TNetConfig>();
        // Copying the password in lets Same compare the whole record, because the file carries
        // none.
        SetPassword(*loaded, PasswordText(*cfg));
        ASSERT_TRUE(LoadConfigFile(*loaded, file.string()));
        EXPECT_TRUE(Same(*loaded, *cfg));
    }
    auto good = Sample();
    // With a good file already present, a count of 250 fails to save and leaves that file
    // unchanged.
    ASSERT_TRUE(SaveConfigFile(*good, file.string()));
    const auto before = ReadAll(file);
    good->NumOfDevices = 250;
    EXPECT_FALSE(SaveConfigFile(*good, file.string()));
    EXPECT_EQ(ReadAll(file), before) << "the file there stays as it was";
}
