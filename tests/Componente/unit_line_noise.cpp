// Line noise, half frames and junk modem answers: nothing crashes, every
// call returns within its bound, and the link works again once the noise stops.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "TKivComCodec.h"
#include "TKivComDevice.h"
#include "TKivLink.h"
#include "TKivModemDevice.h"
#include "modem_fake.h"
#include "serial_pty.h"

using kivtest::FakeModem;
using kivtest::PortMapScope;
using kivtest::PtyPair;
using kivtest::SerialParams;
using kivtest::SerialPeer;

namespace {

using kivtest::Clock;
using kivtest::MsSince;

std::string Junk(std::mt19937& rng, size_t maxLength)
{
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(length(rng), '\0');
    for (char& c : s)
        c = static_cast<char>(byte(rng));
    return s;
}

kiv::TModemTiming Quick()
{
    kiv::TModemTiming t;
    t.EscapePauseMs = 20;
    t.EscapeGuardMs = 40;
    t.HangUpPauseMs = 30;
    return t;
}

SLinkParams ModemParams(int com)
{
    SLinkParams p = SerialParams(lkModem, com);
    p.ModemUse = 1;
    p.ConnectWait = 1;
    std::snprintf(p.PhoneNumber, sizeof p.PhoneNumber, "77");
    std::snprintf(p.InitString, sizeof p.InitString, "ATZ");
    return p;
}

SLinkMsg Request(uint8_t cmd)
{
    SLinkMsg m{};
    m.Cmd = cmd;
    m.Flags = 2;
    m.Len = 3;
    m.Data[0] = 0x10;
    m.Data[1] = 0x02;
    m.Data[2] = cmd;
    return m;
}

// Upper bound of one ConnectedRequest with this TxTimeout: four attempts of
// doubling waits, their pauses, one read wait each, and a generous margin.
int64_t RequestBoundMs(int32_t txTimeout) { return (txTimeout / 2) * 15 + 4 * (140 + 100) + 2000; }

}  // namespace

// Junk instead of modem answers: every dialogue ends within its waits.
// Fixed cases first, then random ones; all run side by side.
TEST(LineNoise, JunkModemAnswersEndTheDialogueInTime)
{
    using Responder = std::function<std::optional<std::string>(const std::string&)>;
    struct Case {
        std::string Name;
        Responder Answer;
        std::optional<bool> Connects;  // none: either way, as long as it ends
    };
    std::vector<Case> cases = {
        {"a line longer than 299 without a return", [](const std::string&) { return std::string(5000, 'X'); },
         false},
        {"nothing but returns", [](const std::string&) { return std::string(600, '\r'); }, false},
        {"NUL bytes and high bytes",
         [](const std::string&) { return std::string("\0\0\x80\xff\xfe\0\r", 7); }, false},
        {"OK hidden in noise, connect in lower case",
         [](const std::string& c) -> std::optional<std::string> {
             if (c.rfind("ATD", 0) == 0)
                 return std::string("\x01\x02 connect 2400\r\n");
             return std::string("\x7f\x9cgarbage-OK-garbage\r");
         },
         true},
        {"connect split by a high byte",
         [](const std::string& c) -> std::optional<std::string> {
             if (c.rfind("ATD", 0) == 0)
                 return std::string("CONN\x80" "ECT\r");
             return std::nullopt;
         },
         false},
    };
    for (unsigned seed = 1; seed <= 6; ++seed) {
        auto rng = std::make_shared<std::mt19937>(seed);
        cases.push_back({"random " + std::to_string(seed),
                         [rng](const std::string&) -> std::optional<std::string> { return Junk(*rng, 400); },
                         std::nullopt});
    }

    PortMapScope ports;
    std::vector<std::unique_ptr<FakeModem>> modems;
    std::vector<std::unique_ptr<kiv::TKivModemDevice>> devs;
    for (size_t i = 0; i < cases.size(); ++i) {
        modems.push_back(std::make_unique<FakeModem>());
        modems[i]->SetResponder(cases[i].Answer);
        ports.Map(400 + static_cast<int>(i), modems[i]->Path());
    }
    const auto start = Clock::now();
    for (size_t i = 0; i < cases.size(); ++i)
        devs.push_back(std::make_unique<kiv::TKivModemDevice>(ModemParams(400 + static_cast<int>(i)), Quick()));

    // Hang-up (5 short rounds when no OK comes), init wait 1 s, connect wait
    // 1 s, hang-up again: well under 10 s.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        while (!devs[i]->IsConnected() && !devs[i]->ModemThread().HasEnded() && MsSince(start) < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(devs[i]->IsConnected() || devs[i]->ModemThread().HasEnded()) << "no outcome";
        if (cases[i].Connects) {
            EXPECT_EQ(devs[i]->IsConnected(), *cases[i].Connects);
        }
    }
    const auto end = Clock::now();
    devs.clear();
    EXPECT_LT(MsSince(end), 10000) << "deleting them all";
}

