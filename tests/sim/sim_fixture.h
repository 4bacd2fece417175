// A simulator served in-process on loopback, and the real link library
// connected to it through the kci functions, as the program will be.
#ifndef KIV_TEST_SIM_FIXTURE_H
#define KIV_TEST_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include "sim_options.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CtrlProtocol.h"
#include "NetData.h"
#include "SimController.h"
#include "SimServer.h"
#include "kci_fixture.h"
#include "time_scale.h"

namespace kivtest {

using kivsim::TSimController;
using kivsim::TSimOptions;
using kivsim::TSimServer;

inline std::vector<uint8_t> Bytes(const void* p, size_t n)
{
    auto b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

inline std::vector<uint8_t> Text0(const std::string& s)
{
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

inline std::vector<uint8_t> Serial8(uint8_t op, const kiv::TSerialNumber& sn)
{
    std::vector<uint8_t> v{op};
    auto b = Bytes(&sn, sizeof sn);
    v.insert(v.end(), b.begin(), b.end());
    return v;
}

// A field of a packed record, by value: the checks take references, which a
// packed field may not give (it can sit at any address).
template <class T>
T Val(T v)
{
    return v;
}

template <class T>
T Record(const SLinkMsg& m)
{
    T r{};
    std::memcpy(&r, m.Data, sizeof r);
    return r;
}

// Polls cond every 10 ms until it holds or timeoutMs pass (stretched by
// KIV_TIME_SCALE in slow builds).
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Slack(timeoutMs));
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class TempDir {
public:
    TempDir()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/kivsim-XXXXXX";
        Path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::string Path;
};

class SimTest : public KciTest {
protected:
    void SetUp() override
    {
        KciTest::SetUp();
        ASSERT_FALSE(Dir.Path.empty());
        Opt = FastOptions(Dir.Path);
    }
    void TearDown() override
    {
        KciTest::TearDown();
        StopSim();
    }

    // Starts the simulator with Opt and connects the library to it.
    void StartSim(uint8_t kind = lkTcp)
    {
        Ctrl = std::make_unique<TSimController>(Opt);
        Key = LibraryKey();
        Server = std::make_unique<TSimServer>(*Ctrl, Key);
        Port = kind == lkTcp ? Server->ListenTcp(0, false) : Server->ListenTcp(0, true);
        Server->Start();
        Connect(kind);
    }
    void Connect(uint8_t kind = lkTcp)
    {
        auto p = NetParams(kind, "127.0.0.1", Port);
        ASSERT_EQ(kciCreateNewConnection(&p), 1);
        ASSERT_EQ(kciIsValid(), 1);
        kciSetProtocol(8);  // the program's requests keep their mode 2
    }
    void StopSim()
    {
        if (Server)
            Server->Stop();
        Server.reset();
        Ctrl.reset();
    }
    // A new controller from the same state directory, as after the program restarts.
    void RestartSim()
    {
        kciDeleteConnection();
        StopSim();
        StartSim();
    }

    // One request as the program sends it: mode 2, protocol byte 0x80.
    std::optional<SLinkMsg> Ask(uint8_t cmd, std::vector<uint8_t> data = {})
    {
        SLinkMsg req = Request(cmd, kiv::CtrlFrameMode, std::move(data), kiv::CtrlProt), ans{};
        if (kciConnectedRequest(&req, &ans) != 1)
            return std::nullopt;
        return ans;
    }
    // The answer must carry the request's code and exactly len data bytes.
    SLinkMsg AskOk(uint8_t cmd, std::vector<uint8_t> data, int len)
    {
        auto a = Ask(cmd, std::move(data));
        EXPECT_TRUE(a.has_value()) << "no answer to " << kivsim::CommandText(cmd);
        if (!a)
            return {};
        EXPECT_EQ(a->Cmd, cmd);
        EXPECT_EQ(a->Len, len) << kivsim::CommandText(cmd);
        return *a;
    }
    void Login(const std::string& password = "708219")
    {
        auto a = AskOk(kiv::ccLogin, Text0(password), 1);
        ASSERT_EQ(a.Data[0], 1) << "log-on refused";
    }
    void EnterService() { AskOk(kiv::ccServiceMode, {1}, 0); }
    kiv::TCtrlStatus ReadStatus() { return Record<kiv::TCtrlStatus>(AskOk(kiv::ccReadStatus, {}, 55)); }
    std::string Ctl(const std::string& line) { return Ctrl->Control(line); }

    TempDir Dir;
    TSimOptions Opt;
    std::unique_ptr<TSimController> Ctrl;
    std::unique_ptr<TSimServer> Server;
    kiv::TCriptKey Key{};
    uint16_t Port = 0;
};

}  // namespace kivtest

#endif
