// Bounded byte queue between a producer and a consumer thread; holds Size-1 bytes.
#ifndef KIV_TORSPIPE_H
#define KIV_TORSPIPE_H

#include <cstdint>
#include <memory>

#include "TOrsMutex.h"
#include "TSemaphore.h"

namespace kiv {

class TOrsPipe {
public:
    explicit TOrsPipe(int size);
    TOrsPipe(const TOrsPipe&) = delete;
    TOrsPipe& operator=(const TOrsPipe&) = delete;

    // True when all bytes went in; the time limit applies to each byte.
    bool Write(const uint8_t* bytes, int count, uint32_t timeoutMs);
    // Bytes taken; stops at the first byte that does not come within the limit.
    int Read(uint8_t* buffer, int count, uint32_t timeoutMs);
    int Read(uint8_t* buffer, int count, uint32_t timeoutMs, int& taken)
    {
        taken = Read(buffer, count, timeoutMs);
        return taken;
    }

private:
    int Size;
    std::unique_ptr<uint8_t[]> Buffer;
    int ReadPos = 0;
    int WritePos = 0;
    TSemaphore Filled;
    TSemaphore Free;
    TOrsMutex Guard;
};

}  // namespace kiv

#endif
