// What the end-to-end figures measure: CPU time of the process and of one
// thread, resident memory, percentiles.
#ifndef KIV_BENCH_MEASURE_H
#define KIV_BENCH_MEASURE_H

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace kivbench {

using Clock = std::chrono::steady_clock;

// Converts a steady-clock duration to milliseconds as a double, keeping the fraction: 1500 µs
// gives 1.5.
inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double ThreadCpuSeconds(clockid_t id)
{
    timespec t{};
    // Reads whichever clock id the caller passes; seconds and nanoseconds are joined into one
    // value, so 2 s and 500000000 ns give 2.5.
    clock_gettime(id, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User and system time are summed, the seconds apart from the microseconds, so the process's
    // CPU time counts every thread.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double ResidentMb()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    // Gives 0 when no VmRSS line is read.
    return 0;
}

inline double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

}  // namespace kivbench

#endif
