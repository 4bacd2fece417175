// Learning over links that lose answers: every link kind reaches watching,
// and it takes no longer than the lossless learn plus one time-out of the
// link for each answer lost. A lost answer costs the link the wait of its
// attempt (the whole time-out on enciphered TCP, which tries once; half of
// it on the other kinds, whose next attempt is answered), rounded up to the
// device's 100 ms read, and the 140 ms pause after the attempt. The figures
// are printed for the record.
//
// By default a 50-board network, and enciphered TCP with a 1 s time-out
// instead of its 6 s; KIV_LOSSY_FULL=1 learns 200 boards with the engine's
// own time-outs (several minutes).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "SimSerial.h"
#include "engine_sim_fixture.h"
#include "netns_pair.h"
#include "serial_pty.h"

using namespace kiv;
using namespace kivtest;
using namespace kivsim;

namespace {

using Clock = std::chrono::steady_clock;

bool Full()
{
    const char* v = std::getenv("KIV_LOSSY_FULL");
    return v && *v == '1';
}

struct Kind {
    const char* Name;
    uint8_t LinkKind;
};

class EngineLossy : public EngineSimBase, public ::testing::WithParamInterface<Kind> {
protected:
    struct Run {
        double Ms = 0;
        uint64_t Lost = 0;
        uint64_t Requests = 0;
        bool Watching = false;
    };
    void SetUp() override
    {
        EngineSimBase::SetUp();
        Opt.Network.Count = Full() ? 200 : 50;
        Opt.RequestLogSize = 100;
        if (GetParam().LinkKind == lkBfUdp) {
            if (!NetnsPair::AsRoot())
                GTEST_SKIP() << "needs root for network namespaces";
            ASSERT_TRUE(NetnsPair::Available()) << "running as root, but iproute2 is missing";
            Net = std::make_unique<NetnsPair>("l");
            ASSERT_TRUE(Net->Ok());
        }
    }
    void TearDown() override
    {
        EngineSimBase::TearDown();
        Net.reset();
    }
    // What one unanswered attempt costs the link: its wait, the rest of the
    // device's last read and the pause after it.
    double LostAnswerMs() const
    {
        const int32_t wait = GetParam().LinkKind == lkBfTcp ? TxTimeoutMs() : TxTimeoutMs() / 2;
        return wait + 100.0 + 140.0;
    }
    // The engine's time-out for the kind, as used here.
    int32_t TxTimeoutMs() const
    {
        switch (GetParam().LinkKind) {
        case lkBfTcp: return Full() ? 6000 : 1000;
        case lkBfUdp: return 1200;
        case lkCom: return 300;
        default: return 1000;
        }
    }
    // A fresh controller (with the fault, if any) and a fresh engine; the
    // time from the engine's creation until it watches.
    Run Learn(const std::string& fault)
    {
        Engine.reset();
        if (Server)
            Server->Stop();
        Server.reset();
        Ctrl.reset();
        Opt.ResetState = true;
        Opt.Faults.clear();
        if (!fault.empty()) {
            TFaultSpec f;
            std::string error;
            EXPECT_TRUE(ParseFault(fault, f, error)) << error;
            Opt.Faults.push_back(f);
        }
        Ctrl = std::make_unique<TSimController>(Opt);
        const uint8_t kind = GetParam().LinkKind;
        SLinkParams params{};
        if (kind == lkBfUdp) {
            Server = std::make_unique<TSimServer>(*Ctrl, LibraryKey());
            InNamespace(Net->Far(), [&] { Server->ListenUdp(ControllerPort, NetnsFarAddr); });
            params = NetParams(lkBfUdp, NetnsFarAddr, ControllerPort);
        } else if (kind == lkCom) {
            Server = std::make_unique<TSimServer>(*Ctrl, std::nullopt);
            Ports.Map(43, kivsim::AddSerialLine(*Server));
            params = SerialParams(lkCom, 43, 38400);
        } else {
            Server = std::make_unique<TSimServer>(*Ctrl, LibraryKey());
            Port = Server->ListenTcp(0, kind == lkBfTcp);
            params = NetParams(kind, "127.0.0.1", Port);
        }
        Server->Start();
        const auto t0 = Clock::now();
        auto make = [&] {
            Engine = std::make_unique<TKivNetController>(params);
            Engine->SetPassword(PasswordText);
            Engine->SetTxTimeout(TxTimeoutMs());
        };
        if (kind == lkBfUdp)
            InNamespace(Net->Client(), make);
        else
            make();
        Run r;
        r.Watching = Watching(Full() ? 900000 : 240000);
        r.Ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const TSimCounters c = Ctrl->Counters();
        const auto drop = c.Faults.find(TFaultMode::Drop);
        r.Lost = drop == c.Faults.end() ? 0 : drop->second;
        r.Requests = c.Requests;
        return r;
    }
    static constexpr uint16_t ControllerPort = 3001;
    std::unique_ptr<NetnsPair> Net;
    PortMapScope Ports;
};

}  // namespace

TEST_P(EngineLossy, ReachesWatchingWithinOneTimeOutPerLostAnswer)
{
    const Run clean = Learn("");
    ASSERT_TRUE(clean.Watching) << "lossless";
    const Run lossy = Learn("drop prob=0.03 count=0");
    ASSERT_TRUE(lossy.Watching) << "with 3 % of the answers lost";
    const double bound = clean.Ms + double(lossy.Lost) * LostAnswerMs();
    std::printf("[ figures ] %s, %d boards, time-out %d ms: lossless %.0f ms (%llu requests); 3 %% lost: %.0f ms, "
                "%llu of %llu answers lost, %.0f ms each (the link gives an attempt up after %.0f ms); "
                "bound %.0f ms (%.2f of it)\n",
                GetParam().Name, Opt.Network.Count, TxTimeoutMs(), clean.Ms,
                static_cast<unsigned long long>(clean.Requests), lossy.Ms, static_cast<unsigned long long>(lossy.Lost),
                static_cast<unsigned long long>(lossy.Requests),
                lossy.Lost ? (lossy.Ms - clean.Ms) / double(lossy.Lost) : 0.0, LostAnswerMs(), bound, lossy.Ms / bound);
    EXPECT_GT(lossy.Lost, 0u) << "the fault fired";
    // Room for the scheduler of a loaded machine.
    EXPECT_LE(lossy.Ms, bound + 500.0);
}

INSTANTIATE_TEST_SUITE_P(Links, EngineLossy,
                         ::testing::Values(Kind{"plain TCP", lkTcp}, Kind{"enciphered TCP", lkBfTcp},
                                           Kind{"enciphered UDP", lkBfUdp}, Kind{"serial line", lkCom}),
                         [](const auto& info) {
                             switch (info.param.LinkKind) {
                             case lkTcp: return std::string("tcp");
                             case lkBfTcp: return std::string("bftcp");
                             case lkBfUdp: return std::string("bfudp");
                             default: return std::string("serial");
                             }
                         });
