// TOrsMutex, TSemaphore and TOrsPipe across threads.
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TOrsMutex.h"
#include "TOrsPipe.h"
#include "TSemaphore.h"

using kiv::TOrsMutex;
using kiv::TOrsPipe;
using kiv::TSemaphore;

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// TryLock from a thread of its own, as another user of the lock would.
bool TryLockElsewhere(TOrsMutex& m, uint32_t timeoutMs, long* waitedMs = nullptr)
{
    return std::async(std::launch::async, [&] {
               const auto start = Clock::now();
               const bool got = m.TryLock(timeoutMs);
               if (waitedMs)
                   *waitedMs = MsSince(start);
               if (got)
                   m.Release();
               return got;
           })
        .get();
}

}  // namespace

TEST(OrsMutex, HeldLockTimesOutForOtherThreads)
{
    TOrsMutex m;
    // A free lock is taken at once even with a zero timeout.
    ASSERT_TRUE(m.TryLock(0));
    long waited = 0;
    EXPECT_FALSE(TryLockElsewhere(m, 100, &waited));
    EXPECT_GE(waited, 90);
    EXPECT_LT(waited, 5000);
    m.Release();
    EXPECT_TRUE(TryLockElsewhere(m, 100));
}

TEST(OrsMutex, OwnerReentersAtOnceAndMustReleaseAsOften)
{
    TOrsMutex m;
    ASSERT_TRUE(m.TryLock(100));
    const auto start = Clock::now();
    // The owner re-enters at once through TryLock and WaitFor, so it now holds the lock three
    // times; Release and Unlock each give back one hold.
    EXPECT_TRUE(m.TryLock(6000));
    EXPECT_TRUE(m.WaitFor(6000));
    EXPECT_LT(MsSince(start), 1000);
    m.Release();
    m.Unlock();
    EXPECT_FALSE(TryLockElsewhere(m, 20));  // still held once
    m.Release();
    EXPECT_TRUE(TryLockElsewhere(m, 100));
}

TEST(OrsMutex, WaiterGetsTheLockWhenTheOwnerLetsGo)
{
    TOrsMutex m;
    m.Acquire();
    auto waiter = std::async(std::launch::async, [&] {
        const bool got = m.TryLock(5000);
        if (got)
            m.Release();
        return got;
    });
    // The pause lets the waiter block first; the test passes either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    m.Release();
    EXPECT_TRUE(waiter.get());
}

TEST(Semaphore, CountsAreTakenAndCappedAtTheMaximum)
{
    // The semaphore starts with a count of 2 and never rises above 3.
    TSemaphore s(2, 3);
    EXPECT_EQ(s.WaitFor(0), TSemaphore::wrSignaled);
    EXPECT_EQ(s.WaitFor(0), TSemaphore::wrSignaled);
    EXPECT_EQ(s.WaitFor(0), TSemaphore::wrTimeout);
    // Five releases from 0 stop at the cap, so only three waits succeed afterwards.
    for (int i = 0; i < 5; ++i)
        s.Release();
    int taken = 0;
    while (s.WaitFor(0) == TSemaphore::wrSignaled)
        ++taken;
    EXPECT_EQ(taken, 3);
}

