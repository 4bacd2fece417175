// The history viewer's core: where "Dal" and "Al" start and the information
// text of a file.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "HistoryFilter.h"

using namespace kiv;

namespace {

// Builds text rows that carry only a time, in the order given, so a case can list times out of
// order. Every other field of a row keeps its default value.
std::vector<THistoryRow> RowsAt(std::initializer_list<TDateTime> times)
{
    std::vector<THistoryRow> rows;
    for (TDateTime t : times) {
        THistoryRow row;
        row.Entry.Kind = THistoryEntry::TextRow;
        row.Entry.Time = t;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

// A controller whose clock was set back while the history grew: the range
// still takes in every row.
TEST(HistoryView, RangeIsTheEarliestAndLatestTimeNotTheFirstAndLastRow)
{
    // Each case carries its own name in what, which is streamed into every assertion so a failure
    // shows which case broke. For example, {50, 60, 10, 20} must give 10 and 60, not 50 and 20
    // from the first and last rows.
    const struct {
        const char* what;
        std::vector<THistoryRow> rows;
        TDateTime earliest, latest;
    } cases[] = {
        {"in order", RowsAt({1, 2, 3}), 1, 3},
        {"clock set back in the middle", RowsAt({50, 60, 10, 20}), 10, 60},
        {"clock set forth, then back", RowsAt({50, 90, 55}), 50, 90},
        {"one row", RowsAt({7.5}), 7.5, 7.5},
        {"equal times", RowsAt({4, 4}), 4, 4},
    };
    for (const auto& c : cases) {
        const auto range = HistoryTimeRange(c.rows);
        ASSERT_TRUE(range) << c.what;
        EXPECT_EQ(range->Earliest, c.earliest) << c.what;
        EXPECT_EQ(range->Latest, c.latest) << c.what;
    }
    // With no rows there is no range: the result is an empty optional, not a range of zeros.
    EXPECT_FALSE(HistoryTimeRange({})) << "no rows, no range";
}

TEST(HistoryView, DownloadTimeThatIsNotATimeShowsAsQuestionMark)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Both ends of the scale are inclusive. 1 January of year 1 and the last millisecond of 9999
    // are valid, but one day earlier or the first moment of 10000 are not. Day 0 counts as a time,
    // while NaN and both infinities do not.
    const struct {
        const char* what;
        TDateTime time;
        bool valid;
    } cases[] = {
        {"a time", EncodeDateTime(2024, 5, 6, 7, 8, 9), true},
        {"day 0 of the scale", 0, true},
        {"the first day", EncodeDateTime(1, 1, 1), true},
        {"the last moment", EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), true},
        {"before the year 1", EncodeDateTime(1, 1, 1) - 1, false},
        {"past the year 9999", EncodeDateTime(10000, 1, 1), false},
        {"huge", 1e300, false},
        {"not a number", nan, false},
        {"infinite", inf, false},
        {"minus infinite", -inf, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidDateTime(c.time), c.valid) << c.what;
        TKdlHeader h;
        // The expected text shows how the serial prints: High first as 1A, then Mid and Low run
        // together as 2B3C4D5E6F70 and cut into groups of three, giving 1A.2B3.C4D.5E6.F70.
        h.Serial = TSerialNumber{0x4D5E6F70, 0x2B3C, 0x1A};
        h.DownloadTime = c.time;
        h.Note = "Impianto via Roma";
        int asked = 0;
        // The formatter stub counts its calls and returns fixed text. For a valid time,
        // KdlInfoText must call it exactly once and use what it returns. For an invalid time it
        // must never call it and must write "?" instead.
        const std::string text = KdlInfoText(h, [&](TDateTime) {
            ++asked;
            return std::string("6/5/24 07:08");
        });
        const std::string when = c.valid ? "6/5/24 07:08" : "?";
        EXPECT_EQ(text, "Prelievo del " + when + " Serial Number 1A.2B3.C4D.5E6.F70\nImpianto via Roma") << c.what;
        EXPECT_EQ(asked, c.valid ? 1 : 0) << c.what << ": an invalid time is never formatted";
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
