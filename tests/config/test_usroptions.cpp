// The user options file: a new file byte for byte, reading rules, editing
// a file a person wrote, the timeouts' fraction, and files left alone.
#include <gtest/gtest.h>

#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TUsrOptions.h"
#include "settings_test_util.h"

using namespace kiv;
using kivtest::ReadBytes;
using kivtest::ScratchDir;
using kivtest::WriteBytes;

namespace {

// The file a first window leaves behind, written out by hand.
const std::string FromScratch =
    "[Signaling Grid]\r\n"
    "Alarm Color=255\r\n"
    "Restore Color=32768\r\n"
    "Title Color=14540287\r\n"
    "Alarm restore Color=32768\r\n"
    "IO Sig. Color=16777158\r\n"
    "Changes Color=15790278\r\n"
    "Gen Sig. Color=13816575\r\n"
    "\r\n"
    "[Timeouts (sec.)]\r\n"
    "Connect Timeout=60\r\n"
    "Connect Modem Timeout=210\r\n"
    "\r\n"
    "[Modem]\r\n"
    "Init string 1=AT&D0&K0X3S7=120\r\n"
    "Init string 2=\r\n";

}  // namespace

TEST(UsrOptions, ConstructorLeavesZeros)
{
    // The constructor sets no defaults; only loading fills them in.
    const TUsrOptions o;
    EXPECT_EQ(o.AlarmColor, 0);
    EXPECT_EQ(o.ConnectTimeout, 0.0f);
    EXPECT_TRUE(o.InitString1.empty());
}

TEST(UsrOptions, FirstWindowWritesEveryKey)
{
    ScratchDir dir;
    const std::string path = dir / "KivNetController.INI";
    // On a missing file, ReadNormalised writes every key with its default and returns those
    // values.
    const TUsrOptions o = TUsrOptions::ReadNormalised(path);
    EXPECT_EQ(ReadBytes(path), FromScratch);
    EXPECT_EQ(o.AlarmColor, 255);
    EXPECT_EQ(o.RestoreColor, 32768);
    EXPECT_EQ(o.TitleColor, 14540287);
    EXPECT_EQ(o.AlarmRestoreColor, 32768);
    EXPECT_EQ(o.IoSigColor, 16777158);
    EXPECT_EQ(o.GenSigColor, 13816575);
    EXPECT_EQ(o.ChangesColor, 15790278);
    EXPECT_EQ(o.ConnectTimeout, 60.0f);
    EXPECT_EQ(o.ConnectModemTimeout, 210.0f);
    EXPECT_EQ(o.InitString1, "AT&D0&K0X3S7=120");
    EXPECT_EQ(o.InitString2, "");
    // umask has no read-only form, so it is set to read the old mask and then set back at once.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(kivtest::FileMode(path), 0666u & ~static_cast<unsigned>(mask));  // no password in it
    EXPECT_EQ(dir.Count(), 1u);

    // A second window finds nothing to change.
    const auto before = ReadBytes(path);
    // A second normalisation leaves the bytes unchanged, so normalising is idempotent.
    TUsrOptions::ReadNormalised(path);
    EXPECT_EQ(ReadBytes(path), before);
}

// One key's text in a file, what it reads as, and what the save leaves there.
struct TValueCase {
    // Used as the suffix of the test's name.
    const char* name;
    const char* section;
    const char* key;
    // The value written after '=' in the test file.
    const char* text;
    float seconds;       // for the timeouts
    int32_t colour;      // for the colours
    // The value the normalised file must hold for the key afterwards.
    const char* written;
};

class UsrOptionsValue : public ::testing::TestWithParam<TValueCase> {};

