// The PC configuration file: defaults, the enciphered INI text byte for byte
// (against an encoder written here from the file's description, with
// OpenSSL's Blowfish), reading rules, files that must not be overwritten,
// the history lists and the logon check.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FieldText.h"
#include "SecuritySettings.h"
#include "TPcConfig.h"
#include "settings_test_util.h"

using namespace kiv;
using kivtest::ReadBytes;
using kivtest::ScratchDir;
using kivtest::WriteBytes;

namespace {

// Test constants of the key, unlike the program's own.
struct TKeyParts {
    // Fill is the byte every key position holds unless another part overwrites it.
    uint8_t Fill;
    const char* Tag;
    std::array<uint8_t, 3> Mark;
    const char* Name3;
    const char* Name9;
    std::array<uint8_t, 10> Salt;
};
// These differ from DefaultCipherConstants, so a file made with them deciphers only with the same
// test constants.
constexpr TKeyParts TestKey = {0x3C, "TEST", {0x01, 0x7F, 0xC8}, "ABC", "abcdefghi",
                               {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};

// Tag gives exactly four bytes, whatever the length of its string.
TPcCipherConstants Constants(const TKeyParts& k)
{
    TPcCipherConstants c;
    c.Fill = k.Fill;
    std::memcpy(c.Tag.data(), k.Tag, 4);
    c.Mark = k.Mark;
    c.Name3 = k.Name3;
    c.Name9 = k.Name9;
    c.Salt = k.Salt;
    return c;
}

// The 56-byte key, step by step as the file's description gives it.
std::vector<uint8_t> IndependentKey(const TKeyParts& k)
{
    // Layout of the 56 bytes: Tag at 0-3, Salt at 20-29, Name3 at 30-39, Mark at 40-42, a zero at
    // 43, Name9 at 44-53, and Fill everywhere else (4-19 and 54-55).
    std::vector<uint8_t> key(56, k.Fill);
    for (int i = 0; i < 4; ++i)
        key[i] = static_cast<uint8_t>(k.Tag[i]);
    for (int i = 0; i < 3; ++i)
        key[40 + i] = k.Mark[i];
    key[43] = 0;
    // Each slot is 10 bytes. Text is copied up to its length or its first zero, then zeros follow
    // to the slot's end, and once ended it stays ended. "ABC" gives 3 letters and 7 zeros, and the
    // nine-letter name gives 9 letters and one zero.
    auto field = [&](int at, const uint8_t* text, size_t length) {
        bool ended = false;
        for (int i = 0; i < 10; ++i) {
            ended = ended || size_t(i) >= length || text[i] == 0;
            key[at + i] = ended ? 0 : text[i];
        }
    };
    field(30, reinterpret_cast<const uint8_t*>(k.Name3), std::strlen(k.Name3));
    field(44, reinterpret_cast<const uint8_t*>(k.Name9), std::strlen(k.Name9));
    field(20, k.Salt.data(), k.Salt.size());
    return key;
}

// The defaults here equal those of a TPcConfig with no file, which is why tests compare against
// TFields{}.
struct TFields {
    int CommPort = 1;
    std::array<std::string, 3> Users{"installatore", "service", "kiv"};
    std::array<std::string, 3> Passwords{"zum", "93kd07wq", "mirto:58"};
    std::array<SServiceEntry, 40> Services{};
    std::array<std::string, 5> Phones{};
    std::array<std::string, 10> Hosts{};
};

// This builds the plain text in the exact order and spelling the saved file must have. Every line
// ends with CRLF and every section with a blank line. All 40 service sections and every history
// slot are written even when empty, and two blank lines come before the end marker line.
std::string IndependentText(const TFields& f)
{
    std::string t;
    auto line = [&](const std::string& s) { t += s + "\r\n"; };
    line("[Setup]");
    line("Comm Port=" + std::to_string(f.CommPort));
    line("");
    line("[Utenti]");
    for (int i = 0; i < 3; ++i) {
        line("Ut" + std::to_string(i + 1) + "=" + f.Users[i]);
        line("Ps" + std::to_string(i + 1) + "=" + f.Passwords[i]);
    }
    line("");
    for (int n = 0; n < 40; ++n) {
        line("[Service" + std::to_string(n) + "]");
        line("Service=" + f.Services[n].ProgramPath);
        line("UserName=" + f.Services[n].UserName);
        line("Psw=" + f.Services[n].Password);
        line("");
    }
    line("[TelephoneHistory]");
    for (int n = 0; n < 5; ++n)
        line("Num_" + std::to_string(n) + "=" + f.Phones[n]);
    line("");
    line("[IpHistory]");
    for (int n = 0; n < 10; ++n)
        line("Num_" + std::to_string(n) + "=" + f.Hosts[n]);
    line("");
    line("");
    line("---END FILE--");
    return t;
}

// OpenSSL reads a block's halves big-endian, the file's cipher little-endian.
void SwapHalves(std::vector<uint8_t>& data)
{
    // Each 4-byte group is reversed, turning a 32-bit half between little- and big-endian. Any
    // tail shorter than 4 is left alone, but callers only pass multiples of 8.
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
        std::swap(data[i], data[i + 3]);
        std::swap(data[i + 1], data[i + 2]);
    }
}

std::vector<uint8_t> IndependentEncipher(const TKeyParts& k, const std::string& text, int direction = BF_ENCRYPT)
{
    const auto key = IndependentKey(k);
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
    std::vector<uint8_t> data(text.begin(), text.end());
    const size_t length = data.size();
    // Encryption pads to whole blocks, then the output is cut back to the plain length, so the
    // file is as long as the text. For example, 21 bytes are ciphered as 24 and 21 are kept.
    // Decryption drops a trailing partial block, since a cut block cannot be deciphered.
    if (direction == BF_ENCRYPT)
        data.resize((length + 7) / 8 * 8, 0);  // the last block completed with zeros
    else
        data.resize(length / 8 * 8);           // only whole blocks can be deciphered
    // The swap comes before and after the cipher, so OpenSSL sees each half as the file's cipher
    // reads it.
    SwapHalves(data);
    // Each 8-byte block is ciphered on its own (ECB), in place.
    for (size_t i = 0; i < data.size(); i += 8)
        BF_ecb_encrypt(data.data() + i, data.data() + i, &schedule, direction);
    SwapHalves(data);
    data.resize(direction == BF_ENCRYPT ? length : data.size());
    return data;
}

std::string AsString(const std::vector<uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Copies the fields into TPcConfig's public members. ExpectFields compares them back service by
// service, so a failure names its index.
void Assign(TPcConfig& c, const TFields& f)
{
    c.CommPort = f.CommPort;
    for (int i = 0; i < 3; ++i) {
        c.UserNames[i] = f.Users[i];
        c.UserPasswords[i] = f.Passwords[i];
    }
    c.Services = f.Services;
    c.TelephoneHistory = f.Phones;
    c.IpHistory = f.Hosts;
}

void ExpectFields(const TPcConfig& c, const TFields& f)
{
    EXPECT_EQ(c.CommPort, f.CommPort);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.UserNames[i], f.Users[i]) << i;
        EXPECT_EQ(c.UserPasswords[i], f.Passwords[i]) << i;
    }
    for (int n = 0; n < 40; ++n)
        EXPECT_EQ(c.Services[n], f.Services[n]) << n;
    EXPECT_EQ(c.TelephoneHistory, f.Phones);
    EXPECT_EQ(c.IpHistory, f.Hosts);
}

