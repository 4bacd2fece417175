// No event let go unseen and no flood of the controller: the engine's
// hand-shakes under a full ring, lost acknowledgements and records left
// presented, the setting without hand-shakes, and paced status reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "engine_sim_fixture.h"

using namespace kiv;
using namespace kivtest;
using namespace kivsim;

namespace {

class EngineHandshakes : public EngineSimBase {
protected:
    // Sends one request as another client of the controller would.
    SLinkMsg Direct(TSimSession& session, uint8_t cmd, const std::vector<uint8_t>& data = {})
    {
        SLinkMsg m{};
        m.Cmd = cmd;
        m.Len = static_cast<uint8_t>(data.size());
        if (!data.empty())
            std::memcpy(m.Data, data.data(), data.size());
        const TSimReply reply = Ctrl->Handle(session, m, "other client");
        EXPECT_TRUE(reply.Answer.has_value()) << "request 0x" << std::hex << int(cmd);
        return reply.Answer.value_or(SLinkMsg{});
    }
    std::vector<TEventKey> RaiseSome(int n, int from = 0)
    {
        const TNetConfig cfg = Ctrl->StoredConfig();
        std::vector<TEventKey> raised;
        for (int i = from; i < from + n; ++i)
            raised.push_back(RaiseNumbered(*Ctrl, cfg, i));
        return raised;
    }
    // Pops until `want` events came or the time is up, then until the engine
    // has looked at the controller a few more times, to catch a second copy.
    std::vector<TEventKey> Collect(size_t want, int timeoutMs)
    {
        std::vector<TEventKey> got;
        WaitFor(
            [&] {
                PopAll(*Engine, got);
                return got.size() >= want;
            },
            timeoutMs);
        EXPECT_TRUE(StatusReads(3)) << "the engine goes on watching";
        PopAll(*Engine, got);
        return got;
    }
    // The levels of the security-level change messages, until `want` came.
    std::vector<int> CollectLevels(size_t want, int timeoutMs)
    {
        std::vector<int> levels;
        WaitFor(
            [&] {
                TChangesMsg m{};
                while (Engine->PopChange(m))
                    levels.push_back(m.LevelValue);
                return levels.size() >= want;
            },
            timeoutMs);
        return levels;
    }
};

}  // namespace

TEST_F(EngineHandshakes, AFullRingStopsTheFetchAndLosesNothing)
{
    TEngineSettings settings;
    settings.EventRingSize = 5;
    Start(settings);
    ASSERT_TRUE(Watching());
    const auto raised = RaiseSome(12);
    // Nobody reads: the engine takes five and leaves the rest in the controller.
    ASSERT_TRUE(WaitFor([&] { return Ctrl->PendingEvents() == 7; }, 10000)) << Ctrl->PendingEvents();
    const size_t reads = Count(ccReadEvent);
    ASSERT_TRUE(StatusReads(10)) << "the engine goes on watching";
    EXPECT_EQ(Ctrl->PendingEvents(), 7u);
    EXPECT_EQ(Count(ccReadEvent), reads) << "no event is read while the ring is full";
    EXPECT_EQ(Ctrl->Counters().EventsDelivered, 5u);
    std::vector<TEventKey> got;
    PopAll(*Engine, got);  // drained: the engine fetches again
    const auto rest = Collect(raised.size() - got.size(), 15000);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, raised);
    EXPECT_EQ(Ctrl->PendingEvents(), 0u);
}

TEST_F(EngineHandshakes, AFullChangeQueueStopsTheFetchAndLosesNothing)
{
    TEngineSettings settings;
    settings.ChangeQueueSize = 2;
    Opt.Version = 0x03000600;
    Start(settings);
    ASSERT_TRUE(Watching());
    for (int level : {1, 2, 3, 4, 1})
        ASSERT_TRUE(Ok("level " + std::to_string(level)));
    ASSERT_TRUE(WaitFor([&] { return Ctrl->PendingChanges() == 3; }, 10000)) << Ctrl->PendingChanges();
    ASSERT_TRUE(StatusReads(10)) << "the engine goes on watching";
    EXPECT_EQ(Ctrl->PendingChanges(), 3u);
    EXPECT_EQ(CollectLevels(5, 15000), (std::vector<int>{1, 2, 3, 4, 1}));
}