TEST_P(UsrOptionsValue, ReadAndWrittenBack)
{
    const auto& p = GetParam();
    ScratchDir dir;
    const std::string path = dir / "o.INI";
    // Each case writes a one-key file in the given section.
    WriteBytes(path, std::string("[") + p.section + "]\r\n" + p.key + "=" + p.text + "\r\n");
    const TUsrOptions o = TUsrOptions::ReadNormalised(path);
    // The modem key is checked first because it is in the same section as Connect Timeout; every
    // other timeout case is Connect Timeout, and all colour cases use Alarm Color.
    if (std::string(p.key) == "Connect Modem Timeout")
        EXPECT_EQ(o.ConnectModemTimeout, p.seconds);
    else if (std::string(p.section) == "Timeouts (sec.)")
        EXPECT_EQ(o.ConnectTimeout, p.seconds);
    else
        EXPECT_EQ(o.AlarmColor, p.colour);
    const std::string file = ReadBytes(path);
    const std::string line = std::string(p.key) + "=" + p.written + "\r\n";
    EXPECT_NE(file.find(line), std::string::npos) << file;
    // The key's first occurrence is the rewritten line, so the value is changed in place and not
    // appended again elsewhere.
    EXPECT_EQ(file.find(p.key), file.find(line)) << "the key keeps its place";
}