// A rich set of fields: empty values, inner blanks, ":" and "=" inside
// values, letters outside ASCII; phone 4's length sets the text's residue mod 8.
TFields Rich(int residueVariant)
{
    TFields f;
    f.CommPort = 7;
    f.Users = {"Anna Maria", "service", "tecnico"};
    // The values hold '=', ':', an empty password and letters outside ASCII, so the writer must
    // add no quoting and the reader must split at the first '='.
    f.Passwords = {"p=ss:w0rd", "", "città€"};
    f.Services[0] = {"/opt/kiv/svc one", "op", "x=y"};
    f.Services[17] = {"C:\\Programmi\\Kiv\\Kiv17.exe", "", ""};
    f.Services[39] = {"/usr/bin/kiv39", "u39", "p:39"};
    // Phone 4 holds residueVariant nines, from 0 to 7. Every other field is fixed, so across the
    // eight runs the text length takes each residue mod 8.
    f.Phones = {"0039 02 1234", "", "5551234", "", std::string(residueVariant, '9')};
    f.Hosts = {"10.0.0.5:8888", "Host", "host", "", "perugia-è.example", "", "", "", "", "last"};
    return f;
}

}  // namespace

TEST(PcConfig, DefaultsWithoutFile)
{
    // With no file, LoadResult is Missing, every field holds its default, and ConfigFileName
    // returns the path as given.
    ScratchDir dir;
    TPcConfig c(dir / "none.cfg", Constants(TestKey));
    EXPECT_EQ(c.LoadResult(), TPcConfigLoad::Missing);
    ExpectFields(c, TFields{});
    EXPECT_EQ(c.ConfigFileName(), dir / "none.cfg");
}

