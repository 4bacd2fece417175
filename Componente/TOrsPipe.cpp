/*
 * A ring buffer counted by two semaphores: Free counts empty slots and Filled counts waiting
 * bytes, with Guard around each copy and index step.
 */
#include "TOrsPipe.h"

namespace kiv {

// Free starts at Size-1, so one slot stays unused: a pipe of 1024 holds 1023 bytes, and a size
// below 2 becomes 2.
TOrsPipe::TOrsPipe(int size)
    : Size(size < 2 ? 2 : size), Buffer(new uint8_t[static_cast<size_t>(Size)]), Filled(0, Size - 1),
      Free(Size - 1, Size - 1)
{
}

bool TOrsPipe::Write(const uint8_t* bytes, int count, uint32_t timeoutMs)
{
    for (int i = 0; i < count; ++i) {
        // A byte that times out returns false, leaving the earlier bytes in the pipe.
        if (Free.WaitFor(timeoutMs) != TSemaphore::wrSignaled)
            return false;
        Guard.Acquire();
        Buffer[WritePos] = bytes[i];
        WritePos = (WritePos + 1) % Size;
        Filled.Release();
        Guard.Release();
    }
    return true;
}

int TOrsPipe::Read(uint8_t* buffer, int count, uint32_t timeoutMs)
{
    int taken = 0;
    for (; taken < count; ++taken) {
        if (Filled.WaitFor(timeoutMs) != TSemaphore::wrSignaled)
            break;
        Guard.Acquire();
        buffer[taken] = Buffer[ReadPos];
        ReadPos = (ReadPos + 1) % Size;
        Free.Release();
        Guard.Release();
    }
    return taken;
}

}  // namespace kiv
