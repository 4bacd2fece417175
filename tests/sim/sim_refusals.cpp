// What the controller refuses, and what it leaves unanswered before the log-on.
#include "sim_fixture.h"

using namespace kivtest;
using namespace kiv;
using kivsim::TRefusal;

namespace {

class SimRefusals : public SimTest {};

enum class Phase { Watching, Service, Learning };

struct RefusalCase {
    const char* Name;
    Phase In;
    uint8_t Cmd;
    std::function<std::vector<uint8_t>(TSimController&)> Data;
    TRefusal Expected;
};

std::vector<uint8_t> Fixed(std::vector<uint8_t> v) { return v; }

std::vector<uint8_t> HeaderWithDevices(TSimController& c, uint16_t n)
{
    TNetConfig cfg = c.StoredConfig();
    cfg.NumOfDevices = n;
    return Bytes(&cfg, 64);
}

std::vector<uint8_t> DeviceWrite(TSimController& c, uint8_t index, size_t bytes)
{
    TNetConfig cfg = c.StoredConfig();
    auto v = Bytes(&cfg.Devices[0], bytes);
    v.insert(v.begin(), index);
    return v;
}

std::vector<uint8_t> IoRecord(const TSerialNumber& sn, uint8_t flags)
{
    TSignalEvent io{};
    io.SerialNumber = sn;
    io.EvFlags = flags;
    io.Data[0] = 1;
    return Bytes(&io, sizeof io);
}

const TSerialNumber Stranger{0x12345678, 0x9ABC, 0x0D};

}  // namespace

TEST_F(SimRefusals, RefusedRequestsAnswerWithTheirReason)
{
    const std::vector<RefusalCase> cases = {
        {"WriteHeader outside service", Phase::Watching, ccWriteHeader, [](auto& c) { return HeaderWithDevices(c, 6); }, kivsim::RefNotInService},
        {"WriteHeader with 201 devices", Phase::Service, ccWriteHeader, [](auto& c) { return HeaderWithDevices(c, 201); }, kivsim::RefBadValue},
        {"WriteHeader short", Phase::Service, ccWriteHeader, [](auto&) { return Fixed(std::vector<uint8_t>(63)); }, kivsim::RefBadLength},
        {"WriteDevice outside service", Phase::Watching, ccWriteDevice, [](auto& c) { return DeviceWrite(c, 0, 21); }, kivsim::RefNotInService},
        {"WriteDevice of the wrong size for 3.0.7.1", Phase::Service, ccWriteDevice, [](auto& c) { return DeviceWrite(c, 0, 20); }, kivsim::RefBadLength},
        {"WriteDevice index 200", Phase::Service, ccWriteDevice, [](auto& c) { return DeviceWrite(c, 200, 21); }, kivsim::RefOutOfRange},
        {"ReadDevice index 200", Phase::Watching, ccReadDevice, [](auto&) { return Fixed({200}); }, kivsim::RefOutOfRange},
        {"ReadRelay 256", Phase::Watching, ccReadRelay, [](auto&) { return Fixed({0, 1}); }, kivsim::RefOutOfRange},
        {"WriteRelay outside service", Phase::Watching, ccWriteRelay, [](auto&) { return Fixed(std::vector<uint8_t>(129)); }, kivsim::RefNotInService},
        {"StoreConfig outside service", Phase::Watching, ccStoreConfig, [](auto&) { return Fixed({}); }, kivsim::RefNotInService},
        {"ReadUnitStatus beyond the devices", Phase::Watching, ccReadUnitStatus, [](auto&) { return Fixed({7}); }, kivsim::RefOutOfRange},
        {"Relay of an unknown board", Phase::Watching, ccRelay, [](auto&) { return Serial8(1, Stranger); }, kivsim::RefUnknownUnit},
        {"Relay with a bad operation", Phase::Watching, ccRelay, [](auto& c) { return Serial8(2, c.Serial()); }, kivsim::RefBadValue},
        {"ServiceMode while learning", Phase::Learning, ccServiceMode, [](auto&) { return Fixed({1}); }, kivsim::RefBusy},
        {"ForceAcquisition while learning", Phase::Learning, ccForceAcquisition, [](auto&) { return Fixed({}); }, kivsim::RefBusy},
        {"Relay while learning", Phase::Learning, ccRelay, [](auto& c) { return Serial8(1, c.StoredConfig().Devices[0].SerialNumber); }, kivsim::RefBusy},
        {"AckEvent of nothing read", Phase::Watching, ccAckEvent, [](auto& c) { return IoRecord(c.Serial(), 4); }, kivsim::RefHandshake},
        {"AckChange of nothing read", Phase::Watching, ccAckChange, [](auto&) { return Fixed(std::vector<uint8_t>(25, 1)); }, kivsim::RefHandshake},
        {"SetIo to an unknown unit", Phase::Watching, ccSetIo, [](auto&) { return IoRecord(Stranger, 0x0A); }, kivsim::RefUnknownUnit},
        {"SetIo without the data bit", Phase::Watching, ccSetIo, [](auto& c) { return IoRecord(c.Serial(), 0x02); }, kivsim::RefBadValue},
        {"WriteClock short", Phase::Watching, ccWriteClock, [](auto&) { return Fixed({1, 2, 3}); }, kivsim::RefBadLength},
        {"FirmwareBegin outside service", Phase::Watching, ccFirmwareBegin, [](auto&) { return Fixed({1, 0, 200}); }, kivsim::RefNotInService},
        {"FirmwareBegin of no blocks", Phase::Service, ccFirmwareBegin, [](auto&) { return Fixed({0, 0, 200}); }, kivsim::RefBadValue},
        {"FirmwareBlock before begin", Phase::Service, ccFirmwareBlock, [](auto&) { return Fixed(std::vector<uint8_t>(202)); }, kivsim::RefSequence},
        {"FirmwareCheck before begin", Phase::Service, ccFirmwareCheck, [](auto&) { return Fixed({}); }, kivsim::RefSequence},
        {"FirmwareEnd before begin", Phase::Service, ccFirmwareEnd, [](auto&) { return Fixed({}); }, kivsim::RefSequence},
        {"ClearHistory with data", Phase::Watching, ccClearHistory, [](auto&) { return Fixed({1}); }, kivsim::RefBadLength},
    };
    StartSim();
    Login();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Ctrl->SetPhase(phWatching);
        if (c.In == Phase::Service)
            EnterService();
        if (c.In == Phase::Learning)
            Ctrl->SetPhase(kivsim::ccPhaseLearn);
        auto a = AskOk(c.Cmd, c.Data(*Ctrl), 1);
        EXPECT_EQ(a.Data[0], c.Expected) << kivsim::RefusalName(a.Data[0]);
    }
    EXPECT_EQ(Ctrl->Counters().Refused, cases.size());
    // Nothing refused was stored.
    EXPECT_EQ(Val(Ctrl->StoredConfig().NumOfDevices), 6);
}