TEST(PcConfig, KeyIsBuiltAsDescribed)
{
    // MakeCipherKey must give exactly the bytes that IndependentKey builds from the same parts.
    const auto ours = MakeCipherKey(Constants(TestKey));
    EXPECT_EQ(std::vector<uint8_t>(ours.begin(), ours.end()), IndependentKey(TestKey));
    // And the program's own constants follow the same layout rules.
    const auto own = MakeCipherKey(DefaultCipherConstants());
    EXPECT_EQ(own[43], 0);
    EXPECT_EQ(own[33], 0);   // three letters, then zeros to byte 39
    EXPECT_EQ(own[53], 0);   // nine letters and one zero
    // Every salt byte must be nonzero, because the slot copy stops at the first zero and a zero
    // would cut the salt short.
    for (int i = 20; i < 30; ++i)
        EXPECT_NE(own[i], 0) << i;
}

// Each residue of the text length mod 8, so the cut last block is seen in every size.
class PcConfigFileBytes : public ::testing::TestWithParam<int> {};

// One run per residue 0 to 7. TPcConfig and the independent encoder each write the same fields,
// and each file is read by the other side.
TEST_P(PcConfigFileBytes, MatchesIndependentEncoderBothWays)
{
    ScratchDir dir;
    const TFields fields = Rich(GetParam());
    const std::string plain = IndependentText(fields);
    const auto expected = IndependentEncipher(TestKey, plain);

    TPcConfig written(dir / "ours.cfg", Constants(TestKey));
    Assign(written, fields);
    // PlainText is checked first, so a text difference can be told apart from a cipher difference.
    EXPECT_EQ(written.PlainText(), plain);
    ASSERT_TRUE(written.SaveConfig());
    const std::string bytes = ReadBytes(dir / "ours.cfg");
    // No padding reaches the file: its size equals the plain text length.
    EXPECT_EQ(bytes.size(), plain.size());
    EXPECT_EQ(bytes, AsString(expected));

    // A file from the independent encoder reads back into the same fields.
    WriteBytes(dir / "theirs.cfg", AsString(expected));
    TPcConfig read(dir / "theirs.cfg", Constants(TestKey));
    EXPECT_EQ(read.LoadResult(), TPcConfigLoad::Read);
    ExpectFields(read, fields);
}

INSTANTIATE_TEST_SUITE_P(Residues, PcConfigFileBytes, ::testing::Range(0, 8));

// An empty file with mode 0644 is replaced by an owner-only file. The default text's length is not
// a multiple of 8, so the cut last block occurs here too. Only the first 22 bytes are compared,
// and they lie in the whole blocks that can be deciphered.
TEST(PcConfig, SavedFileBeginsWithSetupAndIsOwnerOnly)
{
    ScratchDir dir;
    const std::string path = dir / "kiv.cfg";
    WriteBytes(path, "");
    chmod(path.c_str(), 0644);  // an empty file counts as missing and is replaced
    TPcConfig c(path, Constants(TestKey));
    ASSERT_TRUE(c.SaveConfig());
    const std::string bytes = ReadBytes(path);
    EXPECT_NE(bytes.size() % 8, 0u);
    const auto deciphered = IndependentEncipher(TestKey, bytes, BF_DECRYPT);
    EXPECT_EQ(AsString(deciphered).substr(0, 22), "[Setup]\r\nComm Port=1\r\n");
    EXPECT_EQ(kivtest::FileMode(path), 0600u);
    EXPECT_EQ(dir.Count(), 1u);  // no temporary file left
}

