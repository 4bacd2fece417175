// A lock its owning thread may take again, taken with a time limit.
#ifndef KIV_TORSMUTEX_H
#define KIV_TORSMUTEX_H

#include <cstdint>
#include <mutex>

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
    std::recursive_timed_mutex Handle;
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
