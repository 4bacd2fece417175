/*
 * Covers the audit trail: how one entry is laid out as tab-separated text, where the log goes by
 * default, how the file and its folders are created and guarded, and how the background writer
 * queues, drops and reports failures. Format tests run in a fixture that pins TZ to UTC, so the
 * printed offset is fixed, and file tests work inside a temporary folder that is removed
 * afterwards. The background tests pass their own write function to TAuditTrail, so they can make
 * writes fail or hang and check that Append never blocks and that TakeFailure reports each run of
 * failures once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "AuditTrail.h"

using namespace kiv;
namespace fs = std::filesystem;

namespace {

// Makes a fresh folder under /tmp with mkdtemp, which replaces the X characters in the buffer with
// a unique suffix. The destructor removes the folder and everything created inside it.
struct TempFolder {
    TempFolder()
    {
        char name[] = "/tmp/kiv-audit-XXXXXX";
        // mkdtemp writes into name and returns it, so Path copies the text before the buffer ends
        // with the constructor.
        Path = mkdtemp(name);
    }
    ~TempFolder() { fs::remove_all(Path); }
    std::string Path;
};

// Reads the whole file as raw bytes into one string, so tabs and line breaks come back exactly as
// written.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat looks at a link itself rather than its target. The 07777 mask drops the file type bits, so
// the result compares directly with 0600 or 0700.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Fixes the time, user and controller, so only action and result vary and the formatted line can
// be predicted exactly.
TAuditEntry Entry(const std::string& action, const std::string& result)
{
    TAuditEntry e;
    e.Time = std::chrono::system_clock::from_time_t(1714744931);  // 2024-05-03 14:02:11 UTC
    e.User = "installatore";
    e.Controller = "03.000.000.001.001";
    e.Action = action;
    e.Result = result;
    return e;
}

// Sets TZ to UTC for each test and afterwards restores the previous value, or removes TZ if it was
// unset, so "+0000" in formatted times does not depend on the machine.
class UtcZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ"))
            Saved = tz, HadTz = true;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library reread TZ; without it the new zone might not reach local time
        // conversion.
        tzset();
    }
    void TearDown() override
    {
        if (HadTz)
            setenv("TZ", Saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string Saved;
    bool HadTz = false;
};

}  // namespace

using AuditFormat = UtcZone;

// An entry is one line of time, user, controller, action and result joined by tabs, followed by
// one tab-indented line per detail.
TEST_F(AuditFormat, OneLinePerEntryDetailsIndentedNothingForged)
{
    struct Case {
        const char* name;
        TAuditEntry entry;
        std::string text;
    };
    TAuditEntry config = Entry(AuditWriteConfig, AuditOk);
    config.Details = {"Dispositivo aggiunto: Door - 01.000.000.000.001", "  nome: \"A\" -> \"B\""};
    TAuditEntry forged = Entry(AuditSetClock, AuditFailed);
    // The user text holds a line break and tabs; the expected line shows both turned into spaces,
    // so the field can neither begin a line that looks like a new entry nor add columns.
    forged.User = "eve\n2024-01-01 00:00:00 +0000\tadmin";
    // An empty field is printed as "-", keeping the column count fixed.
    forged.Controller = "";
    TAuditEntry many = Entry(AuditWriteConfig, AuditOk);
    // Three details beyond MaxAuditDetails; the text ends with a line counting the three that are
    // left out.
    many.Details.assign(MaxAuditDetails + 3, "x");
    const Case cases[] = {
        {"configuration with its change list", config,
         "2024-05-03 14:02:11 +0000\tinstallatore\t03.000.000.001.001\twrite-config\tok\n"
         "\tDispositivo aggiunto: Door - 01.000.000.000.001\n"
         "\t  nome: \"A\" -> \"B\"\n"},
        {"a line break in a field cannot start an entry; an empty field shows -", forged,
         "2024-05-03 14:02:11 +0000\teve 2024-01-01 00:00:00 +0000 admin\t-\tset-clock\tfailed\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatAuditEntry(c.entry), c.text) << c.name;
    const std::string text = FormatAuditEntry(many);
    EXPECT_NE(text.find("\t(3 more lines)\n"), std::string::npos);
}

// An XDG_DATA_HOME that is not absolute is ignored, as is an unset one, and HOME/.local/share is
// used instead. The variable is restored at the end only if it was set before.
TEST(AuditPath, UserDataFolder)
{
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string saved = oldXdg ? oldXdg : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("XDG_DATA_HOME", "/data/here", 1);
    EXPECT_EQ(DefaultAuditPath(), "/data/here/KivNetController/audit.log");
    setenv("XDG_DATA_HOME", "relative", 1);  // only an absolute path counts
    EXPECT_EQ(DefaultAuditPath(), home + "/.local/share/KivNetController/audit.log");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DefaultAuditPath(), home + "/.local/share/KivNetController/audit.log");
    if (oldXdg)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(AuditFile, CreatedOwnerOnlyAndAppended)
{
    TempFolder dir;
    // Neither folder above the file exists yet, so the first append must create both, the inner
    // one with mode 0700.
    const std::string path = dir.Path + "/data/KivNetController/audit.log";
    std::string reason;
    ASSERT_TRUE(AppendAuditEntry(path, Entry(AuditAcquire, AuditOk), reason)) << reason;
    ASSERT_TRUE(AppendAuditEntry(path, Entry(AuditFirmware, AuditFailed), reason)) << reason;
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(dir.Path + "/data/KivNetController"), 0700u);
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("\tacquire\tok\n"), std::string::npos);
    // The firmware entry comes after the acquire entry, so a second append adds to the end rather
    // than replacing the file.
    EXPECT_LT(text.find("\tacquire\t"), text.find("\tfirmware\tfailed\n"));

    // A file others could read is made owner-only before anything is added.
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(AppendAuditEntry(path, Entry(AuditSetIo, AuditOk), reason));
    EXPECT_EQ(ModeOf(path), 0600u);
}

// Each case puts something other than a regular file at the log path: a symbolic link, a FIFO, a
// folder. Every append must fail with a non-empty reason, and the link's target must keep its
// text.
TEST(AuditFile, RefusesWhatIsNotItsOwnRegularFile)
{
    TempFolder dir;
    const std::string target = dir.Path + "/elsewhere.txt";
    std::ofstream(target) << "keep\n";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a link to another file", [&](const std::string& p) { symlink(target.c_str(), p.c_str()); }},
        {"a pipe (must not hang)", [](const std::string& p) { mkfifo(p.c_str(), 0600); }},
        {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }},
    };
    // n gives each case a file name of its own, so the cases cannot interfere.
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.Path + "/audit" + std::to_string(n++) + ".log";
        c.make(path);
        std::string reason;
        EXPECT_FALSE(AppendAuditEntry(path, Entry(AuditSetClock, AuditOk), reason)) << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;
    }
    EXPECT_EQ(ReadAll(target), "keep\n");
}

// Flush waits up to the given milliseconds for the queue to empty. Leaving the inner block
// destroys the trail before the file is read.
TEST(AuditTrail, WritesInTheBackground)
{
    TempFolder dir;
    const std::string path = dir.Path + "/audit.log";
    {
        TAuditTrail trail(path);
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(trail.Append(Entry(AuditClearHistory, std::to_string(i))));
        EXPECT_TRUE(trail.Flush(5000));
        EXPECT_FALSE(trail.TakeFailure());
    }
    const std::string text = ReadAll(path);
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(text.find("\tclear-history\t" + std::to_string(i) + "\n"), std::string::npos);
}

TEST(AuditTrail, AFailureIsReportedOnceUntilAWriteSucceeds)
{
    std::atomic<bool> fail{true};
    // The arguments are the path reported in failures, a queue size of 8, and a write function
    // used instead of writing the file; this one always sets a reason and succeeds only while fail
    // is false.
    TAuditTrail trail("/x/audit.log", 8, [&](const std::string&, const TAuditEntry&, std::string& reason) {
        reason = "disk full";
        return !fail.load();
    });
    trail.Append(Entry(AuditSetClock, AuditOk));
    trail.Append(Entry(AuditSetClock, AuditOk));
    ASSERT_TRUE(trail.Flush(5000));
    // Two writes failed before this call, yet a single report comes out, and taking it clears it.
    const auto first = trail.TakeFailure();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Path, "/x/audit.log");
    EXPECT_EQ(first->Reason, "disk full");
    EXPECT_FALSE(trail.TakeFailure());
    trail.Append(Entry(AuditSetClock, AuditOk));
    ASSERT_TRUE(trail.Flush(5000));
    EXPECT_FALSE(trail.TakeFailure()) << "the same streak of failures is told once";

    // One successful write ends the run of failures, so the next failure is reported again.
    fail = false;
    trail.Append(Entry(AuditSetClock, AuditOk));
    ASSERT_TRUE(trail.Flush(5000));
    fail = true;
    trail.Append(Entry(AuditSetClock, AuditOk));
    ASSERT_TRUE(trail.Flush(5000));
    EXPECT_TRUE(trail.TakeFailure()) << "a new failure after a success is told again";
}

// The write function blocks until release is set, so the queue of four fills up while Append must
// still return at once, true for a queued entry and false for a dropped one.
TEST(AuditTrail, AHangingFileNeverHoldsTheCaller)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> written{0};
    {
        TAuditTrail trail("/x/audit.log", 4, [&](const std::string&, const TAuditEntry&, std::string&) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
            ++written;
            return true;
        });
        const auto start = std::chrono::steady_clock::now();
        int queued = 0;
        for (int i = 0; i < 20; ++i)
            queued += trail.Append(Entry(AuditWriteConfig, AuditOk));
        const auto took = std::chrono::steady_clock::now() - start;
        // Twenty appends must finish in under half a second even though no write can complete.
        EXPECT_LT(took, std::chrono::milliseconds(500));
        // One entry is with the hanging writer, four wait; the rest were dropped.
        EXPECT_GE(queued, 4);
        // Five if the writer thread had already taken the first entry off the queue before the
        // queue filled, four if not.
        EXPECT_LE(queued, 5);
        // A short Flush times out because the writer is still blocked, and the dropped entries
        // have been turned into a failure whose reason mentions too many entries.
        EXPECT_FALSE(trail.Flush(50));
        const auto failure = trail.TakeFailure();
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->Reason.find("too many"), std::string::npos);
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
        EXPECT_TRUE(trail.Flush(5000));
        // Once released, every queued entry is written and no dropped one is, so the count of
        // writes equals queued.
        EXPECT_EQ(written.load(), queued);
    }
}