// A failed save returns false and keeps the values set in memory.
TEST(PcConfig, SaveIntoMissingFolderFailsAndKeepsValues)
{
    ScratchDir dir;
    TPcConfig c(dir / "no/such/folder.cfg", Constants(TestKey));
    c.IpHistory[0] = "kept";
    EXPECT_FALSE(c.SaveConfig());
    EXPECT_EQ(c.IpHistory[0], "kept");
}

// Reading rules over plain INI texts.
struct TReadCase {
    const char* name;
    std::string text;
    int commPort;
    std::string user1, password1;
    std::string host0;
};

class PcConfigRead : public ::testing::TestWithParam<TReadCase> {};

// SetFromText parses plain text with no cipher. Each case checks four fields, whose defaults show
// when a key is absent or refused.
TEST_P(PcConfigRead, Fields)
{
    const auto& p = GetParam();
    ScratchDir dir;
    TPcConfig c(dir / "x.cfg", Constants(TestKey));
    c.SetFromText(p.text);
    EXPECT_EQ(c.CommPort, p.commPort);
    EXPECT_EQ(c.UserNames[0], p.user1);
    EXPECT_EQ(c.UserPasswords[0], p.password1);
    EXPECT_EQ(c.IpHistory[0], p.host0);
}

// Blanks are trimmed and names ignore case. An empty value is kept, not replaced by the default,
// and the first '=' splits. A non-numeric Comm Port keeps the default, while a negative one is
// taken. Keys before the first section and comment lines are ignored, and the first of two
// matching keys wins. A zero byte ends the text, so Num_0 reads "a". A lone CR ends a line, single
// bytes are read as code page text and turned into UTF-8, and the end marker line is no key and
// does not stop reading.
INSTANTIATE_TEST_SUITE_P(
    Rules, PcConfigRead,
    ::testing::Values(
        TReadCase{"empty", "", 1, "installatore", "zum", ""},
        TReadCase{"trimmed", "[Utenti]\r\n  Ut1 =  Anna  \r\nPs1=\t pw x \r\n", 1, "Anna", "pw x", ""},
        TReadCase{"lowerCaseSection", "[utenti]\nut1=anna\nPS1=z\n", 1, "anna", "z", ""},
        TReadCase{"emptyPasswordIsNotDefault", "[Utenti]\r\nPs1=\r\n", 1, "installatore", "", ""},
        TReadCase{"firstEqualsSplits", "[Utenti]\r\nPs1=a=b:c\r\n", 1, "installatore", "a=b:c", ""},
        TReadCase{"commPortNotNumber", "[Setup]\r\nComm Port=abc\r\n", 1, "installatore", "zum", ""},
        TReadCase{"commPortNumber", "[Setup]\r\nComm Port= 12 \r\n", 12, "installatore", "zum", ""},
        TReadCase{"commPortNegative", "[Setup]\r\nComm Port=-3\r\n", -3, "installatore", "zum", ""},
        TReadCase{"beforeFirstSectionIgnored", "Ut1=x\r\n[Utenti]\r\n;Ut1=comment\r\n", 1, "installatore", "zum", ""},
        TReadCase{"firstKeyWins", "[IpHistory]\r\nNum_0=a\r\nnum_0=b\r\n", 1, "installatore", "zum", "a"},
        TReadCase{"zeroEndsText", std::string("[IpHistory]\r\nNum_0=a\0\r\n[Utenti]\r\nUt1=b\r\n", 33), 1,
                  "installatore", "zum", "a"},
        TReadCase{"crOnlyLines", "[IpHistory]\rNum_0=h\r", 1, "installatore", "zum", "h"},
        TReadCase{"windows1252Value", "[Utenti]\r\nUt1=citt\xE0\r\n", 1, "citt\xC3\xA0", "zum", ""},
        TReadCase{"trailerNamesNoKey", "[IpHistory]\r\n---END FILE--\r\nNum_0=z\r\n", 1, "installatore", "zum", "z"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that exists but cannot be read is never replaced by defaults.
struct TUnreadable {
    const char* name;
    // Creates something at the path that the loader must refuse.
    void (*make)(const std::string& path);
};

class PcConfigUnreadable : public ::testing::TestWithParam<TUnreadable> {};

// lstat describes a folder or pipe without opening it. Inode and mode before and after show the
// path was neither replaced nor changed, and for a regular file the bytes are compared too. Fields
// stay at their defaults, and the save is refused even after a change.
TEST_P(PcConfigUnreadable, LeftUntouched)
{
    ScratchDir dir;
    const std::string path = dir / "kiv.cfg";
    GetParam().make(path);
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    const std::string bytes = S_ISREG(before.st_mode) ? ReadBytes(path) : std::string();

    TPcConfig c(path, Constants(TestKey));
    EXPECT_EQ(c.LoadResult(), TPcConfigLoad::Unreadable);
    ExpectFields(c, TFields{});
    c.IpHistory[0] = "changed";
    EXPECT_FALSE(c.SaveConfig());

    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(after.st_mode)) {
        EXPECT_EQ(ReadBytes(path), bytes);
    }
}

// The four kinds are a valid file under a key that differs only in Fill, 1000 repeats of one byte,
// a directory and a named pipe.
INSTANTIATE_TEST_SUITE_P(
    Files, PcConfigUnreadable,
    ::testing::Values(
        TUnreadable{"otherKey",
                    [](const std::string& p) {
                        TKeyParts other = TestKey;
                        // Changing only Fill alters key bytes 4-19 and 54-55, enough for the text
                        // to decipher to something else.
                        other.Fill = 0x5A;
                        WriteBytes(p, AsString(IndependentEncipher(other, IndependentText(TFields{}))));
                    }},
        TUnreadable{"garbage", [](const std::string& p) { WriteBytes(p, std::string(1000, '\x9C')); }},
        TUnreadable{"folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }},
        TUnreadable{"pipe", [](const std::string& p) { mkfifo(p.c_str(), 0600); }}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A configuration its owner may not read: not loaded, and not overwritten.
void CheckUnreadableForItsOwner()
{
    // A valid file is saved, then mode 0 makes it unreadable. Mode 0600 is restored only after
    // SaveConfig has been refused, so the bytes can be read back and compared.
    ScratchDir dir;
    const std::string path = dir / "kiv.cfg";
    TPcConfig first(path, Constants(TestKey));
    ASSERT_TRUE(first.SaveConfig());
    const std::string bytes = ReadBytes(path);
    chmod(path.c_str(), 0);
    TPcConfig c(path, Constants(TestKey));
    EXPECT_EQ(c.LoadResult(), TPcConfigLoad::Unreadable);
    EXPECT_FALSE(c.SaveConfig());
    chmod(path.c_str(), 0600);
    EXPECT_EQ(ReadBytes(path), bytes);
}

}  // namespace

// Root reads every file, so as root (CI) the check runs in a child process
// that has become the unprivileged user "nobody".
TEST(PcConfig, UnreadableForItsOwner)
{
    if (geteuid() != 0) {
        CheckUnreadableForItsOwner();
        return;
    }
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    // Flushing before fork keeps buffered output from being printed twice, once by each process.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        int code = 0;
        // Groups are dropped first, then the group id, then the user id, because after setuid the
        // process may no longer change its groups. geteuid() == 0 afterwards catches a drop that
        // reported success yet left root.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || geteuid() == 0) {
            std::printf("could not become nobody: %s\n", std::strerror(errno));
            code = 2;
        } else {
            CheckUnreadableForItsOwner();  // its failures are printed here
            // Only the exit code carries the child's result to the parent: 0 passed, 1 failed, 2
            // could not drop root.
            code = ::testing::Test::HasFailure() ? 1 : 0;
        }
        std::fflush(stdout);
        // _exit skips atexit handlers and static destructors, so the child does not run the test
        // framework's shutdown in its copy of the process.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so WIFEXITED is asserted before WEXITSTATUS is
    // read.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    const int exitCode = WEXITSTATUS(status);
    EXPECT_NE(exitCode, 2) << "the child could not drop root";
    EXPECT_EQ(exitCode, 0) << "the check as nobody failed (its messages are above)";
}

// Service gives a pointer into the 40-entry table for codes 0 to 39, and nullptr for any other
// code, negatives included.
TEST(PcConfig, ServiceTableIndexedOnlyByKnownCodes)
{
    ScratchDir dir;
    TPcConfig c(dir / "x.cfg", Constants(TestKey));
    c.Services[39].ProgramPath = "/p";
    ASSERT_NE(c.Service(39), nullptr);
    EXPECT_EQ(c.Service(39)->ProgramPath, "/p");
    EXPECT_NE(c.Service(0), nullptr);
    for (int code : {-1, 40, 41, 254, 255})
        EXPECT_EQ(c.Service(code), nullptr) << code;
}

struct THistoryCase {
    const char* name;
    std::vector<std::string> before;
    std::string text;
    std::vector<std::string> after;
};

class History : public ::testing::TestWithParam<THistoryCase> {};

// The text moves to the front and the entries before its old place shift down one. A new text
// pushes every entry down, and the last one drops out. Empty text changes nothing, and matching
// counts case.
TEST_P(History, MostRecentFirst)
{
    auto list = GetParam().before;
    AddToHistory(GetParam().text, list.data(), static_cast<int>(list.size()));
    EXPECT_EQ(list, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, History,
    ::testing::Values(
        THistoryCase{"entry3ToFront", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "d",
                     {"d", "a", "b", "c", "e", "f", "g", "h", "i", "j"}},
        THistoryCase{"newPushesOldestOut", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "n",
                     {"n", "a", "b", "c", "d", "e", "f", "g", "h", "i"}},
        THistoryCase{"emptyChangesNothing", {"a", "b", "c"}, "", {"a", "b", "c"}},
        THistoryCase{"alreadyFirst", {"a", "b", "c"}, "a", {"a", "b", "c"}},
        THistoryCase{"lastToFront", {"a", "b", "c"}, "c", {"c", "a", "b"}},
        THistoryCase{"caseCounts", {"Host", "", ""}, "host", {"host", "Host", ""}},
        THistoryCase{"intoEmptyList", {"", "", ""}, "x", {"x", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TLogonCase {
    const char* name;
    std::string user, password;
    int level;
};

class Logon : public ::testing::TestWithParam<TLogonCase> {};

// Positions 0 and 1 share a name and password, so the lower position's level, 1, must win.
// Position 2 holds the maintenance name and password of the default security settings, and
// maintenance takes precedence over the user entry, giving 99.
TEST_P(Logon, Level)
{
    ScratchDir dir;
    TPcConfig c(dir / "x.cfg", Constants(TestKey));
    c.UserNames[2] = "MUQ";      // a user with the maintenance name and password
    c.UserPasswords[2] = "korvum";
    c.UserNames[1] = "dup";
    c.UserPasswords[1] = "pw";
    c.UserNames[0] = "dup";
    c.UserPasswords[0] = "pw";
    EXPECT_EQ(LogonSecurityLevel(c, DefaultSecuritySettings(), GetParam().user, GetParam().password), GetParam().level);
}

// Names and passwords must match exactly, so a case change or a trailing blank gives 0, and an
// empty name and password give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Logon,
    ::testing::Values(TLogonCase{"lowerPositionWins", "dup", "pw", 1},
                      TLogonCase{"maintenanceOverUser", "MUQ", "korvum", 99},
                      TLogonCase{"wrongPassword", "dup", "PW", 0},
                      TLogonCase{"maintenanceWrongPassword", "MUQ", "korvum ", 0},
                      TLogonCase{"nameCaseCounts", "muq", "korvum", 0},
                      TLogonCase{"empty", "", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Logon, EachDefaultUser)
{
    // With the defaults, each user's level is its position plus one. A known name with another
    // user's password gives 0.
    ScratchDir dir;
    TPcConfig c(dir / "x.cfg", Constants(TestKey));
    const auto security = DefaultSecuritySettings();
    EXPECT_EQ(LogonSecurityLevel(c, security, "installatore", "zum"), 1);
    EXPECT_EQ(LogonSecurityLevel(c, security, "service", "93kd07wq"), 2);
    EXPECT_EQ(LogonSecurityLevel(c, security, "kiv", "mirto:58"), 3);
    EXPECT_EQ(LogonSecurityLevel(c, security, "kiv", "zum"), 0);
}