// Noise on a call that is up: exchanges fail or succeed, but in time; once
// the noise stops they succeed again.
TEST(LineNoise, NoiseDuringAModemCall)
{
    PortMapScope ports;
    FakeModem modem;
    ports.Map(450, modem.Path());
    const SLinkParams p = ModemParams(450);
    auto dev = std::make_unique<kiv::TKivModemDevice>(p, Quick());
    const auto start = Clock::now();
    while (!dev->IsConnected() && MsSince(start) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(dev->IsConnected());
    kiv::TKivLink link(p, std::move(dev), std::make_unique<kiv::TKivComCodec>());
    link.TxTimeout = 200;

    std::atomic<bool> stop{false};
    std::thread noise([&] {
        std::mt19937 rng(99);
        while (!stop) {
            std::string junk = Junk(rng, 300);
            for (char& c : junk)
                if (c == '\r')
                    c = '\x80';  // the watch is tested elsewhere; keep the call up
            modem.Send(junk);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    for (uint8_t cmd = 1; cmd <= 6; ++cmd) {
        SLinkMsg req = Request(cmd), ans{};
        const auto t = Clock::now();
        link.ConnectedRequest(req, ans);
        EXPECT_LT(MsSince(t), RequestBoundMs(200));
    }
    stop = true;
    noise.join();
    SLinkMsg req = Request(0x60), ans{};
    EXPECT_TRUE(link.ConnectedRequest(req, ans));
}

// Noise, half frames and a vanishing far end on the serial device.
TEST(LineNoise, NoiseAndHalfFramesOnTheSerialLine)
{
    PortMapScope ports;
    PtyPair pty;
    ports.Map(451, pty.SlavePath());
    const SLinkParams p = SerialParams(lkCom, 451, 115200);
    auto peer = std::make_unique<SerialPeer>(pty);
    kiv::TKivLink link(p);
    link.TxTimeout = 200;

    std::mt19937 rng(7);
    const std::vector<std::string> halfFrames = {
        std::string("\x03\x02", 2), std::string("\x03\x02\xff", 3), std::string("\x03\x02\x05\x41\x10", 5),
        std::string("\x10\x10\x10", 3), std::string("\x03", 1)};
    for (int round = 0; round < 8; ++round) {
        pty.Send(round % 2 ? halfFrames[static_cast<size_t>(round / 2) % halfFrames.size()] : Junk(rng, 700));
        SLinkMsg req = Request(static_cast<uint8_t>(0x20 + round)), ans{};
        const auto t = Clock::now();
        link.ConnectedRequest(req, ans);
        EXPECT_LT(MsSince(t), RequestBoundMs(200));
    }
    SLinkMsg req = Request(0x70), ans{};
    EXPECT_TRUE(link.ConnectedRequest(req, ans)) << "works again after the noise";

    peer.reset();
    pty.Vanish();
    const auto t = Clock::now();
    EXPECT_FALSE(link.ConnectedRequest(req, ans));
    EXPECT_LT(MsSince(t), RequestBoundMs(200));
}

// The far end of a modem call vanishes (adapter unplugged): the call reads
// nothing, and deleting it runs out its bounded hang-up.
TEST(LineNoise, AModemWhoseLineVanishes)
{
    PortMapScope ports;
    auto modem = std::make_unique<FakeModem>();
    ports.Map(452, modem->Path());
    auto dev = std::make_unique<kiv::TKivModemDevice>(ModemParams(452), Quick());
    const auto start = Clock::now();
    while (!dev->IsConnected() && MsSince(start) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(dev->IsConnected());
    uint8_t buf[64];
    while (dev->Read(buf, sizeof buf) > 0) {
    }  // what followed the connect answer
    modem.reset();  // closes the pseudo-terminal
    auto t = Clock::now();
    EXPECT_EQ(dev->Read(buf, sizeof buf), 0) << "nothing comes from a line that is gone";
    EXPECT_LT(MsSince(t), 2000);
    t = Clock::now();
    dev.reset();
    EXPECT_LT(MsSince(t), 5000);
}
