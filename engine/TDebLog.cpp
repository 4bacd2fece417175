/*
 * Appends timestamped lines to one file, opening and closing it on each Write under a mutex, so
 * concurrent writers never interleave. Configure sets the file name and switch under the same
 * mutex. The single instance writes "CLOSE LOG" when it is destroyed.
 */
#include "TDebLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kiv {

TDebLog& TDebLog::Instance()
{
    static TDebLog log;
    return log;
}

TDebLog::~TDebLog() { Write("CLOSE LOG"); }

void TDebLog::Configure(const std::string& fileName, bool enabled)
{
    std::lock_guard lock(Guard);
    FileName = fileName;
    Enabled = enabled;
}

void TDebLog::Write(std::string_view text)
{
    std::lock_guard lock(Guard);
    if (FileName.empty() || !Enabled)
        return;
    std::FILE* f = std::fopen(FileName.c_str(), "a");
    // A file that cannot be opened drops the line silently.
    if (!f)
        return;
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    char timeText[32];
    std::strftime(timeText, sizeof timeText, "%X", &local);
    // Milliseconds within the current second, for example 12345 ms since epoch gives 345; printed
    // unpadded, so 5 ms appears as ".5".
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::fprintf(f, "%s %d:%d:%d.%d \t%.*s\n", timeText, local.tm_hour, local.tm_min, local.tm_sec, ms,
                 static_cast<int>(text.size()), text.data());
    std::fclose(f);
}

}  // namespace kiv
