// The link library's log: levels, entry layout, dumps, the file and its life cycle.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LinkLog.h"

namespace {

// Matches an entry's header: a first word without blanks, a space, HH:MM:SS, a space, three digits
// of milliseconds, a TAB, the level in brackets (captured as group 1) and a second TAB, all
// anchored at the start of the line.
const std::regex Header(R"(^\S+ \d{2}:\d{2}:\d{2} \d{3}\t\[(\d+)\]\t)");

std::string FileText(const std::string& path)
{
    // Binary mode keeps every CR and LF byte as written, which the CRLF checks below rely on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Splits only at CR LF pairs, so a lone CR or LF stays inside its line and any text after the last
// pair is dropped; "a\r\nb" gives just {"a"}.
std::vector<std::string> CrlfLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Length of the header at the front of an entry's first line (through the second TAB).
size_t HeaderLength(const std::string& line)
{
    std::smatch m;
    // Zero when the line has no header, so TextAfterHeader then returns a continuation line whole.
    return std::regex_search(line, m, Header) ? static_cast<size_t>(m.length(0)) : 0;
}

std::string TextAfterHeader(const std::string& line) { return line.substr(HeaderLength(line)); }

class LinkLogTest : public ::testing::Test {
protected:
    // The process id in the name keeps test runs in separate processes from sharing one file.
    std::string Path = ::testing::TempDir() + "kiv_linklog_" + std::to_string(getpid()) + ".txt";

    void SetUp() override
    {
        // Stops any log a previous test left open, then removes the file, so each test starts with
        // no file at all.
        kiv::StopLog();
        std::remove(Path.c_str());
    }
    void TearDown() override
    {
        kiv::StopLog();
        std::remove(Path.c_str());
    }
    std::vector<std::string> StopAndRead()
    {
        // Stopping first writes the level 5 "Stop LOG" entry and closes the file, so the read sees
        // every entry.
        kiv::StopLog();
        return CrlfLines(FileText(Path));
    }
};

}  // namespace

TEST_F(LinkLogTest, EntriesAboveTheLevelAreDropped)
{
    kiv::StartLog(Path.c_str(), 5);
    for (int level : {1, 5, 10, 15, 20})
        kiv::LogWrite(level, "entry " + std::to_string(level));
    EXPECT_TRUE(kiv::LogWants(5));
    EXPECT_FALSE(kiv::LogWants(10));
    const auto lines = StopAndRead();
    // Levels 1 and 5 pass the level of 5; the third line is the stop entry.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(TextAfterHeader(lines[0]), "entry 1");
    EXPECT_EQ(TextAfterHeader(lines[1]), "entry 5");
    EXPECT_EQ(TextAfterHeader(lines[2]), "Stop LOG");
}

TEST_F(LinkLogTest, HeaderIsTimeWithMillisecondsAndLevel)
{
    kiv::StartLog(Path.c_str(), 20);
    kiv::LogWrite(15, "x");
    const auto lines = StopAndRead();
    ASSERT_EQ(lines.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, Header)) << lines[0];
    // The entry's own level shows in the brackets; the stop entry below carries 5.
    EXPECT_EQ(m[1], "15");
    ASSERT_TRUE(std::regex_search(lines[1], m, Header)) << lines[1];
    EXPECT_EQ(m[1], "5");
}

TEST_F(LinkLogTest, NothingIsKeptWhileTheLogIsOff)
{
    // Written before any StartLog, so these must leave no trace in the file started afterwards.
    kiv::LogWrite(1, "lost");
    kiv::LogDump(1, "lost dump", reinterpret_cast<const uint8_t*>("ab"), 2);
    EXPECT_FALSE(kiv::LogWants(1));
    kiv::StartLog(Path.c_str(), 20);
    const auto lines = StopAndRead();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextAfterHeader(lines[0]), "Stop LOG");
}

TEST_F(LinkLogTest, CarriageReturnsMakeIndentedContinuationLines)
{
    kiv::StartLog(Path.c_str(), 10);
    // Each CR starts a new piece: "first", "second" and an empty one, then the stop entry makes
    // four lines.
    kiv::LogWrite(10, "first\rsecond\r");
    const auto lines = StopAndRead();
    ASSERT_EQ(lines.size(), 4u);
    const size_t header = HeaderLength(lines[0]);
    ASSERT_GT(header, 2u);
    // A continuation line is indented by the header length less two spaces, then two TABs; a
    // 20-character header gives 18 spaces and "\t\t".
    const std::string indent = std::string(header - 2, ' ') + "\t\t";
    EXPECT_EQ(TextAfterHeader(lines[0]), "first");
    EXPECT_EQ(lines[1], indent + "second");
    EXPECT_EQ(lines[2], indent);  // the trailing CR leaves an empty last piece
}

TEST(LinkLogEntry, LineFeedsStayInTheirPiece)
{
    // Only CR splits; the LF stays in the first piece, and the 7-character header gives an indent
    // of 5 spaces and two TABs.
    const auto lines = kiv::EntryLines("HEADER\t", "a\nb\rc");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "HEADER\ta\nb");
    EXPECT_EQ(lines[1], "     \t\tc");
}

