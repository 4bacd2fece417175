// Small helpers the engine shares with the windows.
#ifndef KIV_UT_H
#define KIV_UT_H

#include <cstdint>

namespace kiv {

// a - b modulo 2^32: the interval between two tick counts across a wrap.
inline uint32_t TickDiff(uint32_t a, uint32_t b) { return a - b; }

}  // namespace kiv

#endif
