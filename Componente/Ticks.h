// 32-bit millisecond tick counter. It wraps after about 49.7 days like the
// controller-side counters do; intervals are taken as unsigned differences so
// the wrap does no harm.
#ifndef KIV_TICKS_H
#define KIV_TICKS_H

#include <cstdint>

namespace kiv {

uint32_t TickCount();

// Interval from start to now, correct across one wrap of the counter.
inline uint32_t TicksBetween(uint32_t now, uint32_t start) { return now - start; }

// A timer started by storing the tick; expired once the interval reaches the limit.
class TTickTimer {
public:
    TTickTimer() : Start(TickCount()) {}
    void Restart() { Start = TickCount(); }
    uint32_t Elapsed() const { return TicksBetween(TickCount(), Start); }
    bool Expired(uint32_t limitMs) const { return Elapsed() >= limitMs; }
    uint32_t Started() const { return Start; }

private:
    uint32_t Start;
};

void SleepMs(uint32_t ms);

}  // namespace kiv

#endif
