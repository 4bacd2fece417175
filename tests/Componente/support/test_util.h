// Small helpers that many link tests share.
#ifndef KIV_TEST_UTIL_H
#define KIV_TEST_UTIL_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "kci.h"
#include "time_scale.h"

namespace kivtest {

using Clock = std::chrono::steady_clock;

inline int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A message as the codecs take it.
inline SLinkMsg Msg(uint8_t flags, uint8_t prot, uint8_t cmd, const std::vector<uint8_t>& data = {})
{
    SLinkMsg m{};
    m.Flags = flags;
    m.Prot = prot;
    m.Cmd = cmd;
    m.Len = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), m.Data);
    return m;
}

}  // namespace kivtest

#endif