TEST_F(SimRefusals, FirmwareEndWithABlockMissingAndTheCheckSaysSo)
{
    StartSim();
    Login();
    EnterService();
    AskOk(ccFirmwareBegin, {2, 0, 64}, 0);
    std::vector<uint8_t> block{1, 0};
    block.resize(66, 0x22);
    AskOk(ccFirmwareBlock, block, 0);
    auto check = AskOk(ccFirmwareCheck, {}, 24);
    EXPECT_EQ(check.Data[0], 0) << "block 0 never came";
    EXPECT_EQ(check.Data[4], 1) << "blocks received";
    EXPECT_EQ(AskOk(ccFirmwareEnd, {}, 1).Data[0], kivsim::RefIncomplete);
    EXPECT_EQ(Ctrl->Phase(), phService) << "no restart";
}

TEST_F(SimRefusals, AnswersThatRefuseInTheirOwnLayout)
{
    StartSim();
    // A wrong password is answered with 0 and leaves the link logged off.
    EXPECT_EQ(AskOk(ccLogin, Text0("123456"), 1).Data[0], 0);
    EXPECT_EQ(Ctrl->Counters().LoginFailures, 1u);
    Login();
    // SetOnline knows only 0 and 1.
    EXPECT_EQ(AskOk(ccSetOnline, {5}, 1).Data[0], 0);
    // SetSecurityLevel without its tag byte: bit 2 stays clear.
    auto level = AskOk(ccSetSecurityLevel, {0x02, 0, 254, 2, 0, 0, 0}, 7);
    EXPECT_FALSE(level.Data[0] & 0x04);
    // The program's 20-character cut of a long password does not log on either.
    EXPECT_EQ(AskOk(ccLogin, std::vector<uint8_t>(20, 'x'), 1).Data[0], 0);
}

// Before the log-on only status, version, log-on, SetOnline and Relay are
// answered; straight through the request handling, for every request code.
TEST_F(SimRefusals, BeforeTheLogOnOnlyFiveRequestsAreAnswered)
{
    TSimController c(Opt);
    kivsim::TSimSession session;
    const std::vector<uint8_t> open = {ccReadStatus, ccReadVersion, ccLogin, ccSetOnline, ccRelay};
    for (int code = 0; code < 256; ++code) {
        SLinkMsg req = Request(static_cast<uint8_t>(code), 2, {}, 0x80);
        const bool isOpen = std::find(open.begin(), open.end(), code) != open.end();
        EXPECT_EQ(c.Handle(session, req, "test").Answer.has_value(), isOpen) << "code " << code;
    }
    EXPECT_EQ(c.Counters().NotLoggedOn, 256u - open.size());
}

TEST_F(SimRefusals, ARequestBeforeTheLogOnGetsNoAnswerThroughTheLink)
{
    StartSim();
    kciSetTxTimeout(40);
    EXPECT_FALSE(Ask(ccReadDevice, {0}).has_value());
    EXPECT_EQ(Ctrl->Counters().NotLoggedOn, 4u) << "the link tried four times";
    kciSetTxTimeout(1000);
    Login();
    AskOk(ccReadDevice, {0}, 21);
    // SetOnline(0) closes the link: the next request needs a new log-on.
    AskOk(ccSetOnline, {0}, 1);
    kciSetTxTimeout(40);
    EXPECT_FALSE(Ask(ccReadDevice, {0}).has_value());
}
