// Where the program's files live, and how they are replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ProgramFiles.h"
#include "settings_test_util.h"

using namespace kiv;
using kivtest::ReadBytes;
using kivtest::ScratchDir;
using kivtest::WriteBytes;

// When the program's folder is writable and no installed data folder sits beside it, the file
// resolves next to the program; the user folder passed as the third argument is not created.
TEST(ProgramFiles, BesideAWritableProgram)
{
    ScratchDir program, user;
    EXPECT_EQ(ResolveProgramFile("KivNetController.cfg", program.Path, user / "KivNetController"),
              program / "KivNetController.cfg");
    EXPECT_EQ(user.Count(), 0u);  // nothing made in the user's folder
}

TEST(ProgramFiles, UserFolderWhenTheProgramsIsNotWritable)
{
    ScratchDir program, user;
    const std::string installed = program / "usr-bin";  // not there, so not writable either
    const std::string folder = user / "config/KivNetController";
    EXPECT_EQ(ResolveProgramFile("KivNetController.INI", installed, folder), folder + "/KivNetController.INI");
    // ResolveProgramFile creates the fallback folder, including its intermediate "config" parent,
    // and leaves it with owner-only mode 0700.
    EXPECT_EQ(kivtest::FileMode(folder), 0700u);
    // Root passes permission checks, so a 0555 folder would still count as writable for it and
    // this case could not be shown.
    if (geteuid() != 0) {
        // Taking away write permission from an existing program folder is enough to send the file
        // to the user folder.
        chmod(program.Path.c_str(), 0555);
        EXPECT_EQ(ResolveProgramFile("x.cfg", program.Path, folder), folder + "/x.cfg");
        chmod(program.Path.c_str(), 0700);
    }
}

// An unpacked or installed tree: <root>/usr/bin beside <root>/usr/share/kivnet-controller.
TEST(ProgramFiles, AnInstalledTreeWritesInTheUserFolderAndReadsItsData)
{
    ScratchDir root, user;
    std::filesystem::create_directories(root / "usr/bin");
    // A bare usr/bin with no share folder beside it is still a plain portable folder.
    const std::string bin = root / "usr/bin";
    const std::string folder = user / "KivNetController";
    EXPECT_EQ(InstalledDataFolder(bin), "");  // a plain writable folder: portable
    // Portable and writable, so the file goes beside the program, as in the first test.
    EXPECT_EQ(ResolveProgramFile("KivNetController.cfg", bin, folder), bin + "/KivNetController.cfg");

    std::filesystem::create_directories(root / "usr/share/kivnet-controller");
    // InstalledDataFolder looks for <bin>/../share/kivnet-controller and returns it only once that
    // folder exists; otherwise it returns an empty string.
    EXPECT_EQ(InstalledDataFolder(bin), root / "usr/share/kivnet-controller");
    // A trailing slash on the bin path gives the same answer, so the parent is found after the
    // slash is dropped.
    EXPECT_EQ(InstalledDataFolder(bin + "/"), root / "usr/share/kivnet-controller");
    // Writable, yet installed (root may write anywhere): never beside the program.
    EXPECT_EQ(ResolveProgramFile("KivNetController.cfg", bin, folder), folder + "/KivNetController.cfg");
    // The fallback folder is created with mode 0700 here too.
    EXPECT_EQ(kivtest::FileMode(folder), 0700u);
}

TEST(ProgramFiles, TheBuildFolderIsNoInstalledTree)
{
    // Tests run from build/bin, whose ../share/kivnet-controller does not exist.
    EXPECT_EQ(InstalledDataFolder(), "");
    EXPECT_EQ(InstalledLocaleFolder(), "");
    // With no installed data folder, ProductDataFile joins the name to ProgramFolder, even for a
    // file that does not exist.
    EXPECT_EQ(ProductDataFile("no-such-file.brd"), ProgramFolder() + "/no-such-file.brd");
}

