// The engine watches 200 boards for a long while (KIV_SOAK_SECONDS, 60 by
// default) while the simulator raises events and spoils answers: drops,
// corruption, delays, split answers, resets, lost acknowledgements and a
// restart. Afterwards every event raised was delivered once and in order,
// the engine watches again and its resident memory did not grow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "Ticks.h"
#include "engine_sim_fixture.h"

using namespace kiv;
using namespace kivtest;
using namespace kivsim;

namespace {

// Reads /proc/self/status word by word and returns the number after "VmRSS:", in KiB. Gives 0 when
// the file cannot be opened or has no such line, and then both samples below are 0 and the growth
// check passes trivially.
long ResidentKiB()
{
    std::ifstream in("/proc/self/status");
    std::string word;
    while (in >> word) {
        if (word == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
    }
    return 0;
}

// atoi gives 0 for text that is not a number, so unset, "abc", "0" and "-5" all fall back to 60,
// while "300" runs for five minutes.
int SoakSeconds()
{
    const char* text = std::getenv("KIV_SOAK_SECONDS");
    const int s = text ? std::atoi(text) : 0;
    return s > 0 ? s : 60;
}

// Adds nothing to the fixture; it only gives the soak its own suite name.
class EngineSoak : public EngineSimBase {};

}  // namespace

TEST_F(EngineSoak, EveryEventOnceAndInOrderThroughFaultsAndARestart)
{
    const int seconds = SoakSeconds();
    Opt.Network.Count = 200;
    Opt.Version = 0x03000600;
    Opt.RestartSeconds = 2;
    Start();
    ASSERT_TRUE(Watching(60000));
    // Taken once so that every numbered event is raised against the same stored configuration.
    const TNetConfig cfg = Ctrl->StoredConfig();

    // Spoilt answers, one kind after the other, each a few times.
    const char* faults[] = {
        "fault drop count=3 prob=0.3",     "fault corrupt count=3 prob=0.3", "fault delay ms=300 count=3",
        "fault split ms=40 count=4",       "fault reset count=1",            "fault drop count=4 cmd=0x9C",
        "fault oldseq count=2 prob=0.3",   "fault othercode count=2 prob=0.3",
    };
    // Only the source thread appends to raised, and this thread reads it only after join; only
    // this thread touches got, so neither needs a lock.
    std::vector<TEventKey> raised, got;
    std::atomic<bool> stop{false};
    // One numbered event every 500 ms, the next fault kind after every tenth event, and one
    // restart at half time. For 60 s that is about 120 events and 12 faults, going round the eight
    // kinds one and a half times.
    std::thread source([&] {
        int i = 0;
        size_t fault = 0;
        bool restarted = false;
        TTickTimer run;
        const uint32_t total = static_cast<uint32_t>(seconds) * 1000u;
        while (!run.Expired(total)) {
            raised.push_back(RaiseNumbered(*Ctrl, cfg, i++));
            // i has already been incremented, so faults start after events 10, 20, 30 and so on.
            if (i % 10 == 0)
                Ctl(faults[fault++ % std::size(faults)]);
            // Checked once per event, so the restart comes within 500 ms of half time; the flag
            // keeps it to one.
            if (!restarted && run.Expired(total / 2)) {
                Ctl("restart 2");
                restarted = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // two events a second
        }
        // Set only after the last event is raised, so the reader loop cannot end while events are
        // still being raised.
        stop = true;
    });

    // The reader takes events every 150 ms, as the main window does.
    long warmKiB = 0;
    TTickTimer run;
    while (!stop) {
        PopAll(*Engine, got);
        // Sampled once, after a quarter of the run (15 s of 60), so that start-up allocations do
        // not count as growth.
        if (!warmKiB && run.Expired(static_cast<uint32_t>(seconds) * 250u))
            warmKiB = ResidentKiB();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    source.join();
    // Cleared before draining, so the events still queued come back without faults.
    Ctl("faults clear");
    WaitFor(
        [&] {
            PopAll(*Engine, got);
            return got.size() >= raised.size() && Ctrl->PendingEvents() == 0;
        },
        120000);
    // The extra wait and pop catch late duplicates, which would then show as extra entries in got.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    PopAll(*Engine, got);
    const long endKiB = ResidentKiB();

    const TSimCounters counters = Ctrl->Counters();
    std::printf("soak %d s: %zu events raised, %zu delivered, %llu requests, restarts %llu, lost by the "
                "controller %llu; resident %ld KiB after warm-up, %ld KiB at the end\n",
                seconds, raised.size(), got.size(), static_cast<unsigned long long>(counters.Requests),
                static_cast<unsigned long long>(counters.Restarts), static_cast<unsigned long long>(counters.EventsLost),
                warmKiB, endKiB);
    for (const auto& [mode, n] : counters.Faults)
        std::printf("  fault %s fired %llu times\n", FaultModeName(mode), static_cast<unsigned long long>(n));

    // Events the simulator itself dropped would make got short for reasons outside the engine.
    EXPECT_EQ(counters.EventsLost, 0u) << "the controller's own queue overflowed: raise fewer";
    EXPECT_EQ(got.size(), raised.size());
    EXPECT_TRUE(got == raised) << "every event once and in order";
    // The whole-vector check says only that the vectors differ; this loop reports where.
    for (size_t i = 0; i < std::min(got.size(), raised.size()); ++i) {
        if (!(got[i] == raised[i])) {
            ADD_FAILURE() << "first difference at event " << i;
            break;
        }
    }
    EXPECT_EQ(Ctrl->PendingEvents(), 0u);
    EXPECT_GE(counters.Restarts, 1u);
    EXPECT_TRUE(Watching(60000)) << "state " << int(Engine->GetState());
    // Allows at most 2048 KiB of growth from the warm-up sample.
    EXPECT_LE(endKiB - warmKiB, 2048) << "resident memory grew";
}
