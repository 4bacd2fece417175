#include "TOrsMutex.h"

#include <chrono>

namespace kiv {

void TOrsMutex::Acquire() { Handle.lock(); }
void TOrsMutex::Release() { Handle.unlock(); }
bool TOrsMutex::WaitFor(uint32_t timeoutMs) { return TryLock(timeoutMs); }
void TOrsMutex::Unlock() { Release(); }
bool TOrsMutex::TryLock(uint32_t timeoutMs) { return Handle.try_lock_for(std::chrono::milliseconds(timeoutMs)); }

}  // namespace kiv
