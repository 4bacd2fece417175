// History files: the 176-byte header byte for byte, the note, and hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "FieldText.h"
#include "HistoryFile.h"
#include "HistoryRecord.h"
#include "history_test_util.h"

using namespace kiv;
using namespace kivtest;

namespace {

// Three records of 8, 7 and 23 bytes: a 7-byte header plus a 1-, 0- and 16-byte body, 38 bytes in
// all. The middle record has no body.
std::vector<uint8_t> SomeRecords()
{
    std::vector<uint8_t> r;
    for (auto rec : {EncodeHistoryRecord(100, 1, std::vector<uint8_t>{0x01}),
                     EncodeHistoryRecord(101, 2, std::vector<uint8_t>{}),
                     EncodeHistoryRecord(102, 3, std::vector<uint8_t>{0x02, 5, 0, 0, 0, 0, 0, 1, 3, 0x24, 0, 0, 0, 0, 0, 0})})
        r.insert(r.end(), rec.begin(), rec.end());
    return r;
}

}  // namespace

// The header is 176 bytes. It holds a four-byte magic, zeros at 12 to 15, the note length at byte
// 24, up to 60 note bytes from 25 to 84, and zeros from 85 to the end.
TEST(KdlFile, HeaderIsLaidOutByteForByte)
{
    TKdlHeader h;
    h.Serial = TSerialNumber{0x04030201, 0x0605, 0x07};
    h.DownloadTime = EncodeDateTime(2026, 12, 13, 4, 30, 15, 250);
    h.Note = "Impianto via Roma";
    const auto bytes = EncodeKdlHeader(h);
    // The helper builds the same header field by field, so the two must agree byte for byte.
    const auto expected = KdlHeaderBytes(3, 0x04030201, 0x0605, 0x07, h.DownloadTime, "Impianto via Roma");
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    // The first four bytes are the fixed magic.
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<uint8_t>{0x1A, 0x02, 0x42, 0x1A}));
    for (size_t i : {12, 13, 14, 15})
        EXPECT_EQ(bytes[i], 0) << i;
    for (size_t i = 85; i < 176; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
}

// A 70-character note keeps its first 60 characters, the last one at byte 84 = 25 + 59.
TEST(KdlFile, NoteIsCutTo60AnsiCharacters)
{
    TKdlHeader h;
    h.Note = std::string(70, 'x');
    auto bytes = EncodeKdlHeader(h);
    EXPECT_EQ(bytes[24], 60);
    EXPECT_EQ(bytes[84], 'x');
    EXPECT_EQ(bytes[85], 0);
    // Accented letters take one byte each in the code page.
    h.Note = "Caffè " + std::string(58, 'y');
    // "Caffè " is six code-page characters though it is seven UTF-8 bytes. With 58 more characters
    // it is 64 long and is cut to 60, leaving 54 y. The è lands at byte 25 + 4 as 0xE8.
    bytes = EncodeKdlHeader(h);
    EXPECT_EQ(bytes[24], 60);
    EXPECT_EQ(bytes[25 + 4], 0xE8);
    TKdlFile back;
    std::string error;
    // Reading the file back turns the code page into UTF-8 again.
    ASSERT_TRUE(ParseKdl(bytes, back, error)) << error;
    EXPECT_EQ(back.Header.Note, "Caffè " + std::string(54, 'y'));
}

// é and € have codes in the page (0xE9 and 0x80). Each of the two CJK characters becomes one '?',
// and so does the sequence cut short at the end.
TEST(KdlFile, NoteInTheCodePageBothWays)
{
    TKdlHeader h;
    h.Note = "perché €5 日本 a\xC3";
    const auto bytes = EncodeKdlHeader(h);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 25), bytes[24]),
              std::string("perch\xE9 \x80" "5 ?? a?"))
        << "a letter without a code, or a sequence cut short, becomes ?";
    TKdlFile back;
    std::string error;
    ASSERT_TRUE(ParseKdl(bytes, back, error)) << error;
    // The '?' stays a literal question mark when read back.
    EXPECT_EQ(back.Header.Note, "perché €5 ?? a?");
}

// A note holding bytes the code page leaves unassigned is written back as
// it was read (found by fuzz_kdl).
TEST(KdlFile, NoteWithUnassignedBytesIsWrittenBackTheSame)
{
    TKdlHeader h;
    auto bytes = EncodeKdlHeader(h);
    const std::string note = "rr(\x8F\x8D\xE4\x81\x90\x9D r";
    // The note's length and bytes go straight into the header, bypassing EncodeKdlHeader's
    // conversion.
    bytes[24] = static_cast<uint8_t>(note.size());
    std::memcpy(bytes.data() + 25, note.data(), note.size());
    TKdlFile file;
    std::string error;
    ASSERT_TRUE(ParseKdl(bytes, file, error)) << error;
    // Encoding the parsed header must give the same 176 bytes, and parsing that again must give
    // the same Note. So these bytes survive the trip through the decoded text.
    const auto again = EncodeKdlHeader(file.Header);
    EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.end()), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    TKdlFile back;
    ASSERT_TRUE(ParseKdl(again, back, error)) << error;
    EXPECT_EQ(back.Header.Note, file.Header.Note);
}

// With no records, the file is the 176-byte header alone.
TEST(KdlFile, EmptyHistoryIsJustTheHeader)
{
    TempFolder dir;
    TKdlHeader h;
    std::string error;
    ASSERT_TRUE(WriteKdlFile(dir.File("empty.kdl"), h, {}, error)) << error;
    EXPECT_EQ(std::filesystem::file_size(dir.File("empty.kdl")), 176u);
    TKdlFile f;
    ASSERT_TRUE(ReadKdlFile(dir.File("empty.kdl"), f, error)) << error;
    EXPECT_EQ(f.RecordCount, 0u);
    EXPECT_FALSE(f.Truncated);
}

