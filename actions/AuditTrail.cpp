/*
 * Writes audit entries to a per-user log file, either directly through AppendAuditEntry or through
 * TAuditTrail. TAuditTrail's detached thread takes entries from a bounded queue that it shares
 * with the caller under one mutex and condition variable. Append pushes an entry and wakes the
 * thread, which pops it and writes it with the lock released. Busy marks that write, so Flush
 * waits for both an empty queue and an idle writer. Failures pass through TState::Fail, which
 * keeps only the first of a run for TakeFailure. The destructor flushes for a bounded time and
 * then sets Stop, and the thread returns once the queue is empty.
 */
#include "AuditTrail.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "ProgramFiles.h"

namespace kiv {

namespace {

std::string HomeFolder()
{
    // HOME wins when it is set and not empty, then the password database. "." is the last resort
    // and makes the log path relative to the working folder.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return ".";
}

std::string Field(const std::string& text)
{
    // An empty field is written as "-". Tab and newline are among the bytes blanked below, which
    // keeps columns and entries apart.
    if (text.empty())
        return "-";
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return out;
}

std::string TimeText(std::chrono::system_clock::time_point t)
{
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    // localtime_r fills this local tm rather than a shared static buffer, so calls from the
    // trail's thread and from other callers do not clash.
    localtime_r(&s, &local);
    char buf[64];
    // %z adds the numeric UTC offset, for example "+0100".
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &local);
    return buf;
}

// Creates every missing folder of path, owner-only.
bool MakeFolders(const std::string& folder, std::string& reason)
{
    if (folder.empty())
        return true;
    // Calls mkdir on every prefix that ends just before a '/' and on the whole path. For "/a/b" it
    // tries "/a" and then "/a/b". Starting at 1 skips the empty prefix of an absolute path. EEXIST
    // counts as success, so folders that already exist keep their mode.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // A bare file name, or one directly under "/", gives an empty folder, which MakeFolders takes
    // as nothing to create.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string DefaultAuditPath()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME is ignored.
    const std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : HomeFolder() + "/.local/share";
    return base + "/" + ConfigSubfolder + "/audit.log";
}

std::string FormatAuditEntry(const TAuditEntry& e)
{
    std::string out = TimeText(e.Time) + "\t" + Field(e.User) + "\t" + Field(e.Controller) + "\t" + Field(e.Action) +
                      "\t" + Field(e.Result) + "\n";
    // Details past the cap are counted, not written. For example, 2005 details give 2000 lines
    // plus "(5 more lines)".
    const size_t shown = std::min(e.Details.size(), MaxAuditDetails);
    for (size_t i = 0; i < shown; ++i)
        out += "\t" + Field(e.Details[i]) + "\n";
    if (shown < e.Details.size())
        out += "\t(" + std::to_string(e.Details.size() - shown) + " more lines)\n";
    return out;
}

bool AppendAuditEntry(const std::string& path, const TAuditEntry& entry, std::string& reason)
{
    // The folders are made first because O_CREAT creates only the file itself.
    if (!MakeFolders(FolderOf(path), reason))
        return false;
    // O_NONBLOCK: a pipe put in the file's place must not hold the writer.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    // Every check runs on the opened descriptor, so it tests the same file that will be written.
    // The mode is changed only when some group or other bit is set.
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok)
        reason = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        ok = false, reason = "not a regular file";
    else if (st.st_uid != geteuid())
        ok = false, reason = "the file belongs to another user";
    else if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)
        ok = false, reason = std::strerror(errno);
    if (ok) {
        // One write per entry, so entries of two programs do not interleave.
        const std::string bytes = FormatAuditEntry(entry);
        size_t done = 0;
        // A short write resumes where it stopped and EINTR retries. A count of zero is treated as
        // failure so the loop cannot spin.
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                reason = n < 0 ? std::strerror(errno) : "nothing written";
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    // close is checked as well, since a write error can first appear there. Its error becomes the
    // reason only when nothing failed before.
    if (close(fd) != 0 && ok) {
        ok = false;
        reason = std::strerror(errno);
    }
    return ok;
}

struct TAuditTrail::TState {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TAuditEntry> Queue;
    // At least 1, as the constructor sets it.
    size_t Capacity;
    bool Busy = false;
    bool Stop = false;
    bool Failing = false;  // the last attempt failed and that was recorded
    // Holds the first failure of a run until TakeFailure takes it. Fail fills it only when Failing
    // changes from false to true, and a successful write clears Failing so the next failure is
    // reported again.
    std::optional<TAuditFailure> Unreported;

    void Fail(const std::string& path, const std::string& reason)
    {
        if (!Failing)
            Unreported = TAuditFailure{path, reason};
        Failing = true;
    }
};

TAuditTrail::TAuditTrail(std::string path, size_t capacity, TAuditWriter writer) : FilePath(std::move(path)), State(std::make_shared<TState>())
{
    State->Capacity = capacity ? capacity : 1;
    // The thread owns the state with us, so it may outlive the trail while a
    // write hangs (a lost network folder) without touching freed memory.
    std::thread([state = State, path = FilePath, writer = std::move(writer)] {
        std::unique_lock lock(state->Lock);
        for (;;) {
            // The predicate guards against spurious wakeups. After Stop the thread still writes
            // the remaining entries, and it returns only on an empty queue.
            state->Changed.wait(lock, [&] { return !state->Queue.empty() || state->Stop; });
            if (state->Queue.empty())
                return;
            TAuditEntry entry = std::move(state->Queue.front());
            state->Queue.pop_front();
            // Busy covers the time the lock is released. Without it, Flush would see an empty
            // queue as done while the last entry is still being written.
            state->Busy = true;
            lock.unlock();
            std::string reason;
            // The writer runs unlocked, so Append, Flush and TakeFailure do not wait on a slow or
            // hanging write.
            const bool ok = writer(path, entry, reason);
            lock.lock();
            state->Busy = false;
            if (ok)
                state->Failing = false;
            else
                state->Fail(path, reason);
            // Wakes Flush, which waits on the same condition variable for an empty queue and an
            // idle writer.
            state->Changed.notify_all();
        }
    }).detach();
}

TAuditTrail::~TAuditTrail()
{
    // A hanging writer delays destruction by at most FlushOnCloseMs. Entries still queued after
    // that are written by the thread before it sees Stop on an empty queue.
    Flush(FlushOnCloseMs);
    std::lock_guard lock(State->Lock);
    State->Stop = true;
    State->Changed.notify_all();
}

bool TAuditTrail::Append(TAuditEntry entry)
{
    std::lock_guard lock(State->Lock);
    // When the queue is full, the new entry is the one dropped, and queued entries stay.
    if (State->Queue.size() >= State->Capacity) {
        State->Fail(FilePath, "too many entries waiting to be written");
        return false;
    }
    State->Queue.push_back(std::move(entry));
    State->Changed.notify_all();
    return true;
}

bool TAuditTrail::Flush(int timeoutMs)
{
    std::unique_lock lock(State->Lock);
    // Returns false on timeout while entries are still queued or a write is in progress.
    return State->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return State->Queue.empty() && !State->Busy; });
}

std::optional<TAuditFailure> TAuditTrail::TakeFailure()
{
    std::lock_guard lock(State->Lock);
    // The reset is needed because a moved-from optional stays engaged. Afterwards a second call
    // returns nothing until a new run of failures.
    std::optional<TAuditFailure> f = std::move(State->Unreported);
    State->Unreported.reset();
    return f;
}

}  // namespace kiv
