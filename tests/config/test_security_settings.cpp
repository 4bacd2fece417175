// The maintenance user and the PC configuration's key constants as
// settings, and the salted password hash the logon checks.
#include <gtest/gtest.h>

#include <string>

#include "SecuritySettings.h"
#include "TPcConfig.h"
#include "settings_test_util.h"

using namespace kiv;

TEST(SecuritySettings, DefaultsKeepTheBuiltInIdentity)
{
    // The defaults give the built-in maintenance user and store its password only as a hash, never
    // as plain text.
    const auto s = DefaultSecuritySettings();
    EXPECT_EQ(s.MaintenanceUser, "MUQ");
    EXPECT_EQ(s.MaintenancePasswordHash.find("korvum"), std::string::npos);
    EXPECT_TRUE(VerifyMaintenanceLogon(s, "MUQ", "korvum"));
    // The password check is case sensitive, an empty password fails, and a different user name
    // fails even with the right password.
    EXPECT_FALSE(VerifyMaintenanceLogon(s, "MUQ", "Korvum"));
    EXPECT_FALSE(VerifyMaintenanceLogon(s, "MUQ", ""));
    EXPECT_FALSE(VerifyMaintenanceLogon(s, "installatore", "korvum"));
}

TEST(SecuritySettings, FreshHashesAreSaltedAndVerify)
{
    const std::string a = MakePasswordHash("s3cret pass");
    const std::string b = MakePasswordHash("s3cret pass");
    ASSERT_FALSE(a.empty());
    // Two hashes of the same password differ because each gets a fresh salt, yet both verify.
    EXPECT_NE(a, b);
    EXPECT_TRUE(VerifyPasswordHash(a, "s3cret pass"));
    EXPECT_TRUE(VerifyPasswordHash(b, "s3cret pass"));
    EXPECT_FALSE(VerifyPasswordHash(a, "s3cret pas"));
    // The password is given with an explicit length of 13, so a trailing NUL plus an extra byte is
    // a different password: the comparison uses the full length and not a C string.
    EXPECT_FALSE(VerifyPasswordHash(a, std::string("s3cret pass\0x", 13)));
    // An empty hash, a bare word and hash prefixes with no salt or digest never verify.
    for (const char* bad : {"", "korvum", "*", "$6$", "$6$salt"})
        EXPECT_FALSE(VerifyPasswordHash(bad, "korvum")) << bad;
}

TEST(SecuritySettings, FileOverridesWhatItGives)
{
    const std::string hash = MakePasswordHash("nuova");
    // Blank-padded keys, CRLF line ends and a leading comment are all accepted; keys the file
    // omits keep their defaults.
    const auto s = ParseSecuritySettings("; site settings\r\n[maintenance]\r\nUser = Tecnico\r\nPasswordHash=" + hash +
                                         "\r\n[PcConfig]\r\nKeyFill=3c\r\nKeyTag=ABCD\r\nKeyMark=0102zz\r\n"
                                         "KeyName9=altrachia\r\nKeySalt=00112233445566778899\r\n");
    EXPECT_TRUE(VerifyMaintenanceLogon(s, "Tecnico", "nuova"));
    EXPECT_FALSE(VerifyMaintenanceLogon(s, "MUQ", "korvum"));
    const auto d = DefaultCipherConstants();
    // KeyFill is read as hex: "3c" gives 0x3C.
    EXPECT_EQ(s.Cipher.Fill, 0x3C);
    EXPECT_EQ(s.Cipher.Tag, (std::array<uint8_t, 4>{'A', 'B', 'C', 'D'}));
    EXPECT_EQ(s.Cipher.Mark, d.Mark);  // malformed: default kept
    EXPECT_EQ(s.Cipher.Name3, d.Name3);
    EXPECT_EQ(s.Cipher.Name9, "altrachia");
    // KeySalt is read as hex byte pairs, so byte 9 is "99", which gives 0x99.
    EXPECT_EQ(s.Cipher.Salt[9], 0x99);
}

TEST(SecuritySettings, OtherConstantsCannotReadTheFile)
{
    kivtest::ScratchDir dir;
    const std::string path = dir / "kiv.cfg";
    TPcConfig first(path, DefaultCipherConstants());
    first.UserNames[0] = "anna";
    ASSERT_TRUE(first.SaveConfig());

    auto other = DefaultCipherConstants();
    other.Name9 = "differente";
    TPcConfig second(path, other);
    // A file saved with one set of cipher constants is Unreadable with a different Name9, and the
    // configuration keeps its default user names.
    EXPECT_EQ(second.LoadResult(), TPcConfigLoad::Unreadable);
    EXPECT_EQ(second.UserNames[0], "installatore");

    // Empty settings text yields the default cipher constants, which read the file written by the
    // first configuration.
    TPcConfig same(path, ParseSecuritySettings("").Cipher);
    EXPECT_EQ(same.UserNames[0], "anna");
}

TEST(SecuritySettings, MissingFileGivesDefaults)
{
    kivtest::ScratchDir dir;
    // A settings file that does not exist yields the defaults, including the default hash.
    const auto s = LoadSecuritySettings(dir / "none.ini");
    EXPECT_EQ(s.MaintenanceUser, "MUQ");
    EXPECT_EQ(s.MaintenancePasswordHash, DefaultSecuritySettings().MaintenancePasswordHash);
}
