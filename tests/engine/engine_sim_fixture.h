// The engine thread against an in-process simulator, through the real link
// library, with the engine's settings chosen by the test.
#ifndef KIV_ENGINE_SIM_FIXTURE_H
#define KIV_ENGINE_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TKivNetController.h"
#include "sim_fixture.h"

namespace kivtest {

constexpr const char* EnginePassword = "708219";

class EngineSimBase : public KciTest {
protected:
    void SetUp() override
    {
        KciTest::SetUp();
        ASSERT_FALSE(Dir.Path.empty());
        Opt = FastOptions(Dir.Path);
    }
    void TearDown() override
    {
        Engine.reset();
        if (Server)
            Server->Stop();
        Server.reset();
        Ctrl.reset();
        KciTest::TearDown();
    }
    void StartSim()
    {
        Ctrl = std::make_unique<TSimController>(Opt);
        Server = std::make_unique<TSimServer>(*Ctrl, LibraryKey());
        Port = Server->ListenTcp(0, false);
        Server->Start();
    }
    void StartEngine(const kiv::TEngineSettings& settings = {}, int32_t txTimeout = 0)
    {
        Engine = std::make_unique<kiv::TKivNetController>(NetParams(lkTcp, "127.0.0.1", Port), settings);
        Engine->SetPassword(PasswordText);
        if (txTimeout)
            Engine->SetTxTimeout(txTimeout);
    }
    void Start(const kiv::TEngineSettings& settings = {}, int32_t txTimeout = 0)
    {
        StartSim();
        StartEngine(settings, txTimeout);
    }
    bool Watching(int timeoutMs = 20000)
    {
        return WaitFor([&] { return Engine->GetState() == kiv::TKivNetController::stWatch; }, timeoutMs);
    }
    // Requests of one kind the controller has had so far, all of them (the
    // request log keeps only the last ones).
    uint64_t Served(uint8_t cmd) { return Ctrl->Counters().PerCommand[cmd]; }
    // Until the engine has read the status n more times: whatever it was to
    // do about what it saw before, it has done.
    bool StatusReads(uint64_t n, int timeoutMs = 10000)
    {
        const uint64_t from = Served(kiv::ccReadStatus);
        return WaitFor([&] { return Served(kiv::ccReadStatus) >= from + n; }, timeoutMs);
    }
    // Until the engine thread has gone round its loop n more times.
    bool EnginePasses(uint64_t n, int timeoutMs = 10000)
    {
        const uint64_t from = Engine->LoopPasses;
        return WaitFor([&] { return Engine->LoopPasses >= from + n; }, timeoutMs);
    }
    size_t Count(uint8_t cmd)
    {
        size_t n = 0;
        for (const auto& r : Ctrl->Requests())
            n += r.Cmd == cmd;
        return n;
    }
    std::string Ctl(const std::string& line) { return Ctrl->Control(line); }
    bool Ok(const std::string& line) { return Ctl(line).find("OK") != std::string::npos; }

    TempDir Dir;
    TSimOptions Opt;
    std::string PasswordText = EnginePassword;
    std::unique_ptr<TSimController> Ctrl;
    std::unique_ptr<TSimServer> Server;
    std::unique_ptr<kiv::TKivNetController> Engine;
    uint16_t Port = 0;
};

// An event as the tests compare them: which unit, what, which line.
struct TEventKey {
    kiv::TSerialNumber Serial;
    uint8_t Kind;
    uint8_t Line;
    bool operator==(const TEventKey&) const = default;
};

inline TEventKey KeyOf(const kiv::TSignalEvent& e) { return {e.SerialNumber, e.Kind(), e.Line}; }

// Raises event i of a sequence in which no two neighbours are alike (so a
// repeated record is always a fault, never a coincidence); returns its key.
inline TEventKey RaiseNumbered(TSimController& ctrl, const kiv::TNetConfig& cfg, int i)
{
    static const char* kinds[] = {"alarm", "tamper", "fault", "alarm-restore", "tamper-restore", "fault-restore"};
    static const uint8_t codes[] = {kiv::KindAlarm,        kiv::KindTamper,        kiv::KindFault,
                                    kiv::KindAlarmRestore, kiv::KindTamperRestore, kiv::KindFaultRestore};
    const int devices = kiv::UsedDeviceCount(cfg);
    const int unit = 1 + i % devices;
    const int line = 1 + (i / devices) % 4;
    const int kind = (i / devices / 4) % 6;
    const std::string reply = ctrl.Control(std::string("event ") + kinds[kind] + " " + std::to_string(unit) +
                                           " line=" + std::to_string(line));
    EXPECT_NE(reply.find("OK"), std::string::npos) << reply;
    return {cfg.Devices[unit - 1].SerialNumber, codes[kind], static_cast<uint8_t>(line)};
}

// Pops everything the engine holds into got.
inline void PopAll(kiv::TKivNetController& engine, std::vector<TEventKey>& got)
{
    kiv::TSignalEvent e{};
    while (engine.PopEvent(e))
        got.push_back(KeyOf(e));
}

}  // namespace kivtest

#endif