TEST(Semaphore, TimedWaitIsBoundedAndReleaseWakesAWaiter)
{
    TSemaphore s(0, 1);
    const auto start = Clock::now();
    EXPECT_EQ(s.WaitFor(50), TSemaphore::wrTimeout);
    EXPECT_GE(MsSince(start), 45);

    auto waiter = std::async(std::launch::async, [&] { return s.WaitFor(5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.Release();
    EXPECT_EQ(waiter.get(), TSemaphore::wrSignaled);
    // The single release was taken by the waiter, so nothing is left to take.
    EXPECT_EQ(s.WaitFor(0), TSemaphore::wrTimeout);  // the count went to the waiter
}

TEST(OrsPipe, HoldsOneByteLessThanItsSize)
{
    // One slot is always left free, so a size of 1024 holds 1023 bytes; the extra byte waits its
    // 30 ms and fails.
    TOrsPipe pipe(1024);
    std::vector<uint8_t> bytes(1023, 0x5A);
    EXPECT_TRUE(pipe.Write(bytes.data(), 1023, 10));
    const uint8_t extra = 1;
    const auto start = Clock::now();
    EXPECT_FALSE(pipe.Write(&extra, 1, 30));
    EXPECT_GE(MsSince(start), 25);
    std::vector<uint8_t> out(1100);
    EXPECT_EQ(pipe.Read(out.data(), 1100, 10), 1023);
}

TEST(OrsPipe, FailedWriteKeepsTheBytesThatWentIn)
{
    TOrsPipe pipe(4);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    // Three of the five bytes are stored before the write fails, and they stay in the pipe.
    EXPECT_FALSE(pipe.Write(bytes, 5, 10));
    uint8_t out[5] = {};
    EXPECT_EQ(pipe.Read(out, 5, 10), 3);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
}

TEST(OrsPipe, BytesKeepTheirOrderAcrossTheWrap)
{
    TOrsPipe pipe(8);
    uint8_t next = 0;
    uint8_t expect = 0;
    // The round sizes add up past 8 again and again, so writes and reads wrap around the end of
    // the ring.
    for (int round : {5, 7, 3, 6, 7, 1, 4}) {
        std::vector<uint8_t> in(static_cast<size_t>(round));
        for (auto& b : in)
            b = next++;
        ASSERT_TRUE(pipe.Write(in.data(), round, 10));
        std::vector<uint8_t> out(static_cast<size_t>(round));
        ASSERT_EQ(pipe.Read(out.data(), round, 10), round);
        for (uint8_t b : out)
            EXPECT_EQ(b, expect++);
    }
}

TEST(OrsPipe, ShortReadReturnsWhatCameAfterOneTimeout)
{
    TOrsPipe pipe(16);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    uint8_t out[5];

    ASSERT_TRUE(pipe.Write(five, 5, 10));
    auto start = Clock::now();
    int taken = -1;
    EXPECT_EQ(pipe.Read(out, 5, 2000, taken), 5);
    EXPECT_EQ(taken, 5);
    EXPECT_LT(MsSince(start), 1000);  // no wait when everything is there

    // Many bytes missing: a wait per missing byte would take 13 limits, one
    // limit is far below that even on a starved machine.
    TOrsPipe wide(64);
    uint8_t many[16];
    ASSERT_TRUE(wide.Write(five, 3, 10));
    start = Clock::now();
    // Three of sixteen bytes come back after one 150 ms limit; the upper bound of 13 × 150 / 2 =
    // 975 ms rules out a wait per missing byte.
    EXPECT_EQ(wide.Read(many, 16, 150), 3);
    const long waited = MsSince(start);
    EXPECT_GE(waited, 140);
    EXPECT_LT(waited, 13 * 150 / 2);
}

TEST(OrsPipe, ProducerAndConsumerThreads)
{
    constexpr int Total = 20000;
    // The pipe is far smaller than the total, and 7-byte chunks against 5-byte reads never line
    // up, so both threads block often and bytes wrap many times.
    TOrsPipe pipe(16);
    std::thread producer([&] {
        for (int i = 0; i < Total;) {
            uint8_t chunk[7];
            const int n = std::min(7, Total - i);
            for (int k = 0; k < n; ++k)
                chunk[k] = static_cast<uint8_t>((i + k) * 31);
            ASSERT_TRUE(pipe.Write(chunk, n, 2000));
            i += n;
        }
    });
    int received = 0;
    bool inOrder = true;
    uint8_t buffer[5];
    while (received < Total) {
        const int n = pipe.Read(buffer, 5, 2000);
        // A read that gets nothing within 2 s ends the loop instead of hanging.
        if (n == 0)
            break;
        for (int k = 0; k < n; ++k)
            inOrder = inOrder && buffer[k] == static_cast<uint8_t>((received + k) * 31);
        received += n;
    }
    producer.join();
    EXPECT_EQ(received, Total);
    EXPECT_TRUE(inOrder);
}
