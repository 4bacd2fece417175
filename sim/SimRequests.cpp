// The controller's answer to each request, one handler per request, grouped
// by topic. Execute() picks the handler; Handle() (SimController.cpp) does
// the log-on check, faults, repeats and the request log around it.
#include <algorithm>
#include <cstring>

#include "CtrlProtocol.h"
#include "LittleEndian.h"
#include "NetCodec.h"
#include "SimController.h"
#include "SimRelayedBoard.h"

namespace kivsim {

using namespace kiv;

namespace {

// The largest image a firmware download may announce is block count × block size up to 4 MiB, so
// FwImage never grows past that.
constexpr size_t MaxFirmwareImage = 4u << 20;

using THandler = std::optional<SLinkMsg> (TSimController::*)(TSimRequest&);

// Execute searches a table of these linearly, so if a code were listed twice only its first
// handler would ever run.
struct THandlerEntry {
    uint8_t Cmd;
    THandler Handler;
};

// Data longer than the frame's Data buffer is cut off. A null data pointer with a nonzero length
// keeps that Len but leaves the bytes zero, which is how the empty event and change answers get
// their fixed size.
SLinkMsg Answer(uint8_t cmd, const void* data = nullptr, size_t len = 0)
{
    SLinkMsg a{};
    a.Cmd = cmd;
    a.Len = static_cast<uint8_t>(std::min<size_t>(len, sizeof a.Data));
    if (data && a.Len)
        std::memcpy(a.Data, data, a.Len);
    return a;
}

}  // namespace

// These five requests are answered by the controller itself even while it relays the link: status,
// version, log-on, online, and the relay request that ends relaying.
bool IsOpenCommand(uint8_t cmd)
{
    return cmd == ccReadStatus || cmd == ccReadVersion || cmd == ccLogin || cmd == ccSetOnline || cmd == ccRelay;
}

// Counts the refusal and names it in outcome, then answers with the request's own code and a
// single byte holding the refusal reason.
SLinkMsg TSimController::Refuse(uint8_t cmd, TRefusal why, std::string& outcome)
{
    ++Count.Refused;
    outcome = std::string("refused: ") + RefusalName(why);
    const uint8_t code = why;
    return Answer(cmd, &code, 1);
}

// While relaying, every request that is not open goes to the relayed board. Otherwise the handler
// is chosen by command code, and the time is taken once for it. A nullopt return marks an unknown
// request.
std::optional<SLinkMsg> TSimController::Execute(TSimSession& session, const SLinkMsg& req, std::string& outcome)
{
    // The table is built once; as long as each code appears once, the order does not change which
    // handler runs.
    static constexpr THandlerEntry Handlers[] = {
        {ccReadStatus, &TSimController::OnReadStatus},
        {ccReadVersion, &TSimController::OnReadVersion},
        {ccLogin, &TSimController::OnLogin},
        {ccSetOnline, &TSimController::OnSetOnline},
        {ccRelay, &TSimController::OnRelay},
        {ccServiceMode, &TSimController::OnServiceMode},
        {ccForceAcquisition, &TSimController::OnForceAcquisition},
        {ccReadHeader, &TSimController::OnReadHeader},
        {ccWriteHeader, &TSimController::OnWriteHeader},
        {ccReadDevice, &TSimController::OnReadDevice},
        {ccWriteDevice, &TSimController::OnWriteDevice},
        {ccReadRelay, &TSimController::OnReadRelay},
        {ccWriteRelay, &TSimController::OnWriteRelay},
        {ccStoreConfig, &TSimController::OnStoreConfig},
        {ccReadUnitStatus, &TSimController::OnReadUnitStatus},
        {ccReadEvent, &TSimController::OnReadEvent},
        {ccAckEvent, &TSimController::OnAckEvent},
        {ccReadChange, &TSimController::OnReadChange},
        {ccAckChange, &TSimController::OnAckChange},
        {ccSetIo, &TSimController::OnSetIo},
        {ccRefreshSignals, &TSimController::OnRefreshSignals},
        {ccReadClock, &TSimController::OnReadClock},
        {ccWriteClock, &TSimController::OnWriteClock},
        {ccSetSecurityLevel, &TSimController::OnSetSecurityLevel},
        {ccHistoryInfo, &TSimController::OnHistoryInfo},
        {ccHistoryRecord, &TSimController::OnHistoryRecord},
        {ccClearHistory, &TSimController::OnClearHistory},
        {ccFirmwareBegin, &TSimController::OnFirmwareBegin},
        {ccFirmwareBlock, &TSimController::OnFirmwareBlock},
        {ccFirmwareCheck, &TSimController::OnFirmwareCheck},
        {ccFirmwareEnd, &TSimController::OnFirmwareEnd},
    };

    // This is the default; handlers overwrite it only for notable cases such as a refusal, an
    // empty queue or a stored configuration.
    outcome = "answered";
    if (PhaseValue == ccPhaseRelaying && !IsOpenCommand(req.Cmd)) {
        // The link belongs to the relayed board: it answers what it knows, and echoes the rest.
        ++Count.Relayed;
        // The relayed board is looked up among the used devices of the stored configuration. If it
        // is no longer there, or RelayedBoardAnswer declines, the request is echoed with its own
        // code, length and data.
        if (const int board = FindDevice(Stored, RelaySerial, UsedDevices()); board >= 0)
            if (auto answer = RelayedBoardAnswer(Stored.Devices[board], req, outcome))
                return answer;
        outcome = "relayed to " + FormatSerialNumber(RelaySerial) + " (echoed)";
        return Answer(req.Cmd, req.Data, req.Len);
    }
    // A linear search over the 31 entries; an unmatched code is counted as unknown and gets no
    // answer.
    const auto* entry = std::find_if(std::begin(Handlers), std::end(Handlers),
                                     [&](const THandlerEntry& e) { return e.Cmd == req.Cmd; });
    if (entry == std::end(Handlers)) {
        ++Count.Unknown;
        outcome = "unknown request";
        return std::nullopt;
    }
    // Execute's outcome string is carried by reference in rq, so anything a handler writes there
    // reaches the caller.
    TSimRequest rq{session, req.Cmd, req.Data, req.Len, TSimClock::now(), outcome};
    return (this->*entry->Handler)(rq);
}

// ---------------------------------------------- session and phases

std::optional<SLinkMsg> TSimController::OnReadStatus(TSimRequest& rq)
{
    // No length check is made: the status struct's in-memory bytes are the answer, so its layout
    // is the wire layout.
    const TCtrlStatus s = StatusLocked();
    return Answer(rq.Cmd, &s, sizeof s);
}

std::optional<SLinkMsg> TSimController::OnReadVersion(TSimRequest& rq)
{
    // The firmware version goes out as four little-endian bytes.
    uint8_t v[4];
    PutLe32(v, Ctrl.Version);
    return Answer(rq.Cmd, v, 4);
}

std::optional<SLinkMsg> TSimController::OnLogin(TSimRequest& rq)
{
    // At most LoginMaxChars+1 bytes are examined, and the text stops at the first zero byte, so
    // trailing zero padding does not affect the comparison.
    const int n = std::min(rq.Len, LoginMaxChars + 1);
    const std::string text(reinterpret_cast<const char*>(rq.Data), std::find(rq.Data, rq.Data + n, 0) - rq.Data);
    const bool ok = text == PasswordText(Stored);
    // A wrong password also logs out a session that was logged on before.
    rq.Session.LoggedIn = ok;
    if (!ok) {
        ++Count.LoginFailures;
        rq.Outcome = "answered: wrong password";
    }
    // The answer byte is 1 for accepted and 0 for rejected. A wrong password counts in
    // LoginFailures, not in Count.Refused, and is not a refusal answer.
    const uint8_t result = ok ? 1 : 0;
    return Answer(rq.Cmd, &result, 1);
}

std::optional<SLinkMsg> TSimController::OnSetOnline(TSimRequest& rq)
{
    uint8_t result = 0;
    // Only a single byte of 0 or 1 is accepted. A 1 changes nothing but is answered with 1; a 0
    // logs the session out.
    if (rq.Len == 1 && (rq.Data[0] == 0 || rq.Data[0] == 1)) {
        result = 1;
        if (rq.Data[0] == 0) {
            rq.Session.LoggedIn = false;  // the link is closed: log on again to go on
            rq.Outcome = "answered: link closed";
        }
    } else {
        rq.Outcome = "answered: refused";
        ++Count.Refused;
    }
    return Answer(rq.Cmd, &result, 1);
}

// The request is byte 0 (1 to start relaying, 0 to end it) followed by the serial number from byte
// 1.
std::optional<SLinkMsg> TSimController::OnRelay(TSimRequest& rq)
{
    if (rq.Len != RelayRequestSize)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    TSerialNumber sn;
    std::memcpy(&sn, rq.Data + 1, sizeof sn);
    if (rq.Data[0] == 1) {
        // The start checks run in order (logged on, watching, nonzero serial of a used device), so
        // the first one that fails names the refusal.
        if (!rq.Session.LoggedIn)
            return Refuse(rq.Cmd, RefNotLoggedOn, rq.Outcome);
        if (PhaseValue != ccPhaseWatching)
            return Refuse(rq.Cmd, RefBusy, rq.Outcome);
        if (sn.IsZero() || FindDevice(Stored, sn, UsedDevices()) < 0)
            return Refuse(rq.Cmd, RefUnknownUnit, rq.Outcome);
        SetPhaseLocked(ccPhaseRelaying);
        RelaySerial = sn;
        rq.Outcome = "answered: relaying " + FormatSerialNumber(sn);
        return Answer(rq.Cmd);
    }
    if (rq.Data[0] != 0)
        return Refuse(rq.Cmd, RefBadValue, rq.Outcome);
    // Giving back: the relayed board's number or the controller's own ends it.
    if (PhaseValue == ccPhaseRelaying && (sn == Ctrl.Serial || (!RelaySerial.IsZero() && sn == RelaySerial))) {
        SetPhaseLocked(ccPhaseWatching);
        rq.Outcome = "answered: relay ended";
    }
    // Ending while not relaying, or naming another serial, is still answered as success but leaves
    // the phase unchanged.
    return Answer(rq.Cmd);
}

std::optional<SLinkMsg> TSimController::OnServiceMode(TSimRequest& rq)
{
    if (rq.Len != 1)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    // Entering service is allowed from watching, and repeating it while already in service is
    // accepted; any other phase is refused as busy.
    if (rq.Data[0] == 1) {
        if (PhaseValue != ccPhaseWatching && PhaseValue != ccPhaseService)
            return Refuse(rq.Cmd, RefBusy, rq.Outcome);
        SetPhaseLocked(ccPhaseService);
        return Answer(rq.Cmd);
    }
    if (rq.Data[0] != 0)
        return Refuse(rq.Cmd, RefBadValue, rq.Outcome);
    if (PhaseValue == ccPhaseService)
        SetPhaseLocked(ccPhaseWatching);  // what was written and not stored is dropped
    return Answer(rq.Cmd);
}

std::optional<SLinkMsg> TSimController::OnForceAcquisition(TSimRequest& rq)
{
    if (rq.Len != 0)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    if (PhaseValue != ccPhaseWatching && PhaseValue != ccPhaseService)
        return Refuse(rq.Cmd, RefBusy, rq.Outcome);
    // Switches to learning and arms the Acquire timer to run out Opt.LearnSeconds after this
    // request's Now.
    SetPhaseLocked(ccPhaseLearn);
    Timer = TTimer::Acquire;
    TimerEnd = rq.Now + FromSeconds(Opt.LearnSeconds);
    return Answer(rq.Cmd);
}

// --------------------------------------------------- configuration

std::optional<SLinkMsg> TSimController::OnReadHeader(TSimRequest& rq)
{
    if (rq.Len != 0)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    // The buffer is HeaderLongAnswer bytes, zero-filled; only HeaderLength() of them are sent, and
    // any sent bytes beyond NetConfigHeaderSize are zeros.
    uint8_t h[HeaderLongAnswer] = {};
    std::memcpy(h, &Stored, NetConfigHeaderSize);
    // When HeaderDevices is set, it replaces the device count in this answer only; Stored keeps
    // its own NumOfDevices.
    if (HeaderDevices)
        PutLe16(h + offsetof(TNetConfig, NumOfDevices), *HeaderDevices);
    return Answer(rq.Cmd, h, static_cast<size_t>(HeaderLength()));
}

std::optional<SLinkMsg> TSimController::OnWriteHeader(TSimRequest& rq)
{
    // Only Working changes here; it reaches Stored and the store when OnStoreConfig runs.
    if (rq.Len != NetConfigHeaderSize)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    if (PhaseValue != ccPhaseService)
        return Refuse(rq.Cmd, RefNotInService, rq.Outcome);
    // The 16-bit value at offset 20 is checked against MaxDevices before anything is copied, so an
    // invalid header changes nothing.
    if (GetLe16(rq.Data + 20) > MaxDevices)
        return Refuse(rq.Cmd, RefBadValue, rq.Outcome);
    std::memcpy(&Working, rq.Data, NetConfigHeaderSize);
    return Answer(rq.Cmd);
}

std::optional<SLinkMsg> TSimController::OnReadDevice(TSimRequest& rq)
{
    if (rq.Len != 1)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    if (rq.Data[0] >= MaxDevices)
        return Refuse(rq.Cmd, RefOutOfRange, rq.Outcome);
    // This reads from Stored, not Working, so entries written in service mode are not seen until
    // stored. Any index below MaxDevices is accepted, even past the used devices, and the entry is
    // encoded for the current firmware version.
    const auto bytes = EncodeDeviceEntry(Stored.Devices[rq.Data[0]], Ctrl.Version);
    return Answer(rq.Cmd, bytes.data(), bytes.size());
}

std::optional<SLinkMsg> TSimController::OnWriteDevice(TSimRequest& rq)
{
    // The entry size depends on the firmware version, so the request must be one index byte plus
    // exactly that many bytes.
    const int n = DeviceEntrySize(Ctrl.Version);
    if (rq.Len != n + 1)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    if (rq.Data[0] >= MaxDevices)
        return Refuse(rq.Cmd, RefOutOfRange, rq.Outcome);
    if (PhaseValue != ccPhaseService)
        return Refuse(rq.Cmd, RefNotInService, rq.Outcome);
    DecodeDeviceEntry(std::span<const uint8_t>(rq.Data + 1, static_cast<size_t>(n)), Working.Devices[rq.Data[0]]);
    return Answer(rq.Cmd);
}

std::optional<SLinkMsg> TSimController::OnReadRelay(TSimRequest& rq)
{
    if (rq.Len != 2)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    // The relay index is 16 bits; its valid range is RelayCount for the current firmware version,
    // and the raw entry struct is sent.
    const int k = GetLe16(rq.Data);
    if (k >= RelayCount(Ctrl.Version))
        return Refuse(rq.Cmd, RefOutOfRange, rq.Outcome);
    return Answer(rq.Cmd, &Stored.Relays[k], sizeof(TRelayEntry));
}

std::optional<SLinkMsg> TSimController::OnWriteRelay(TSimRequest& rq)
{
    if (rq.Len != 2 + RelayEntrySize)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    const int k = GetLe16(rq.Data);
    if (k >= RelayCount(Ctrl.Version))
        return Refuse(rq.Cmd, RefOutOfRange, rq.Outcome);
    if (PhaseValue != ccPhaseService)
        return Refuse(rq.Cmd, RefNotInService, rq.Outcome);
    // The layout is a two-byte index followed by one raw relay entry, which is copied into
    // Working.
    std::memcpy(&Working.Relays[k], rq.Data + 2, sizeof(TRelayEntry));
    return Answer(rq.Cmd);
}

std::optional<SLinkMsg> TSimController::OnStoreConfig(TSimRequest& rq)
{
    if (rq.Len != 0)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    if (PhaseValue != ccPhaseService)
        return Refuse(rq.Cmd, RefNotInService, rq.Outcome);
    // Working is committed, saved, recorded in history and announced by a change message, in that
    // order. Working itself stays as it is, so further writes in the same service session build on
    // what was stored.
    Stored = Working;
    Store.SaveConfig(Stored);
    ++Count.Stores;
    AddHistory(HistChangeConfigType, nullptr, 0);
    TChangesMsg m{};
    m.MsgKind = ChangeConfigStored;
    QueueChange(m);
    rq.Outcome = "answered: configuration stored";
    return Answer(rq.Cmd);
}

std::optional<SLinkMsg> TSimController::OnReadUnitStatus(TSimRequest& rq)
{
    if (rq.Len != 1)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    // Indexes 0 through UsedDevices() inclusive are valid, because unit 0 is the controller and
    // unit i+1 is device i, as OnSetIo maps them.
    if (rq.Data[0] > UsedDevices())
        return Refuse(rq.Cmd, RefOutOfRange, rq.Outcome);
    const TUnitStatus u = UnitStatusLocked(rq.Data[0]);
    return Answer(rq.Cmd, &u, sizeof u);
}

// -------------------------------------------------- events and I/O

std::optional<SLinkMsg> TSimController::OnReadEvent(TSimRequest& rq)
{
    if (rq.Len != 0)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    // With no event, the answer is still EventSize bytes, all zero, so the reply length stays
    // fixed.
    if (Events.empty()) {
        rq.Outcome = "answered: no event";
        return Answer(rq.Cmd, nullptr, EventSize);
    }
    // Reading does not remove the event: it stays at the front and a repeated read returns it
    // again. FlagRead is what lets OnAckEvent accept an acknowledgement.
    EventFlag = FlagRead;
    return Answer(rq.Cmd, &Events.front(), EventSize);
}

std::optional<SLinkMsg> TSimController::OnAckEvent(TSimRequest& rq)
{
    if (rq.Len != EventSize)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    // An acknowledgement must repeat the front event byte for byte, and only after it was read.
    if (EventFlag == FlagRead && !Events.empty() && std::memcmp(rq.Data, &Events.front(), EventSize) == 0) {
        // The last acknowledged event is kept, so a repeated acknowledgement, for example after a
        // lost answer, is answered again without dropping the next event.
        LastAckedEvent = Events.front();
        Events.pop_front();
        // FlagWaiting means more events are queued; 0 means the queue is empty.
        EventFlag = Events.empty() ? 0 : FlagWaiting;
        ++Count.EventsDelivered;
        return Answer(rq.Cmd);
    }
    if (LastAckedEvent && std::memcmp(rq.Data, &*LastAckedEvent, EventSize) == 0) {
        rq.Outcome = "answered: acknowledged before";
        return Answer(rq.Cmd);
    }
    // Anything else, such as an acknowledgement before reading or one naming a different event, is
    // refused as a handshake error.
    return Refuse(rq.Cmd, RefHandshake, rq.Outcome);
}

// Change messages came with 3.0.3.1; older firmware does not answer them.
std::optional<SLinkMsg> TSimController::UnknownToFirmware(TSimRequest& rq)
{
    // Behaves like an unknown code: it is counted as unknown and gets no answer.
    ++Count.Unknown;
    rq.Outcome = "unknown to firmware " + FormatFirmwareVersion(Ctrl.Version);
    return std::nullopt;
}

std::optional<SLinkMsg> TSimController::OnReadChange(TSimRequest& rq)
{
    if (!HasChangeMessages(Ctrl.Version))
        return UnknownToFirmware(rq);
    if (rq.Len != 0)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    // Change messages use the same read-then-acknowledge handshake as events, on their own queue
    // and flag, with ChangeSize bytes.
    if (Changes.empty()) {
        rq.Outcome = "answered: no message";
        return Answer(rq.Cmd, nullptr, ChangeSize);
    }
    ChangeFlag = FlagRead;
    return Answer(rq.Cmd, &Changes.front(), ChangeSize);
}

std::optional<SLinkMsg> TSimController::OnAckChange(TSimRequest& rq)
{
    if (!HasChangeMessages(Ctrl.Version))
        return UnknownToFirmware(rq);
    if (rq.Len != ChangeSize)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    // As with events, the front message is dropped only after it was read and echoed exactly, and
    // a repeat of the last acknowledged message is answered as done.
    if (ChangeFlag == FlagRead && !Changes.empty() && std::memcmp(rq.Data, &Changes.front(), ChangeSize) == 0) {
        LastAckedChange = Changes.front();
        Changes.pop_front();
        ChangeFlag = Changes.empty() ? 0 : FlagWaiting;
        ++Count.ChangesDelivered;
        return Answer(rq.Cmd);
    }
    if (LastAckedChange && std::memcmp(rq.Data, &*LastAckedChange, ChangeSize) == 0) {
        rq.Outcome = "answered: acknowledged before";
        return Answer(rq.Cmd);
    }
    return Refuse(rq.Cmd, RefHandshake, rq.Outcome);
}

std::optional<SLinkMsg> TSimController::OnSetIo(TSimRequest& rq)
{
    if (rq.Len != EventSize)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    // The request is a signal event. Its serial number picks the unit, Line picks the output word
    // (0 for own relays, 1..16 for expansions), and Data holds a 16-bit mask followed by a 16-bit
    // state.
    TSignalEvent io;
    std::memcpy(&io, rq.Data, sizeof io);
    const uint8_t kind = io.Kind();
    const uint8_t expansion = io.Line;
    // Only data events of the output kinds are accepted, and a Line above 16 is refused before it
    // could index past Outputs.
    if (!io.DataEvent() || kind < DataKindOutputs || kind > DataKindOutputState || expansion > 16)
        return Refuse(rq.Cmd, RefBadValue, rq.Outcome);
    // Only bits set in mask change. For example, out 0x00F0 with mask 0x000F and state 0x0003
    // becomes 0x00F3.
    const uint16_t mask = GetLe16(io.Data), state = GetLe16(io.Data + 2);
    TSignalEvent ev{};
    ev.SerialNumber = io.SerialNumber;
    ev.Line = 4;
    PutLe16(ev.Data, mask);
    if (io.SerialNumber == KivMapSerial) {
        // The map unit has inputs only: whatever the kind, they are set.
        MapInputs = static_cast<uint16_t>((MapInputs & ~mask) | (state & mask));
        ev.EvFlags = 0x08 | DataKindInputs;
        PutLe16(ev.Data + 2, MapInputs);
    } else {
        // Unit 0 is the controller's own board; unit i+1 is the i-th used device of Stored.
        int unit = io.SerialNumber == Ctrl.Serial ? 0 : -1;
        if (unit < 0) {
            const int i = FindDevice(Stored, io.SerialNumber, UsedDevices());
            unit = i < 0 ? -1 : i + 1;
        }
        TBusBoard* b = unit < 0 ? nullptr : UnitBoard(unit);
        // A board marked absent is refused in the same way as an unknown one.
        if (!b || !b->Present)
            return Refuse(rq.Cmd, RefUnknownUnit, rq.Outcome);
        uint16_t& out = b->Outputs[expansion];
        out = static_cast<uint16_t>((out & ~mask) | (state & mask));
        ev.EvFlags = 0x08 | DataKindOutputState;
        PutLe16(ev.Data + 2, out);
        ev.Data[4] = expansion;
    }
    // The request bytes are recorded as a sent-I/O history record, then the confirming event is
    // queued under its own history type.
    uint8_t body[EventSize];
    std::memcpy(body, rq.Data, EventSize);
    AddHistory(HistSendIoType, body, sizeof body);
    QueueEvent(ev, HistIoType);
    return Answer(rq.Cmd);
}

std::optional<SLinkMsg> TSimController::OnRefreshSignals(TSimRequest& rq)
{
    if (rq.Len != 0)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    RefreshSignals();
    return Answer(rq.Cmd);
}

// ---------------------------------------- clock and security level

std::optional<SLinkMsg> TSimController::OnReadClock(TSimRequest& rq)
{
    uint8_t s[4];
    // The clock goes out as a 32-bit little-endian value from ClockNow; no length check is made.
    PutLe32(s, ClockNow());
    return Answer(rq.Cmd, s, 4);
}

std::optional<SLinkMsg> TSimController::OnWriteClock(TSimRequest& rq)
{
    if (rq.Len != 4)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    // Only an offset from the host's local seconds since 1990 is kept, so the clock keeps running
    // after it is set. For example, writing a value 3600 above the host's value gives an offset of
    // 3600, which SaveController persists.
    Ctrl.ClockOffset = int64_t(GetLe32(rq.Data)) - LocalSecondsSince1990(std::chrono::system_clock::now());
    SaveController();
    return Answer(rq.Cmd);
}

std::optional<SLinkMsg> TSimController::OnSetSecurityLevel(TSimRequest& rq)
{
    uint8_t a[SecurityLevelSize] = {};
    // The request is copied into a zeroed buffer of fixed size, so even a short request gets a
    // full-size answer echoing what it sent.
    std::memcpy(a, rq.Data, static_cast<size_t>(std::min(rq.Len, SecurityLevelSize)));
    // The level is a signed 16-bit value at offset 3; only 0..255 with byte 0 equal to 1 is
    // accepted.
    const int16_t level = static_cast<int16_t>(GetLe16(a + 3));
    if (rq.Len != SecurityLevelSize || a[0] != 0x01 || level < 0 || level > 255) {
        a[0] &= static_cast<uint8_t>(~0x04);  // bit 2 clear: not done
        ++Count.Refused;
        rq.Outcome = "answered: level not set";
        return Answer(rq.Cmd, a, sizeof a);
    }
    // Bit 2 set in the echoed first byte reports that the level was set.
    a[0] |= 0x04;
    Ctrl.SecurityLevel = level;
    SaveController();
    TChangesMsg m{};
    m.MsgKind = TChangesMsg::KindSecurityLevel;
    m.LevelValue = static_cast<uint8_t>(level);
    // Byte 2 of the request is passed on as the change message's code.
    m.CodeValue = rq.Data[2];
    QueueChange(m);
    return Answer(rq.Cmd, a, sizeof a);
}

// --------------------------------------------------------- history

std::optional<SLinkMsg> TSimController::OnHistoryInfo(TSimRequest& rq)
{
    HistoryRead = 0;  // a download starts from the oldest record
    uint8_t a[5];
    // The answer is the total history size in bytes (LE32), followed by the memory fill percent
    // from the status.
    PutLe32(a, static_cast<uint32_t>(HistoryBytes));
    a[4] = StatusLocked().MemoryPercent;
    return Answer(rq.Cmd, a, sizeof a);
}

std::optional<SLinkMsg> TSimController::OnHistoryRecord(TSimRequest& rq)
{
    // Records are returned one per request from HistoryRead, which OnHistoryInfo resets. After the
    // last record, every further request gets the end marker stamped with the current clock.
    if (HistoryRead < HistoryRecords.size()) {
        const auto& r = HistoryRecords[HistoryRead++];
        return Answer(rq.Cmd, r.data(), r.size());
    }
    uint8_t end[HistoryHeaderSize] = {};
    PutLe32(end, ClockNow());
    rq.Outcome = "answered: end of history";
    // A header with body length 0, or (as told) an answer shorter than a header.
    return Answer(rq.Cmd, end, static_cast<size_t>(HistoryEndLength));
}

std::optional<SLinkMsg> TSimController::OnClearHistory(TSimRequest& rq)
{
    if (rq.Len != 0)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    ClearHistory();
    return Answer(rq.Cmd);
}

// -------------------------------------------------------- firmware

std::optional<SLinkMsg> TSimController::OnFirmwareBegin(TSimRequest& rq)
{
    if (rq.Len != 3)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    if (PhaseValue != ccPhaseService)
        return Refuse(rq.Cmd, RefNotInService, rq.Outcome);
    // The request gives the block count as LE16 and the block size as one byte, so a block is at
    // most 255 bytes.
    const int count = GetLe16(rq.Data), size = rq.Data[2];
    // For example, 1000 blocks of 128 bytes make 128000 bytes, which is under the cap; a zero
    // count or zero size is refused.
    if (count == 0 || size == 0 || size_t(count) * size_t(size) > MaxFirmwareImage)
        return Refuse(rq.Cmd, RefBadValue, rq.Outcome);
    FwBegun = true;
    FwCount = count;
    FwSize = size;
    // The image is reset to zeros and every block marked missing, so a second Begin discards
    // blocks already received.
    FwImage.assign(size_t(count) * size_t(size), 0);
    FwHave.assign(size_t(count), false);
    return Answer(rq.Cmd);
}

std::optional<SLinkMsg> TSimController::OnFirmwareBlock(TSimRequest& rq)
{
    if (!FwBegun)
        return Refuse(rq.Cmd, RefSequence, rq.Outcome);
    if (rq.Len != FwSize + 2)
        return Refuse(rq.Cmd, RefBadLength, rq.Outcome);
    // Each block is an LE16 index followed by exactly FwSize bytes. Blocks may come in any order,
    // and a repeated index overwrites the earlier data.
    const int index = GetLe16(rq.Data);
    if (index >= FwCount)
        return Refuse(rq.Cmd, RefOutOfRange, rq.Outcome);
    std::memcpy(FwImage.data() + size_t(index) * size_t(FwSize), rq.Data + 2, size_t(FwSize));
    FwHave[size_t(index)] = true;
    return Answer(rq.Cmd);
}

std::optional<SLinkMsg> TSimController::OnFirmwareCheck(TSimRequest& rq)
{
    if (!FwBegun)
        return Refuse(rq.Cmd, RefSequence, rq.Outcome);
    // The sum is a plain byte sum over the whole image, including zero-filled blocks that have not
    // arrived.
    const auto received = std::count(FwHave.begin(), FwHave.end(), true);
    uint32_t sum = 0;
    for (uint8_t b : FwImage)
        sum += b;
    // An injected checksum error affects one check only, because the flag is cleared as soon as it
    // is used.
    if (FwCheckError) {
        FwCheckError = false;
        ++sum;
        rq.Outcome = "answered: checksum error (as told)";
    }
    uint8_t a[FirmwareCheckSize] = {};
    // The answer holds a complete flag (LE16), the sum at offset 2 as 16 bits, the received block
    // count (LE16), the sum at 6 as 32 bits, and the image's version.
    PutLe16(a, received == FwCount ? 1 : 0);
    PutLe16(a + 2, sum);
    PutLe16(a + 4, static_cast<uint32_t>(received));
    PutLe32(a + 6, sum);
    PutLe32(a + 10, ImageVersion(FwImage));
    return Answer(rq.Cmd, a, sizeof a);
}

std::optional<SLinkMsg> TSimController::OnFirmwareEnd(TSimRequest& rq)
{
    if (!FwBegun)
        return Refuse(rq.Cmd, RefSequence, rq.Outcome);
    // Every block must have arrived; a prior OnFirmwareCheck is not required.
    if (std::count(FwHave.begin(), FwHave.end(), true) != FwCount)
        return Refuse(rq.Cmd, RefIncomplete, rq.Outcome);
    const FirmwareVersion v = ImageVersion(FwImage);
    // When ImageVersion yields no version, the controller keeps its current one.
    if (v)
        Ctrl.Version = v;
    // Relays beyond the new version's RelayCount are cleared in Stored, so a version with fewer
    // relays leaves no stale entries.
    for (int k = RelayCount(Ctrl.Version); k < MaxRelays; ++k)
        ClearRelay(Stored, k);
    // A new firmware starts with an empty event memory.
    Events.clear();
    EventFlag = 0;
    Changes.clear();
    ChangeFlag = 0;
    ClearHistory();
    FwImage.clear();
    SaveController();
    Store.SaveConfig(Stored);
    // The controller and configuration are saved first, then the restart starts at this request's
    // time.
    StartRestart(rq.Now, -1, true);
    rq.Outcome = "answered: restarting with firmware " + FormatFirmwareVersion(Ctrl.Version);
    return Answer(rq.Cmd);
}

}  // namespace kivsim
