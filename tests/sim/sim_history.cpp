// The history as the download reads it, and the controller's clock.
#include "sim_fixture.h"

using namespace kivtest;
using namespace kiv;

namespace {

class SimHistory : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        StartSim();
        Login();
    }
    // The download: HistoryInfo, then HistoryRecord until a body length of 0.
    std::vector<std::vector<uint8_t>> Download(uint32_t& size)
    {
        auto info = Ask(ccHistoryInfo);
        EXPECT_TRUE(info.has_value());
        size = info ? uint32_t(info->Data[0] | info->Data[1] << 8 | info->Data[2] << 16 | info->Data[3] << 24) : 0;
        std::vector<std::vector<uint8_t>> records;
        for (int i = 0; i < 10000; ++i) {
            auto r = Ask(ccHistoryRecord);
            EXPECT_TRUE(r.has_value());
            if (!r || r->Len < 7 || r->Data[6] == 0)
                break;
            EXPECT_EQ(r->Len, 7 + r->Data[6]);
            records.emplace_back(r->Data, r->Data + r->Len);
        }
        return records;
    }
    static uint32_t Seconds(const std::vector<uint8_t>& r)
    {
        return uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
    }
};

}  // namespace

TEST_F(SimHistory, EveryEventGoesIntoTheHistoryWithItsTime)
{
    AskOk(ccWriteClock, {0x00, 0xE1, 0xF5, 0x05}, 0);  // 100000000 s
    ASSERT_EQ(Ctl("event alarm 1 line=3 level=2"), "OK\n");
    ASSERT_EQ(Ctl("io 2 mask=1"), "OK\n");
    ASSERT_EQ(Ctl("weather 4 wind"), "OK\n");

    uint32_t size = 0;
    const auto records = Download(size);
    ASSERT_EQ(records.size(), 4u);
    uint32_t total = 0;
    for (const auto& r : records)
        total += uint32_t(r.size());
    EXPECT_EQ(size, total);
    EXPECT_EQ(records[0][7], kivsim::HistPowerOnType);

    EXPECT_EQ(records[1][6], 16);
    EXPECT_EQ(records[1][7], kivsim::HistEventType);
    TSignalEvent ev;
    std::memcpy(&ev, records[1].data() + 8, 15);
    EXPECT_EQ(ev.Kind(), KindAlarm);
    EXPECT_EQ(ev.Line, 3);
    EXPECT_GE(Seconds(records[1]), 100000000u);
    EXPECT_LT(Seconds(records[1]), 100000000u + 60);
    EXPECT_LT(records[1][4] | records[1][5] << 8, 1000) << "milliseconds";

    EXPECT_EQ(records[2][7], kivsim::HistIoType);
    EXPECT_EQ(records[3][7], kivsim::HistWeatherType);
    EXPECT_EQ(records[3][8], TChangesMsg::AtmWind);
    EXPECT_EQ(records[3][10], 4) << "the unit";

    // A second download starts again from the oldest record.
    EXPECT_EQ(Download(size).size(), 4u);
    AskOk(ccClearHistory, {}, 0);
    EXPECT_TRUE(Download(size).empty());
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Val(ReadStatus().MemoryBytes), 0u);
}

TEST_F(SimHistory, AFullHistoryLosesItsOldestRecords)
{
    kciDeleteConnection();
    StopSim();
    Opt.HistoryCapacity = 1000;
    StartSim();
    Login();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Ctl("event alarm 1"), "OK\n");
    const auto status = ReadStatus();
    EXPECT_LE(Val(status.MemoryBytes), 1000u);
    EXPECT_GT(status.MemoryPercent, 50);
    uint32_t size = 0;
    const auto records = Download(size);
    EXPECT_EQ(records.front()[7], kivsim::HistEventType) << "the power-on record went first";
    EXPECT_EQ(size, Val(status.MemoryBytes));
}

// A lost answer brings the same request again; the record is not skipped.
TEST_F(SimHistory, ARepeatedRecordRequestGetsTheSameRecord)
{
    kivsim::TSimSession session;
    TSimController c(FastOptions(Dir.Path + "/other"));
    std::string ignored;
    c.RaiseSignal(1, KindAlarm, 1, 1, &ignored);
    auto ask = [&](uint8_t cmd, uint8_t seq, std::vector<uint8_t> data = {}) {
        return *c.Handle(session, Request(cmd, 2, std::move(data), uint8_t(0x80 | seq)), "test").Answer;
    };
    ask(ccLogin, 0, Text0("708219"));
    ask(ccHistoryInfo, 1);
    const SLinkMsg first = ask(ccHistoryRecord, 2);
    const SLinkMsg again = ask(ccHistoryRecord, 2);
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
    const SLinkMsg next = ask(ccHistoryRecord, 3);
    EXPECT_EQ(next.Data[7], kivsim::HistEventType);
    EXPECT_EQ(c.Counters().Repeated, 1u);
}

TEST_F(SimHistory, TheClockRunsOnFromWhatWasWrittenAndIsKept)
{
    AskOk(ccWriteClock, {0x80, 0x51, 0x01, 0x00}, 0);  // 86400: 1990-01-02 00:00:00
    auto read = [&] {
        auto a = AskOk(ccReadClock, {}, 4);
        return uint32_t(a.Data[0] | a.Data[1] << 8 | a.Data[2] << 16 | a.Data[3] << 24);
    };
    const uint32_t t = read();
    EXPECT_GE(t, 86400u);
    EXPECT_LT(t, 86400u + 60);
    RestartSim();
    Login();
    EXPECT_GE(read(), t);
    EXPECT_LT(read(), 86400u + 60);
}
