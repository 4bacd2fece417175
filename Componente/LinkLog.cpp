/*
 * Keeps a levelled diagnostic log in memory and writes it out when logging stops. All state lives
 * in one mutex-guarded LogState. StartLog first writes out any running log, then sets the level
 * and file name and creates an empty line list. An entry is kept only while that list exists and
 * its level is at most the set level. StopLog writes every kept line to the file, each ending in
 * CRLF, and drops the list. Each entry becomes one or more lines, split at carriage returns: a
 * timestamped header on the first and an indent on the rest.
 */
#include "LinkLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

namespace kiv {

namespace {

struct LogState {
    std::mutex Guard;
    std::unique_ptr<std::vector<std::string>> Lines;  // none while off
    int Level = 0;
    std::string FileName;
};

LogState& State()
{
    // Built on first use, so every log call finds it ready.
    static LogState state;
    return state;
}

// Local date and time with milliseconds; localtime_r leaves shared settings alone.
std::string TimeText()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    // The milliseconds within the current second, 0 to 999.
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    char text[64];
    // The date and time in the locale's form, followed by the milliseconds as three digits; 42 ms
    // appends " 042".
    size_t n = std::strftime(text, sizeof text, "%x %X", &local);
    std::snprintf(text + n, sizeof text - n, " %03d", ms);
    return text;
}

void WriteLocked(LogState& s, int level, std::string_view text)
{
    if (!s.Lines || level > s.Level)
        return;
    // The header is "<time>\t[<level>]\t".
    std::string header = TimeText() + "\t[" + std::to_string(level) + "]\t";
    for (auto& line : EntryLines(header, text))
        s.Lines->push_back(std::move(line));
}

}  // namespace

std::vector<std::string> EntryLines(const std::string& header, std::string_view text)
{
    std::vector<std::string> lines;
    // Continuation lines get as many spaces as the header has characters less two, then two tabs.
    // For example, a 30-character header gives 28 spaces and "\t\t".
    const std::string follow = std::string(header.size() >= 2 ? header.size() - 2 : 0, ' ') + "\t\t";
    const std::string* head = &header;
    size_t cr;
    // Each CR ends a line, so "a\rb" gives header+"a" and then follow+"b". A trailing CR leaves a
    // last line holding only the indent.
    while ((cr = text.find('\r')) != std::string_view::npos) {
        lines.push_back(*head + std::string(text.substr(0, cr)));
        text.remove_prefix(cr + 1);
        head = &follow;
    }
    lines.push_back(*head + std::string(text));
    return lines;
}

std::string DumpText(std::string_view title, const uint8_t* bytes, int count)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text(title);
    text.reserve(title.size() + 1 + static_cast<size_t>(count) * 3 + count / 8 + 1);
    for (int i = 0; i < count; ++i) {
        // A CR before every eighth byte starts a new log line, so the bytes begin on the line
        // after the title. Ten bytes give the title, a line of 8 bytes and a line of 2.
        if (i % 8 == 0)
            text += '\r';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 15];
        text += ' ';
    }
    // With no bytes the title is still followed by a CR, which adds an empty continuation line.
    if (count == 0)
        text += '\r';
    return text;
}

bool LogWants(int level)
{
    LogState& s = State();
    std::lock_guard lock(s.Guard);
    return s.Lines && level <= s.Level;
}

void LogWrite(int level, std::string_view text)
{
    LogState& s = State();
    std::lock_guard lock(s.Guard);
    WriteLocked(s, level, text);
}

void LogDump(int level, std::string_view title, const uint8_t* bytes, int count)
{
    // Checking first means no hex text is built for an entry that would not be kept. The lock is
    // taken twice, so if the log stops in between, LogWrite drops the entry.
    if (!LogWants(level))
        return;
    LogWrite(level, DumpText(title, bytes, count));
}

static void StopLocked(LogState& s)
{
    // The stop entry is added before the level is cleared, and it is kept only when the level is 5
    // or higher.
    WriteLocked(s, 5, "Stop LOG");
    s.Level = -1;
    if (!s.Lines)
        return;
    // A file that cannot be written loses the log without a report.
    if (std::FILE* f = std::fopen(s.FileName.c_str(), "wb")) {
        for (const auto& line : *s.Lines) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fwrite("\r\n", 1, 2, f);
        }
        std::fclose(f);
    }
    s.Lines.reset();
}

void StopLog()
{
    LogState& s = State();
    std::lock_guard lock(s.Guard);
    StopLocked(s);
}

void StartLog(const char* path, int level)
{
    LogState& s = State();
    std::lock_guard lock(s.Guard);
    // Starting again writes out and ends any log already running, under the same lock.
    StopLocked(s);
    s.Level = level;
    s.FileName = path ? path : "";
    s.Lines = std::make_unique<std::vector<std::string>>();
}

}  // namespace kiv
