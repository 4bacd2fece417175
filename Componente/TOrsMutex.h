// A lock its owning thread may take again, taken with a time limit.
#ifndef KIV_TORSMUTEX_H
#define KIV_TORSMUTEX_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kiv {

class TOrsMutex {
public:
    TOrsMutex() = default;
    virtual ~TOrsMutex() = default;
    TOrsMutex(const TOrsMutex&) = delete;
    TOrsMutex& operator=(const TOrsMutex&) = delete;

    virtual void Acquire();
    virtual void Release();
    virtual bool WaitFor(uint32_t timeoutMs);
    virtual void Unlock();
    bool TryLock(uint32_t timeoutMs);

private:
    // Owner and depth under a plain mutex: a recursive lock with a timed
    // wait that thread checkers can follow.
    std::mutex Guard;
    std::condition_variable Freed;
    std::thread::id Owner;
    int Depth = 0;
};

// Holds a TOrsMutex taken with TryLock for the rest of a scope.
class TOrsLockHold {
public:
    TOrsLockHold(TOrsMutex& mutex, uint32_t timeoutMs) : Mutex(mutex), Held(mutex.TryLock(timeoutMs)) {}
    ~TOrsLockHold()
    {
        if (Held)
            Mutex.Release();
    }
    TOrsLockHold(const TOrsLockHold&) = delete;
    TOrsLockHold& operator=(const TOrsLockHold&) = delete;
    explicit operator bool() const { return Held; }

private:
    TOrsMutex& Mutex;
    bool Held;
};

}  // namespace kiv

#endif
