/*
 * A recursive lock built from a plain mutex, a condition variable, the owner's thread id and a
 * depth count. The owner may take it again, each take needs its own Release, and TryLock bounds
 * the wait.
 */
#include "TOrsMutex.h"

#include <chrono>

namespace kiv {

void TOrsMutex::Acquire()
{
    std::unique_lock lock(Guard);
    const auto me = std::this_thread::get_id();
    if (Depth > 0 && Owner == me) {
        ++Depth;
        return;
    }
    Freed.wait(lock, [this] { return Depth == 0; });
    Owner = me;
    Depth = 1;
}

void TOrsMutex::Release()
{
    {
        std::lock_guard lock(Guard);
        // After two Acquires, the first Release leaves Depth 1 and the lock held.
        if (Depth == 0 || Owner != std::this_thread::get_id())
            return;  // not ours to release
        if (--Depth > 0)
            return;
        Owner = std::thread::id();
    }
    // Only the last Release wakes a waiter, and only after Guard is released.
    Freed.notify_one();
}

bool TOrsMutex::WaitFor(uint32_t timeoutMs) { return TryLock(timeoutMs); }
void TOrsMutex::Unlock() { Release(); }

bool TOrsMutex::TryLock(uint32_t timeoutMs)
{
    std::unique_lock lock(Guard);
    const auto me = std::this_thread::get_id();
    if (Depth > 0 && Owner == me) {
        ++Depth;
        return true;
    }
    if (!Freed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return Depth == 0; }))
        return false;
    Owner = me;
    Depth = 1;
    return true;
}

}  // namespace kiv
