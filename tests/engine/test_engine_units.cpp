/*
 * Checks small engine helpers: tick differences across the 32-bit wrap, calendar encoding with the
 * controller's seconds count, and a debug log that stays silent until it is given a path.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "DateTime.h"
#include "TDebLog.h"
#include "Ut.h"

using namespace kiv;

TEST(TickDiff, SurvivesTheWrap)
{
    // Counting up from 0xFFFFFFFE, two steps reach 0 and five more reach 5, which gives 7.
    EXPECT_EQ(TickDiff(5, 0xFFFFFFFEu), 7u);
    EXPECT_EQ(TickDiff(1000, 400), 600u);
    EXPECT_EQ(TickDiff(0, 0), 0u);
}

TEST(DateTime, CalendarRoundTripAndControllerSeconds)
{
    struct Case {
        int y, m, d, h, n, s, ms;
    } cases[] = {{1990, 1, 1, 0, 0, 0, 0}, {2000, 2, 29, 23, 59, 59, 999}, {2026, 12, 13, 10, 30, 15, 45},
                 {1899, 12, 30, 0, 0, 0, 0}, {2106, 2, 7, 6, 28, 15, 0}};
    for (const auto& c : cases) {
        const TDateTimeParts p = DecodeDateTime(EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.ms));
        EXPECT_EQ(std::make_tuple(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond),
                  std::make_tuple(c.y, c.m, c.d, c.h, c.n, c.s, c.ms));
    }
    // Day zero is 1899-12-30, so encoded dates count days from there.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    EXPECT_EQ(DateTimeToControllerSeconds(ControllerSecondsToDateTime(123456789)), 123456789u);
    // Controller seconds count from 1990-01-01 and drop fractions: 59.9 s becomes 59.
    EXPECT_EQ(DateTimeToControllerSeconds(EncodeDateTime(1990, 1, 1, 0, 0, 59, 900)), 59u);
    // Dates before that start clamp to 0.
    EXPECT_EQ(DateTimeToControllerSeconds(EncodeDateTime(1989, 12, 31)), 0u) << "no negative seconds";
}

TEST(DebLog, SilentUntilConfiguredThenOneLinePerWrite)
{
    // The process id in the name keeps runs that happen at the same time apart.
    const std::string path = std::string(::testing::TempDir()) + "deblog_" + std::to_string(getpid()) + ".txt";
    std::remove(path.c_str());
    TDebLog::Instance().Write("Request relay");
    EXPECT_FALSE(std::ifstream(path).good());

    TDebLog::Instance().Configure(path, true);
    TDebLog::Instance().Write("Request relay");
    TDebLog::Instance().Write("Suspend for relay");
    // An empty path with false turns the log off again, so the next write is dropped.
    TDebLog::Instance().Configure("", false);
    TDebLog::Instance().Write("dropped again");

    std::ifstream in(path);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    // Each line is a token, then h:m:s.ms, a space, a tab and the text as written.
    const std::regex format(R"(^\S+ \d{1,2}:\d{1,2}:\d{1,2}\.\d{1,3} \t(.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, format)) << lines[0];
    EXPECT_EQ(m[1], "Request relay");
    ASSERT_TRUE(std::regex_match(lines[1], m, format)) << lines[1];
    EXPECT_EQ(m[1], "Suspend for relay");
    std::remove(path.c_str());
}
