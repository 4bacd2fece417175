/*
 * A counting semaphore on a mutex and condition variable. WaitFor gives only wrSignaled or
 * wrTimeout, and Infinite waits without a limit.
 */
#include "TSemaphore.h"

#include <chrono>

namespace kiv {

TSemaphore::TSemaphore(int initial, int maximum) : Count(initial), Maximum(maximum) {}

void TSemaphore::Release()
{
    {
        std::lock_guard lock(Guard);
        // A Release at the maximum is dropped, so the count never exceeds it.
        if (Count >= Maximum)
            return;
        ++Count;
    }
    Changed.notify_one();
}

TSemaphore::WaitResult TSemaphore::WaitFor(uint32_t timeoutMs)
{
    std::unique_lock lock(Guard);
    auto ready = [this] { return Count > 0; };
    if (timeoutMs == Infinite)
        Changed.wait(lock, ready);
    else if (!Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return wrTimeout;
    --Count;
    return wrSignaled;
}

}  // namespace kiv
