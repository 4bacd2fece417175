// The audit trail: one entry per write to a controller, appended to a file of
// the user's own (mode 0600) in the user's data folder. The program's windows
// and kivnet-cli append to the same file.
//
// Appending never holds up the action: entries go into a bounded queue that a
// thread of the trail writes out. A failure (the file cannot be written, the
// queue is full) is handed to the caller once through TakeFailure; the next
// failure is reported again only after an entry was written.
#ifndef KIV_AUDITTRAIL_H
#define KIV_AUDITTRAIL_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TextMark.h"

namespace kiv {

// What was done, as the file names it.
inline constexpr const char* AuditWriteConfig = "write-config";
inline constexpr const char* AuditSetClock = "set-clock";
inline constexpr const char* AuditSetIo = "set-io";
inline constexpr const char* AuditClearHistory = "clear-history";
inline constexpr const char* AuditFirmware = "firmware";
inline constexpr const char* AuditAcquire = "acquire";

inline constexpr const char* AuditOk = "ok";
inline constexpr const char* AuditFailed = "failed";

// The message a window shows for a failure; %1 is the file, %2 the reason.
inline constexpr const char* MsgAuditFailed = N_("Impossibile scrivere il registro delle operazioni %1: %2");

struct TAuditEntry {
    std::chrono::system_clock::time_point Time = std::chrono::system_clock::now();
    std::string User;        // the logged-on user
    std::string Controller;  // the controller's serial number text
    std::string Action;      // one of the Audit... names above
    std::string Result;      // AuditOk, AuditFailed, or a short word of the caller's
    std::vector<std::string> Details;  // for configurations: the change list
};

struct TAuditFailure {
    std::string Path;
    std::string Reason;
};

// $XDG_DATA_HOME/KivNetController/audit.log when XDG_DATA_HOME is an absolute
// path, otherwise $HOME/.local/share/KivNetController/audit.log.
std::string DefaultAuditPath();

// The bytes of one entry: a line of tab-separated fields (local time with its
// offset, user, controller, action, result), then one line per detail that
// begins with a tab. Control characters in fields become blanks, so an entry
// cannot forge another. Details beyond MaxAuditDetails are summed up in one line.
constexpr size_t MaxAuditDetails = 2000;
std::string FormatAuditEntry(const TAuditEntry& entry);

// Appends one entry to path now (creating the folder 0700 and the file 0600).
// The file must be a regular file of this user; one that others may read is
// made owner-only. False and reason on failure.
bool AppendAuditEntry(const std::string& path, const TAuditEntry& entry, std::string& reason);

// Writes one entry; the trail's thread calls it (AppendAuditEntry unless a
// test gives another).
using TAuditWriter = std::function<bool(const std::string& path, const TAuditEntry& entry, std::string& reason)>;

class TAuditTrail {
public:
    static constexpr size_t DefaultCapacity = 64;

    explicit TAuditTrail(std::string path = DefaultAuditPath(), size_t capacity = DefaultCapacity,
                         TAuditWriter writer = AppendAuditEntry);
    // Waits for the queue to be written, at most FlushOnCloseMs.
    ~TAuditTrail();
    TAuditTrail(const TAuditTrail&) = delete;
    TAuditTrail& operator=(const TAuditTrail&) = delete;

    static constexpr int FlushOnCloseMs = 2000;

    // Queues the entry and returns at once; false when the queue was full
    // (the entry is dropped and the failure reported).
    bool Append(TAuditEntry entry);
    // Waits until every queued entry was handled, at most timeoutMs.
    bool Flush(int timeoutMs);
    // A failure not yet reported, once.
    std::optional<TAuditFailure> TakeFailure();
    const std::string& Path() const { return FilePath; }

private:
    struct TState;
    std::string FilePath;
    std::shared_ptr<TState> State;
};

}  // namespace kiv

#endif