// Timeouts accept a decimal with a dot or a comma and are clamped to 0.1 to 86400; text that is
// not a plain decimal falls back to the default. Colours must be integers from 0 to 16777215 or
// they take the default. An unchanged valid value is written back as it was, spaces included, as "
// 45 " shows. "1e40" is refused as an exponent and gives 210, while 41 plain digits parse and
// clamp to 86400.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsrOptionsValue,
    ::testing::Values(
        TValueCase{"timeoutNotNumber", "Timeouts (sec.)", "Connect Timeout", "abc", 60.0f, 0, "60"},
        TValueCase{"halfSecondKept", "Timeouts (sec.)", "Connect Timeout", "0.5", 0.5f, 0, "0.5"},
        TValueCase{"commaMark", "Timeouts (sec.)", "Connect Timeout", "12,5", 12.5f, 0, "12.5"},
        TValueCase{"fractionKept", "Timeouts (sec.)", "Connect Timeout", "90.9", 90.9f, 0, "90.9"},
        TValueCase{"whole", "Timeouts (sec.)", "Connect Timeout", " 45 ", 45.0f, 0, " 45 "},
        TValueCase{"exponentRefused", "Timeouts (sec.)", "Connect Timeout", "1e3", 60.0f, 0, "60"},
        TValueCase{"infinityRefused", "Timeouts (sec.)", "Connect Timeout", "inf", 60.0f, 0, "60"},
        TValueCase{"twoMarks", "Timeouts (sec.)", "Connect Timeout", "1.2.3", 60.0f, 0, "60"},
        TValueCase{"empty", "Timeouts (sec.)", "Connect Timeout", "", 60.0f, 0, "60"},
        TValueCase{"lowerCaseSection", "signaling grid", "alarm color", "65280", 0, 65280, "65280"},
        TValueCase{"colourNotInteger", "Signaling Grid", "Alarm Color", "12x", 0, 255, "255"},
        TValueCase{"colourTooBig", "Signaling Grid", "Alarm Color", "4294967296", 0, 255, "255"},
        // Kept in range: a timeout from 0.1 s to a day, a colour 0 to 0xFFFFFF
        // (another number is no colour: the default).
        TValueCase{"timeoutHuge", "Timeouts (sec.)", "Connect Timeout", "9999999999999999999", 86400.0f, 0, "86400"},
        TValueCase{"timeoutOneDayKept", "Timeouts (sec.)", "Connect Timeout", "86400", 86400.0f, 0, "86400"},
        TValueCase{"timeoutPastOneDay", "Timeouts (sec.)", "Connect Timeout", "86400.5", 86400.0f, 0, "86400"},
        TValueCase{"timeoutTenthKept", "Timeouts (sec.)", "Connect Timeout", "0.1", 0.1f, 0, "0.1"},
        TValueCase{"timeoutTooShort", "Timeouts (sec.)", "Connect Timeout", "0.01", 0.1f, 0, "0.1"},
        TValueCase{"timeoutZero", "Timeouts (sec.)", "Connect Timeout", "0", 0.1f, 0, "0.1"},
        TValueCase{"timeoutNegative", "Timeouts (sec.)", "Connect Timeout", "-5", 0.1f, 0, "0.1"},
        TValueCase{"timeoutNaN", "Timeouts (sec.)", "Connect Timeout", "nan", 60.0f, 0, "60"},
        TValueCase{"timeoutGarbage", "Timeouts (sec.)", "Connect Timeout", "12 s", 60.0f, 0, "60"},
        TValueCase{"modemHuge", "Timeouts (sec.)", "Connect Modem Timeout", "1e40", 210.0f, 0, "210"},
        TValueCase{"modemHugeDigits", "Timeouts (sec.)", "Connect Modem Timeout",
                   "99999999999999999999999999999999999999999", 86400.0f, 0, "86400"},
        TValueCase{"modemNegative", "Timeouts (sec.)", "Connect Modem Timeout", "-210", 0.1f, 0, "0.1"},
        TValueCase{"modemEmpty", "Timeouts (sec.)", "Connect Modem Timeout", "", 210.0f, 0, "210"},
        TValueCase{"colourNegative", "Signaling Grid", "Alarm Color", "-1", 0, 255, "255"},
        TValueCase{"colourPastWhite", "Signaling Grid", "Alarm Color", "16777216", 0, 255, "255"},
        TValueCase{"colourWhiteKept", "Signaling Grid", "Alarm Color", "16777215", 0, 16777215, "16777215"},
        TValueCase{"colourEmpty", "Signaling Grid", "Alarm Color", "", 0, 255, "255"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the windows' timers compare with: milliseconds in range, whatever
// the field holds (a caller may have set it without the file).
TEST(UsrOptions, TimeoutsInRangeForTheTimers)
{
    // Infinity and NaN are built here, because a field set in code can hold values the file parser
    // refuses.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float seconds;
        int64_t ms;
        float kept;  // TimeoutInRange with the default 60
    } rows[] = {
        {60.0f, 60000, 60.0f},   {0.5f, 500, 0.5f},         {0.1f, 100, 0.1f},
        {0.0f, 100, 0.1f},       {-1.0f, 100, 0.1f},        {-inf, 100, 0.1f},
        {1e19f, 86400000, 86400.0f}, {inf, 86400000, 86400.0f}, {std::numeric_limits<float>::max(), 86400000, 86400.0f},
        {nan, 86400000, 60.0f},
    };
    // TimeoutMs clamps to 100 to 86400000 ms, so 0.5 s gives 500 and -inf gives 100; NaN gives the
    // maximum. TimeoutInRange clamps the same way in seconds but replaces NaN with the default it
    // is given.
    for (const auto& r : rows) {
        EXPECT_EQ(TimeoutMs(r.seconds), r.ms) << r.seconds;
        EXPECT_EQ(TimeoutInRange(r.seconds, 60.0f), r.kept) << r.seconds;
    }
}

TEST(UsrOptions, FieldsOutOfRangeAreWrittenInRange)
{
    TUsrOptions o;
    // Loading empty text fills in every default before the fields are changed.
    o.LoadFromText("");
    o.ConnectTimeout = 1e19f;
    o.ConnectModemTimeout = std::numeric_limits<float>::quiet_NaN();
    o.TitleColor = -5;
    TUsrOptions back;
    // SaveToText writes values in range: 1e19 is clamped to 86400, while NaN and a negative colour
    // fall back to their defaults.
    back.LoadFromText(o.SaveToText(""));
    EXPECT_EQ(back.ConnectTimeout, 86400.0f);
    EXPECT_EQ(back.ConnectModemTimeout, DefaultConnectModemTimeout);
    EXPECT_EQ(back.TitleColor, DefaultTitleColor);
}

TEST(UsrOptions, ModemStrings)
{
    TUsrOptions o;
    // Section and key names match without regard to case, and spaces around keys and values are
    // trimmed.
    o.LoadFromText("[MODEM]\nInit string 2=\nInit String 1 =  ATZ  \n");
    EXPECT_EQ(o.InitString1, "ATZ");
    EXPECT_EQ(o.InitString2, "");
    o.LoadFromText("[Modem]\r\nInit string 2=ATS0=1\r\n");
    // Each load starts again from the defaults, so InitString1, which this text lacks, goes back
    // to its default.
    EXPECT_EQ(o.InitString1, "AT&D0&K0X3S7=120");
    EXPECT_EQ(o.InitString2, "ATS0=1");
    // The lone byte 0xC8 is not valid UTF-8; it is read as the Windows code page and comes back as
    // the UTF-8 pair C3 88.
    o.LoadFromText("[Modem]\r\nInit string 2=AT+\xC8\r\n");  // written on a Windows PC
    EXPECT_EQ(o.InitString2, "AT+\xC3\x88");
}

TEST(UsrOptions, EditsAFileAPersonWrote)
{
    const std::string person =
        "; colours of the event log\n"
        "[signaling grid]\n"
        "  alarm color = 5\n"
        "Favourite=blue\n"
        "Title Color=14540287\n"
        "\n"
        "[Other]\n"
        "x=1\n"
        "[Timeouts (sec.)]\n"
        "Connect Timeout=0,5";
    const std::string expected =
        "; colours of the event log\n"
        "[signaling grid]\n"
        "  alarm color=255\n"
        "Favourite=blue\n"
        "Title Color=14540287\n"
        "Restore Color=32768\r\n"
        "Alarm restore Color=32768\r\n"
        "IO Sig. Color=16777158\r\n"
        "Changes Color=15790278\r\n"
        "Gen Sig. Color=13816575\r\n"
        "\n"
        "[Other]\n"
        "x=1\n"
        "[Timeouts (sec.)]\n"
        "Connect Timeout=0.5\r\n"
        "Connect Modem Timeout=210\r\n"
        "\r\n"
        "[Modem]\r\n"
        "Init string 1=AT&D0&K0X3S7=120\r\n"
        "Init string 2=\r\n";
    TUsrOptions o;
    // A value read from the person's file, with spaces around the key, becomes AlarmColor = 5.
    o.LoadFromText(person);
    EXPECT_EQ(o.AlarmColor, 5);
    o.AlarmColor = 255;
    // The save keeps comments, unknown keys, other sections and LF line ends, and changes only the
    // edited value in place, keeping its indentation and lower case but dropping the spaces around
    // '='. Missing keys are appended with CRLF at the end of their section, missing sections go at
    // the end, and "0,5" becomes "0.5".
    EXPECT_EQ(o.SaveToText(person), expected);
    // Saving over the result again changes nothing.
    EXPECT_EQ(o.SaveToText(expected), expected);
}

TEST(UsrOptions, LineBreaksInAStringStayOnOneLine)
{
    TUsrOptions o;
    o.LoadFromText("");
    o.InitString2 = "ATZ\r\n[Signaling Grid]";
    TUsrOptions back;
    back.LoadFromText(o.SaveToText(""));
    // Each of CR and LF becomes a space, so "\r\n" turns into two spaces and the text cannot start
    // a new line or section.
    EXPECT_EQ(back.InitString2, "ATZ  [Signaling Grid]");
    // The bracketed text stayed inside the string, so AlarmColor keeps its default.
    EXPECT_EQ(back.AlarmColor, 255);
}

TEST(UsrOptions, UnreadableFileLeftAlone)
{
    ScratchDir dir;
    const std::string path = dir / "o.INI";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    TUsrOptions o;
    // A FIFO cannot be loaded, so LoadOptions fails and leaves the defaults set.
    EXPECT_FALSE(o.LoadOptions(path));
    EXPECT_EQ(o.ConnectTimeout, 60.0f);  // defaults stand in
    // Saving fails too, and the FIFO is neither replaced nor joined by a temporary file.
    EXPECT_FALSE(o.SaveOptions(path));
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.Count(), 1u);

    // Root could read a mode-0 file, so the check runs only for other users.
    if (geteuid() != 0) {
        const std::string locked = dir / "locked.INI";
        WriteBytes(locked, "[Modem]\r\nInit string 1=ATX\r\n");
        chmod(locked.c_str(), 0);
        // A file that cannot be read is not rewritten with defaults; its bytes are unchanged once
        // read access is restored.
        TUsrOptions::ReadNormalised(locked);
        chmod(locked.c_str(), 0600);
        EXPECT_EQ(ReadBytes(locked), "[Modem]\r\nInit string 1=ATX\r\n");
    }
}

TEST(UsrOptions, ExistingModeKept)
{
    ScratchDir dir;
    const std::string path = dir / "o.INI";
    WriteBytes(path, "[Modem]\r\n");
    chmod(path.c_str(), 0640);
    // The rewrite that adds the missing keys keeps the file's mode of 0640.
    TUsrOptions::ReadNormalised(path);
    EXPECT_EQ(kivtest::FileMode(path), 0640u);
    EXPECT_NE(ReadBytes(path).find("Alarm Color=255"), std::string::npos);
}