// UserConfigFolder uses XDG_CONFIG_HOME plus "/KivNetController" when that variable holds an
// absolute path; otherwise it uses HOME plus "/.config/KivNetController".
TEST(ProgramFiles, UserConfigFolderFollowsXdg)
{
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    // The value is copied into a string, because a later setenv may invalidate the pointer that
    // getenv returned.
    const std::string saved = oldXdg ? oldXdg : "";
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-here", 1);
    EXPECT_EQ(UserConfigFolder(), "/tmp/xdg-here/KivNetController");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // only an absolute path counts
    // When HOME is unset, the test expects "." in its place.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : ".";
    EXPECT_EQ(UserConfigFolder(), home + "/.config/KivNetController");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserConfigFolder(), home + "/.config/KivNetController");
    // The original value is put back only if there was one; an unset variable stays unset from the
    // unsetenv above.
    if (oldXdg)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(ProgramFiles, NamesComeFromTheProgram)
{
    // ProgramFolder and ProgramBaseName split ProgramPath so that joining them with one slash
    // gives the path again.
    const std::string path = ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(ProgramFolder() + "/" + ProgramBaseName(), path);  // the test program has no extension
}

TEST(ProgramFiles, ReplaceKeepsOrSetsMode)
{
    ScratchDir dir;
    const std::string secret = dir / "secret", plain = dir / "plain";
    WriteBytes(secret, "old");
    chmod(secret.c_str(), 0644);
    // Passing true makes the replaced file 0600 whatever its mode was before; here 0644 becomes
    // 0600.
    ASSERT_TRUE(ReplaceFile(secret, "new", true));
    EXPECT_EQ(ReadBytes(secret), "new");
    EXPECT_EQ(kivtest::FileMode(secret), 0600u);

    WriteBytes(plain, "old");
    chmod(plain.c_str(), 0640);
    // The content is built with an explicit length of 3, so the embedded NUL shows that bytes are
    // written by size and not as a C string.
    ASSERT_TRUE(ReplaceFile(plain, std::string("a\0b", 3), false));
    EXPECT_EQ(ReadBytes(plain), std::string("a\0b", 3));
    // Passing false keeps the existing mode of 0640.
    EXPECT_EQ(kivtest::FileMode(plain), 0640u);
    // Exactly two entries remain, so no temporary file is left beside the replaced ones.
    EXPECT_EQ(dir.Count(), 2u);
}

TEST(ProgramFiles, ReplaceThroughALinkKeepsTheLink)
{
    ScratchDir dir;
    const std::string target = dir / "real.cfg", link = dir / "link.cfg";
    WriteBytes(target, "old");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Replacing through a symbolic link writes the link's target and leaves the link itself in
    // place.
    ASSERT_TRUE(ReplaceFile(link, "new", true));
    struct stat st {};
    // lstat does not follow the link, so S_ISLNK shows that the link was not replaced by a regular
    // file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(target), "new");
}

TEST(ProgramFiles, ReadResults)
{
    ScratchDir dir;
    std::string bytes = "stale";
    // A missing file gives Missing and also empties the output string, which held "stale" before
    // the call.
    EXPECT_EQ(ReadWholeFile(dir / "none", bytes), TFileRead::Missing);
    EXPECT_TRUE(bytes.empty());
    // A directory is not Missing but Failed.
    EXPECT_EQ(ReadWholeFile(dir.Path, bytes), TFileRead::Failed);
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(ReadWholeFile(pipe, bytes), TFileRead::Failed);  // and does not hang
    // 70000 bytes is more than 65536, so this checks that a large file comes back whole.
    WriteBytes(dir / "f", std::string(70000, 'k'));
    EXPECT_EQ(ReadWholeFile(dir / "f", bytes), TFileRead::Read);
    EXPECT_EQ(bytes.size(), 70000u);
}

TEST(ProgramFiles, FailedReplaceLeavesNothingBehind)
{
    ScratchDir dir;
    // A parent folder that does not exist makes the replace fail.
    EXPECT_FALSE(ReplaceFile(dir / "missing/x", "a", false));
    const std::string folder = dir / "folder";
    mkdir(folder.c_str(), 0700);
    EXPECT_FALSE(ReplaceFile(folder, "a", false));  // a folder is not replaced
    // Only "folder" remains, so neither failed replace left a temporary file behind.
    EXPECT_EQ(dir.Count(), 1u);
}
