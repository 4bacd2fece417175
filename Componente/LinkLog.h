// The link library's diagnostic log: levelled entries kept in memory while it
// runs, written to a CRLF text file when it stops.
// Levels: 1 connection, 5 calls and errors, 10 progress, 15 dumps, 20 timing.
#ifndef KIV_LINKLOG_H
#define KIV_LINKLOG_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// True when an entry of this level would be kept; lets hot paths skip
// building texts while the log is off.
bool LogWants(int level);
void LogWrite(int level, std::string_view text);
void LogDump(int level, std::string_view title, const uint8_t* bytes, int count);
void StartLog(const char* path, int level);
void StopLog();

// The entry text of a dump: title, then 8 bytes a line.
std::string DumpText(std::string_view title, const uint8_t* bytes, int count);
// The lines one entry becomes under a given header.
std::vector<std::string> EntryLines(const std::string& header, std::string_view text);

}  // namespace kiv

#endif