// On disk the .kdl file is the header followed by the records. Events.Dat holds the same records
// with no header, and BuildKdlFile gives the same bytes in memory.
TEST(KdlFile, WrittenAndReadBack)
{
    TempFolder dir;
    TKdlHeader h;
    h.Serial = TSerialNumber{0x11, 0x22, 0x33};
    h.DownloadTime = EncodeDateTime(2026, 1, 2, 3, 4, 5);
    h.Note = "nota";
    const auto records = SomeRecords();
    std::string error;
    ASSERT_TRUE(WriteKdlFile(dir.File("h.kdl"), h, records, error)) << error;
    ASSERT_TRUE(WriteEventsDat(dir.File(EventsDatName), records, error)) << error;
    std::vector<uint8_t> kdl, dat;
    ASSERT_TRUE(ReadWholeFile(dir.File("h.kdl"), kdl, error));
    ASSERT_TRUE(ReadWholeFile(dir.File(EventsDatName), dat, error));
    EXPECT_EQ(std::vector<uint8_t>(kdl.begin() + 176, kdl.end()), dat) << "Events.Dat is the file without its header";
    EXPECT_EQ(kdl, BuildKdlFile(h, records));
    TKdlFile f;
    ASSERT_TRUE(ReadKdlFile(dir.File("h.kdl"), f, error)) << error;
    EXPECT_EQ(f.Header.Serial, h.Serial);
    // DownloadTime is a double, hence the floating-point comparison.
    EXPECT_DOUBLE_EQ(f.Header.DownloadTime, h.DownloadTime);
    EXPECT_EQ(f.Header.Note, "nota");
    EXPECT_EQ(f.Records, records);
    EXPECT_EQ(f.RecordCount, 3u);
}

// Both a failed write and a failed read put the path in the error.
TEST(KdlFile, WriteAndReadErrorsAreReported)
{
    TempFolder dir;
    std::string error;
    EXPECT_FALSE(WriteKdlFile(dir.File("no/such/folder/h.kdl"), TKdlHeader{}, {}, error));
    EXPECT_NE(error.find("no/such/folder"), std::string::npos) << error;
    TKdlFile f;
    EXPECT_FALSE(ReadKdlFile(dir.File("missing.kdl"), f, error));
    EXPECT_NE(error.find("missing.kdl"), std::string::npos) << error;
}

// Only the header decides whether a file opens. A file that is too short, has a wrong magic byte
// or has a note length above 60 is refused, while another version byte is accepted. After the
// header, a partial record at the end is dropped and flagged as Truncated.
TEST(KdlFile, HostileFiles)
{
    const auto header = KdlHeaderBytes(3, 1, 2, 3, 40000.5, "note");
    const auto records = SomeRecords();
    // Appends the first recordBytes bytes of the three records to a copy of the given header.
    auto with = [&](std::vector<uint8_t> head, size_t recordBytes) {
        head.insert(head.end(), records.begin(), records.begin() + static_cast<std::ptrdiff_t>(recordBytes));
        return head;
    };
    auto patched = [&](size_t at, uint8_t value) {
        auto b = header;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool Opens;
        size_t Records;
        bool Truncated;
    };
    // The first two records take 8 + 7 = 15 bytes, so 15 + 3 ends three bytes into the third
    // record's header.
    const size_t firstTwo = 8 + 7;
    // records.size() - 1 is 37 bytes, one byte short of the end of the third body. A single byte
    // is too short even for a header.
    const Case cases[] = {
        {"empty file", {}, false, 0, false},
        {"one byte short of the header", std::vector<uint8_t>(header.begin(), header.end() - 1), false, 0, false},
        {"wrong magic", patched(2, 0x43), false, 0, false},
        {"note length 61", patched(24, 61), false, 0, false},
        {"note length 255", patched(24, 255), false, 0, false},
        {"note length 60", patched(24, 60), true, 0, false},
        {"another version", patched(4, 9), true, 0, false},
        {"header alone", header, true, 0, false},
        {"whole records", with(header, records.size()), true, 3, false},
        {"ends inside a header", with(header, firstTwo + 3), true, 2, true},
        {"ends inside a body", with(header, records.size() - 1), true, 2, true},
        {"one stray byte", with(header, 1), true, 0, true},
    };
    for (const Case& c : cases) {
        TKdlFile f;
        std::string error;
        const bool opened = ParseKdl(c.Bytes, f, error);
        EXPECT_EQ(opened, c.Opens) << c.Name;
        if (!opened) {
            // Every refusal gives the same message.
            EXPECT_EQ(error, "Formato del file errato") << c.Name;
            continue;
        }
        EXPECT_EQ(f.RecordCount, c.Records) << c.Name;
        EXPECT_EQ(f.Truncated, c.Truncated) << c.Name;
        // Walking the kept records must find exactly RecordCount of them with no broken tail, so a
        // truncated file keeps only whole records.
        THistoryReader reader(f.Records);
        THistoryHeader h;
        std::span<const uint8_t> body;
        size_t n = 0;
        while (reader.Next(h, body))
            ++n;
        EXPECT_EQ(n, c.Records) << c.Name << ": the records kept are whole";
        EXPECT_FALSE(reader.Broken()) << c.Name;
    }
}
