// One answer to the history record request, judged without the link, and a
// download's worth of them collected: the end, records, records past their
// answer, repeated answers and the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HistoryAccept.h"
#include "HistoryFile.h"
#include "HistoryRecord.h"

using namespace kiv;

namespace {

// A record is its 7-byte header (seconds, milliseconds, body length) followed by the body.
std::vector<uint8_t> Rec(uint32_t seconds, uint16_t ms, std::vector<uint8_t> body)
{
    return EncodeHistoryRecord(seconds, ms, body);
}

}  // namespace

// An answer shorter than a 7-byte header, or a header declaring an empty body, ends the download.
// Otherwise Size is 7 plus the body length, and any bytes after that are ignored. A body that runs
// past the answer makes it malformed. For example, 9 bytes with body length 2 give Size 9, and 10
// bytes with body length 1 give Size 8.
TEST(HistoryAnswer, EachAnswerAlone)
{
    struct Case {
        const char* Name;
        std::vector<uint8_t> Answer;
        THistoryVerdict Verdict;
        size_t Size;
    };
    const Case cases[] = {
        {"no bytes: the end", {}, THistoryVerdict::End, 0},
        {"three bytes: the end", {1, 2, 3}, THistoryVerdict::End, 0},
        {"six bytes: the end", {1, 2, 3, 4, 5, 6}, THistoryVerdict::End, 0},
        {"a header with body length 0: the end", {9, 9, 9, 9, 1, 0, 0}, THistoryVerdict::End, 0},
        {"a record", {1, 0, 0, 0, 5, 0, 2, 0x53, 7}, THistoryVerdict::Record, 9},
        {"a record and bytes past it", {1, 0, 0, 0, 5, 0, 1, 0x53, 7, 7}, THistoryVerdict::Record, 8},
        {"a body past the answer", {1, 0, 0, 0, 5, 0, 3, 0x53, 7}, THistoryVerdict::Malformed, 0},
        {"a header alone with a body length", {1, 0, 0, 0, 5, 0, 1}, THistoryVerdict::Malformed, 0},
    };
    for (const Case& c : cases) {
        // Each answer is judged on its own, with no collector state.
        const THistoryAnswer a = JudgeHistoryAnswer(c.Answer);
        EXPECT_EQ(a.Verdict, c.Verdict) << c.Name;
        EXPECT_EQ(a.Size, c.Size) << c.Name;
    }
}

// Each record here is 7 + 4 = 11 bytes. Repeats are recognised against every earlier record, not
// just the last one. Only new records are appended to target, after what it already held.
TEST(HistoryCollector, RecordsBackToBackRepeatsLeftOutAndTheLimit)
{
    std::vector<uint8_t> target = {0xEE};  // what was there before stays
    THistoryCollector c(target, 50);
    const auto a = Rec(100, 1, {0x02, 1, 2, 3});
    const auto b = Rec(100, 2, {0x02, 1, 2, 3});  // another millisecond: another record
    auto withTail = a;
    withTail.push_back(0x55);  // a byte past the record is not part of it
    EXPECT_EQ(c.Accept(a).Verdict, THistoryVerdict::Record);
    EXPECT_EQ(c.Accept(withTail).Verdict, THistoryVerdict::Repeat) << "the same record again";
    EXPECT_EQ(c.Accept(b).Verdict, THistoryVerdict::Record);
    EXPECT_EQ(c.Accept(a).Verdict, THistoryVerdict::Repeat) << "a repeat of an older record, too";
    EXPECT_EQ(c.Records(), 2u);
    EXPECT_EQ(c.Repeats(), 2u);
    // Only the two new records count toward RecordBytes: 22 bytes.
    EXPECT_EQ(c.RecordBytes(), a.size() + b.size());
    const auto big = Rec(101, 0, std::vector<uint8_t>(20, 0x02));
    EXPECT_EQ(c.Accept(big).Verdict, THistoryVerdict::TooLong) << "44 bytes taken in (repeats too) and 27 more pass the limit of 50";
    // Two bytes are too short for a header, so this answer ends the download.
    EXPECT_EQ(c.Accept(std::vector<uint8_t>{1, 2}).Verdict, THistoryVerdict::End);
    EXPECT_TRUE(c.Ended());
    // The tail byte, the repeats and the record over the limit are all absent: target holds only
    // 0xEE, a and b.
    std::vector<uint8_t> expected = {0xEE};
    expected.insert(expected.end(), a.begin(), a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(target, expected);

    // What was collected is a history file's records, whole.
    TKdlFile file;
    std::string error;
    // The first byte is the one target held before collecting, so it is left out.
    const std::vector<uint8_t> records(target.begin() + 1, target.end());
    ASSERT_TRUE(ParseKdl(BuildKdlFile(TKdlHeader{}, records), file, error)) << error;
    EXPECT_EQ(file.RecordCount, 2u);
    EXPECT_FALSE(file.Truncated);
}

// A controller that sends the same 11-byte record every time still stops, because each repeat
// counts toward the limit. After 90 answers 990 bytes are counted, and the 91st answer brings the
// total to 1001, past 1000.
TEST(HistoryCollector, AControllerRepeatingOneRecordForEverReachesTheLimit)
{
    std::vector<uint8_t> target;
    THistoryCollector c(target, 1000);
    const auto a = Rec(100, 1, {0x02, 1, 2, 3});
    THistoryVerdict last = THistoryVerdict::Record;
    int answers = 0;
    // The 10000 bound ends the loop if the limit never trips, so a failure shows as an assertion
    // rather than a hang.
    while (last != THistoryVerdict::TooLong && answers < 10000) {
        last = c.Accept(a).Verdict;
        ++answers;
    }
    EXPECT_EQ(last, THistoryVerdict::TooLong);
    EXPECT_EQ(answers, int(1000 / a.size()) + 1);
    EXPECT_EQ(c.Records(), 1u);
}
