// One scale for the time bounds of the tests, from the environment.
#ifndef KIV_TEST_TIME_SCALE_H
#define KIV_TEST_TIME_SCALE_H

#include <cstdint>
#include <cstdlib>

namespace kivtest {

// Room for slow builds: KIV_TIME_SCALE (tools/sanitize.sh sets it) stretches
// the time bounds that are not what a test checks. Never below 1.
inline double TimeScale()
{
    static const double scale = [] {
        const char* text = std::getenv("KIV_TIME_SCALE");
        const double value = text ? std::strtod(text, nullptr) : 1.0;
        return value > 1.0 ? value : 1.0;
    }();
    return scale;
}

// A bound of ms milliseconds with that room.
inline int64_t Slack(int64_t ms) { return static_cast<int64_t>(static_cast<double>(ms) * TimeScale()); }

}  // namespace kivtest

#endif
