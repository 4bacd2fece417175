// A firmware upload as the upload window makes it, and the restart after it.
#include "sim_fixture.h"

using namespace kivtest;
using namespace kiv;

namespace {

class SimFirmware : public SimTest {
protected:
    // Sends the image in 200-byte blocks (the last padded with zeros); the
    // check's answer.
    SLinkMsg Upload(const std::vector<uint8_t>& image)
    {
        // Rounds up: 401 bytes give (401 + 199) / 200 = 3 blocks, the last holding 1 image byte
        // and 199 zeros.
        const int blocks = static_cast<int>((image.size() + 199) / 200);
        // The block count goes low byte first, followed by the block size.
        AskOk(ccFirmwareBegin, {uint8_t(blocks), uint8_t(blocks >> 8), 200}, 0);
        for (int i = 0; i < blocks; ++i) {
            // Each block is a two-byte index, low byte first, followed by 200 data bytes, for 202
            // bytes in all.
            std::vector<uint8_t> block{uint8_t(i), uint8_t(i >> 8)};
            for (int j = 0; j < 200; ++j) {
                const size_t at = size_t(i) * 200 + size_t(j);
                block.push_back(at < image.size() ? image[at] : 0);
            }
            AskOk(ccFirmwareBlock, block, 0);
        }
        return AskOk(ccFirmwareCheck, {}, 24);
    }
    static std::vector<uint8_t> Image(const std::string& marker, size_t size)
    {
        std::vector<uint8_t> image(size);
        for (size_t i = 0; i < size; ++i)
            image[i] = uint8_t(i * 7 + 3);
        // The marker goes at offset 100, so size must be at least 100 plus the marker's length.
        std::copy(marker.begin(), marker.end(), image.begin() + 100);
        return image;
    }
};

}  // namespace

TEST_F(SimFirmware, TheControllerRestartsWithTheVersionItsImageCarries)
{
    Opt.BootSeconds = 0.2;
    StartSim();
    ASSERT_TRUE(WaitFor([&] { return Ctrl->Phase() == phWatching; })) << "after power-on";
    Login();
    // An event is queued before the upload so the test can show that the restart empties the event
    // memory.
    ASSERT_EQ(Ctl("event alarm 1"), "OK\n");
    EnterService();
    const auto image = Image("KIVNET-FW 3.0.8.2\n", 401);
    uint32_t sum = 0;
    for (uint8_t b : image)
        sum += b;
    auto check = Upload(image);
    // Both fields are read low byte first; the padding zeros add nothing, so the image's own byte
    // sum, cut to 16 bits, must match.
    EXPECT_EQ(check.Data[0] | check.Data[1] << 8, 1) << "accepted";
    EXPECT_EQ(check.Data[2] | check.Data[3] << 8, int(sum & 0xFFFF)) << "the checksum the upload compares";

    AskOk(ccFirmwareEnd, {}, 0);
    EXPECT_FALSE(Ctrl->Answering()) << "restarting";
    ASSERT_TRUE(WaitFor([&] { return Ctrl->Answering(); }));
    ASSERT_TRUE(WaitFor([&] {
        // Tick is called in every poll so the controller moves on through its phases after
        // starting.
        Ctrl->Tick();
        return Ctrl->Phase() == phWatching;
    }));

    // A new start: log on again; the new version; an empty event memory.
    Login();
    auto version = AskOk(ccReadVersion, {}, 4);
    // The four version bytes, read low byte first, must give the version written in the marker
    // text.
    EXPECT_EQ(version.Data[3] << 24 | version.Data[2] << 16 | version.Data[1] << 8 | version.Data[0], 0x03000802);
    EXPECT_EQ(Ctrl->PendingEvents(), 0u);
    const auto history = Ctrl->History();
    ASSERT_EQ(history.size(), 1u);
    // Only the power-on record remains; byte 7 of the record is compared with its type.
    EXPECT_EQ(history[0][7], kivsim::HistPowerOnType);
    EXPECT_EQ(Ctrl->Counters().Restarts, 1u);

    // The version is kept with the rest of the state.
    RestartSim();
    EXPECT_EQ(Ctrl->Version(), 0x03000802u);
}

TEST_F(SimFirmware, AnImageWithoutAVersionKeepsTheOldOne)
{
    StartSim();
    Login();
    EnterService();
    Upload(Image("", 150));
    AskOk(ccFirmwareEnd, {}, 0);
    ASSERT_TRUE(WaitFor([&] { return Ctrl->Answering(); }));
    // With no marker, the version stays at the default that the engine test also reads.
    EXPECT_EQ(Ctrl->Version(), 0x03000701u);
}

TEST_F(SimFirmware, LeavingTheServicePhaseAbandonsTheTransfer)
{
    StartSim();
    Login();
    EnterService();
    AskOk(ccFirmwareBegin, {1, 0, 200}, 0);
    AskOk(ccServiceMode, {0}, 0);
    EnterService();
    // The transfer was abandoned, so the block is refused with RefSequence in a one-byte answer.
    EXPECT_EQ(AskOk(ccFirmwareBlock, std::vector<uint8_t>(202), 1).Data[0], kivsim::RefSequence);
}