TEST(LinkLogEntry, DumpShowsEightUpperCaseBytesALine)
{
    // Each byte is two upper-case hex digits and a space, with a CR after the title and before
    // each group of eight; zero bytes still give the title and one CR, and nine bytes start a
    // second group with AB.
    const uint8_t bytes[] = {0x03, 0x02, 0xFF, 0x80, 0x0a, 0x10, 0x20, 0x30, 0xab};
    const struct {
        int Count;
        const char* Text;
    } cases[] = {
        {0, "Tx: \r"},
        {4, "Tx: \r03 02 FF 80 "},
        {8, "Tx: \r03 02 FF 80 0A 10 20 30 "},
        {9, "Tx: \r03 02 FF 80 0A 10 20 30 \rAB "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kiv::DumpText("Tx: ", bytes, c.Count), c.Text) << c.Count;
}

TEST_F(LinkLogTest, DumpOfNineBytesIsTitleAndTwoLines)
{
    kiv::StartLog(Path.c_str(), 15);
    const uint8_t bytes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    // Level 15 keeps this dump: its title line, eight bytes, then one byte, plus the stop entry
    // make four lines; the level 20 dump below is dropped.
    kiv::LogDump(15, "Rx: ", bytes, 9);
    kiv::LogDump(20, "dropped", bytes, 9);
    const auto lines = StopAndRead();
    ASSERT_EQ(lines.size(), 4u);
    const std::string indent = std::string(HeaderLength(lines[0]) - 2, ' ') + "\t\t";
    EXPECT_EQ(TextAfterHeader(lines[0]), "Rx: ");
    EXPECT_EQ(lines[1], indent + "00 01 02 03 04 05 06 07 ");
    EXPECT_EQ(lines[2], indent + "08 ");
}

TEST_F(LinkLogTest, FileLinesEndInCrLf)
{
    kiv::StartLog(Path.c_str(), 10);
    kiv::LogWrite(1, "one");
    kiv::LogWrite(1, "two\rthree");
    kiv::StopLog();
    const std::string text = FileText(Path);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // Every LF must follow a CR and every CR must precede an LF, so a CR inside an entry has
    // become a CR LF pair.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
        }
        if (text[i] == '\r') {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    // "one", "two", the continuation "three" and the stop entry.
    EXPECT_EQ(CrlfLines(text).size(), 4u);
}

TEST_F(LinkLogTest, StopEntryFollowsTheLevel)
{
    // At level 1 even the stop entry (level 5) is filtered out.
    kiv::StartLog(Path.c_str(), 1);
    kiv::LogWrite(1, "only");
    const auto lines = StopAndRead();
    ASSERT_EQ(lines.size(), 1u);  // "Stop LOG" is level 5
    EXPECT_EQ(TextAfterHeader(lines[0]), "only");
}

TEST_F(LinkLogTest, SecondStopWritesNothing)
{
    kiv::StartLog(Path.c_str(), 5);
    kiv::StopLog();
    ASSERT_TRUE(Exists(Path));
    std::remove(Path.c_str());
    // A stop with no log open must not create the file again.
    kiv::StopLog();
    EXPECT_FALSE(Exists(Path));
}

TEST_F(LinkLogTest, RestartWritesTheFirstLogWithItsStopEntry)
{
    const std::string second = Path + ".2";
    kiv::StartLog(Path.c_str(), 5);
    kiv::LogWrite(5, "in first");
    // Starting a second log closes the first with its stop entry, so the first file is complete
    // before any StopLog.
    kiv::StartLog(second.c_str(), 5);
    kiv::LogWrite(5, "in second");
    const auto first = CrlfLines(FileText(Path));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(TextAfterHeader(first[0]), "in first");
    EXPECT_EQ(TextAfterHeader(first[1]), "Stop LOG");
    kiv::StopLog();
    const auto next = CrlfLines(FileText(second));
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(TextAfterHeader(next[0]), "in second");
    // TearDown removes only Path, so the second file is removed here.
    std::remove(second.c_str());
}

TEST_F(LinkLogTest, MissingFolderLosesTheLogSilently)
{
    const std::string lost = ::testing::TempDir() + "kiv_no_such_folder_" + std::to_string(getpid()) + "/log.txt";
    // The folder does not exist, so the file cannot be created; writes and stop must not throw and
    // the log must count as off.
    kiv::StartLog(lost.c_str(), 20);
    kiv::LogWrite(1, "nowhere");
    EXPECT_NO_THROW(kiv::StopLog());
    EXPECT_FALSE(Exists(lost));
    EXPECT_FALSE(kiv::LogWants(1));
}

TEST_F(LinkLogTest, ConcurrentWritersKeepEveryEntryWhole)
{
    constexpr int Threads = 4, Entries = 400;
    kiv::StartLog(Path.c_str(), 10);
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < Entries; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                // Each entry has two pieces, so a whole entry is a head line directly followed by
                // its own tail line.
                kiv::LogWrite(10, "head " + id + "\rtail " + id);
            }
        });
    for (auto& w : writers)
        w.join();
    const auto lines = StopAndRead();
    // 4 threads times 400 entries times 2 lines, plus the stop entry: 3201 lines.
    ASSERT_EQ(lines.size(), static_cast<size_t>(Threads * Entries * 2 + 1));
    int whole = 0;
    // The "i + 1 <" bound stops before the last line, the stop entry.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        const std::string head = TextAfterHeader(lines[i]);
        ASSERT_EQ(head.rfind("head ", 0), 0u) << lines[i];
        // Offset 5 skips "head ", and offset 7 below skips "\t\ttail ", leaving the id to compare.
        const std::string id = head.substr(5);
        const size_t tail = lines[i + 1].rfind("\t\ttail ");
        // Counts a pair only when the tail carries the same id as its head, i.e. no other thread's
        // line came between them.
        whole += tail != std::string::npos && lines[i + 1].substr(tail + 7) == id;
    }
    EXPECT_EQ(whole, Threads * Entries);
}
