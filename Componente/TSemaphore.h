// Counting semaphore with a timed wait.
#ifndef KIV_TSEMAPHORE_H
#define KIV_TSEMAPHORE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kiv {

class TSemaphore {
public:
    enum WaitResult { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };
    static constexpr uint32_t Infinite = 0xFFFFFFFFu;

    TSemaphore(int initial, int maximum);
    virtual ~TSemaphore() = default;
    TSemaphore(const TSemaphore&) = delete;
    TSemaphore& operator=(const TSemaphore&) = delete;

    virtual void Acquire() { WaitFor(Infinite); }
    virtual void Release();  // adds one count, up to the maximum
    WaitResult WaitFor(uint32_t timeoutMs);

private:
    std::mutex Guard;
    std::condition_variable Changed;
    int Count;
    int Maximum;
};

}  // namespace kiv

#endif