// An acknowledgement whose every answer was lost (four tries of the link):
// the controller let the event go, so it is delivered once and the next
// come. One that never reached the controller (silent): the same bytes are
// presented again, already read (flag 3); they are acknowledged, not
// delivered a second time.
struct LostAckCase {
    const char* name;
    const char* fault;
    TFaultMode mode;
    uint64_t fired;
};

class EngineLostAcks : public EngineHandshakes, public ::testing::WithParamInterface<LostAckCase> {};

TEST_P(EngineLostAcks, EveryEventDeliveredOnce)
{
    Start({}, 200);
    ASSERT_TRUE(Watching());
    ASSERT_TRUE(Ok(GetParam().fault));
    const auto raised = RaiseSome(4);
    EXPECT_EQ(Collect(raised.size(), 40000), raised);
    EXPECT_EQ(Ctrl->Counters().Faults[GetParam().mode], GetParam().fired);
    EXPECT_EQ(Ctrl->PendingEvents(), 0u);
    EXPECT_TRUE(Watching(10000));
}

INSTANTIATE_TEST_SUITE_P(
    Acks, EngineLostAcks,
    ::testing::Values(LostAckCase{"answerLostFourTimes", "fault drop count=4 cmd=0x9C", TFaultMode::Drop, 4},
                      LostAckCase{"neverArrived", "fault silence secs=2 cmd=0x9C", TFaultMode::Silence, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Another client read the first event and the first change message and
// stopped before acknowledging them: the engine reads them again, delivers
// them, and the queues move on.
TEST_F(EngineHandshakes, RecordsLeftPresentedAreTakenAndWatchingGoesOn)
{
    Opt.Version = 0x03000600;
    StartSim();
    const auto raised = RaiseSome(10);
    ASSERT_TRUE(Ok("level 2"));
    ASSERT_TRUE(Ok("level 3"));
    TSimSession other;
    const std::string pw = EnginePassword;
    std::vector<uint8_t> login(pw.begin(), pw.end());
    login.push_back(0);
    ASSERT_EQ(Direct(other, ccLogin, login).Data[0], 1);
    EXPECT_EQ(Direct(other, ccReadEvent).Len, sizeof(TSignalEvent));
    EXPECT_EQ(Direct(other, ccReadChange).Len, sizeof(TChangesMsg));
    ASSERT_EQ(Ctrl->Status().EventFlag, FlagRead);
    ASSERT_EQ(Ctrl->Status().ChangeFlag, FlagRead);

    StartEngine();
    ASSERT_TRUE(Watching());
    const auto got = Collect(raised.size(), 30000);
    EXPECT_EQ(got, raised);
    EXPECT_EQ(CollectLevels(2, 10000), (std::vector<int>{2, 3}));
    // And it keeps delivering.
    const auto more = RaiseSome(2, 10);
    EXPECT_EQ(Collect(more.size(), 10000), more);
}

// A controller that restarted straight into watching answers the status but
// nothing else until it is logged on again: the engine does not stay stuck
// between watching and retrying, it logs on and delivers.
// A log-on whose answer is lost on the way does not end the session either.
struct RestartCase {
    const char* name;
    const char* fault;  // control line, empty for none
};

class EngineRestarts : public EngineHandshakes, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(EngineRestarts, AfterARestartThatLoggedItOffTheEngineLogsOnAgain)
{
    Start({}, 200);
    ASSERT_TRUE(Watching());
    const size_t logins = Count(ccLogin);
    if (*GetParam().fault) {
        ASSERT_TRUE(Ok(GetParam().fault));
    }
    ASSERT_TRUE(Ok("restart 0.3"));
    const auto raised = RaiseSome(3);
    EXPECT_EQ(Collect(raised.size(), 60000), raised);
    EXPECT_GT(Count(ccLogin), logins);
    EXPECT_FALSE(Engine->IsFailed());
}

INSTANTIATE_TEST_SUITE_P(Restarts, EngineRestarts,
                         ::testing::Values(RestartCase{"plain", ""},
                                           RestartCase{"logOnAnswerLost", "fault drop count=4 cmd=0x23"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A client that shows no events leaves them in the controller and does not
// read the status faster than the pace while one waits.
TEST_F(EngineHandshakes, WithoutHandshakesEventsStayInTheController)
{
    TEngineSettings settings;
    settings.Handshakes = false;
    Opt.Version = 0x03000600;
    Start(settings);
    ASSERT_TRUE(Watching());
    RaiseSome(5);
    ASSERT_TRUE(Ok("level 2"));
    // Twenty-five status reads: at least twenty-four gaps between them.
    constexpr uint64_t reads = 25;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(StatusReads(reads)) << "the status is still watched";
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Count(ccReadEvent) + Count(ccAckEvent) + Count(ccReadChange) + Count(ccAckChange), 0u);
    EXPECT_EQ(Ctrl->PendingEvents(), 5u);
    EXPECT_EQ(Ctrl->PendingChanges(), 1u);
    EXPECT_GE(took, std::chrono::milliseconds((reads - 2) * TKivNetController::StatusReadGapMs))
        << "an event waiting is no reason to hurry";
    TSignalEvent e{};
    EXPECT_FALSE(Engine->PopEvent(e));
}

// While the written configuration settles the status is read for ten
// seconds, at most once per 20 ms, in the same order of requests.
TEST_F(EngineHandshakes, WriteConfigReadsTheStatusAtAPaceWhileItSettles)
{
    Opt.Version = 0x03000600;
    Opt.RequestLogSize = 20000;
    Start();
    ASSERT_TRUE(Watching());
    auto cfg = std::make_unique<TNetConfig>(Engine->GetConfig());
    SetFixedText(cfg->Name, sizeof cfg->Name, "Paced", 10);
    Engine->SetConfig(*cfg);
    ASSERT_TRUE(Engine->WriteConfig());
    const auto requests = Ctrl->Requests();
    // The settle window: from the last output written to the store.
    size_t lastWrite = 0, store = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].Cmd == ccWriteRelay)
            lastWrite = i;
        if (requests[i].Cmd == ccStoreConfig)
            store = i;
    }
    ASSERT_GT(store, lastWrite);
    std::vector<double> times;
    for (size_t i = lastWrite + 1; i < store; ++i) {
        EXPECT_EQ(requests[i].Cmd, ccReadStatus) << "only status reads while it settles";
        times.push_back(requests[i].Time);
    }
    ASSERT_GE(times.size(), 2u);
    const double span = times.back() - times.front();
    EXPECT_GE(span, 9.9) << "the settle time is kept";
    EXPECT_LE(static_cast<double>(times.size()), span * 1000 / TKivNetController::StatusReadGapMs + 2);
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(times[i] - times[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps[gaps.size() / 2], 0.019) << "median gap between status reads";
    std::printf("settle: %zu status reads in %.2f s (%.1f a second)\n", times.size(), span,
                static_cast<double>(times.size()) / span);
    EXPECT_EQ(FixedText(Ctrl->StoredConfig().Name, 11), "Paced");
}

// Readers on other threads get whole configurations while the engine learns:
// the empty one before, the learned one after, nothing in between.
TEST_F(EngineHandshakes, ConfigurationReadersSeeWholeCopies)
{
    Opt.Network.Count = 120;
    StartSim();
    StartEngine();
    const TSerialNumber board = Ctrl->StoredConfig().Devices[5].SerialNumber;
    auto digest = [](const TNetConfig& c) {
        return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(&c), sizeof c));
    };
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    std::mutex guard;
    std::set<size_t> seen;
    std::thread reader([&] {
        while (!stop) {
            const auto copy = std::make_unique<TNetConfig>(Engine->GetConfig());
            Engine->UnitDisplayName(board);
            std::lock_guard lock(guard);
            seen.insert(digest(*copy));
            ++copies;
        }
    });
    const bool watching = Watching(30000);
    const int before = copies;
    WaitFor([&] { return copies >= before + 20; });  // some copies of the learned one too
    stop = true;
    reader.join();
    ASSERT_TRUE(watching);
    EXPECT_EQ(Engine->ConfigGeneration(), 1u);
    auto empty = std::make_unique<TNetConfig>();
    std::memset(empty.get(), 0, sizeof(TNetConfig));
    const auto learned = std::make_unique<TNetConfig>(Engine->GetConfig());
    EXPECT_EQ(learned->NumOfDevices, 120);
    seen.erase(digest(*empty));
    EXPECT_EQ(seen, std::set<size_t>{digest(*learned)}) << "only whole configurations are handed out";
}
