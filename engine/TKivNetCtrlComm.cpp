/*
 * Implements the controller's requests over the kci library's single connection, which the
 * constructor creates and the destructor deletes. Most operations build a request through Ask,
 * send it through Exchange and Transact, then check the answer's command code and length before
 * decoding it or reporting success. Transact stamps the protocol byte and frame mode and turns
 * library exceptions into false. Exchange and Transact each take the same lock, and Exchange
 * copies the shared Answer member back over the caller's record while still holding it. ReadRelay
 * alone calls Transact directly with its own answer record.
 */
#include "TKivNetCtrlComm.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "LittleEndian.h"
#include "NetCodec.h"

namespace kiv {

namespace {

// How long each request waits for the lock; if the wait fails, the request returns false without
// sending anything.
constexpr uint32_t LockWaitMs = 6000;
constexpr int32_t ModemTxTimeoutMs = 700;

// Views only the answer's first Len bytes, so the decoders never see the zero padding after them.
std::span<const uint8_t> AnswerBytes(const SLinkMsg& m) { return {m.Data, m.Len}; }

}  // namespace

TKivNetCtrlComm::TKivNetCtrlComm(const SLinkParams& params) : Params(params)
{
    // Params is the member copy, so the library is given storage that lives as long as this
    // object.
    kciCreateNewConnection(&Params);
    if (Params.LinkKind == lkModem)
        kciSetTxTimeout(ModemTxTimeoutMs);
    kciSetNotifyRx(0, 0);
    kciSetNotifyError(0, 0);
}

TKivNetCtrlComm::~TKivNetCtrlComm() { kciDeleteConnection(); }

bool TKivNetCtrlComm::Transact(SLinkMsg& request, SLinkMsg& answer)
{
    // The lock is re-entrant, which Exchange relies on: it already holds the lock when it calls
    // this.
    TOrsLockHold hold(Lock, LockWaitMs);
    if (!hold)
        return false;
    request.Prot = CtrlProt;
    // Keeps the upper five flag bits and replaces the low three with the frame mode; for example,
    // flags 0x2D keep 0x28 and gain the mode in bits 0 to 2.
    request.Flags = static_cast<uint8_t>((request.Flags & 0xF8) | CtrlFrameMode);
    // Library errors become a false result, so callers only ever test the return value.
    try {
        return kciConnectedRequest(&request, &answer) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool TKivNetCtrlComm::Exchange(SLinkMsg& msg)
{
    // Held across Transact and the copy below, so another caller cannot overwrite the shared
    // Answer before it reaches msg.
    TOrsLockHold hold(Lock, LockWaitMs);
    if (!hold)
        return false;
    const bool ok = Transact(msg, Answer);
    // The copy happens even when the exchange failed, so msg then holds whatever Answer last
    // contained.
    std::memcpy(&msg, &Answer, sizeof msg);
    return ok;
}

bool TKivNetCtrlComm::Ask(uint8_t code, const void* data, int len, SLinkMsg& answer)
{
    // Clearing the record zeroes every byte past len, and the answer later overwrites this same
    // record; HistoryInfo relies on those zeros.
    answer = SLinkMsg{};
    answer.Cmd = code;
    answer.Len = static_cast<uint8_t>(len);
    if (len > 0)
        std::memcpy(answer.Data, data, static_cast<size_t>(len));
    return Exchange(answer);
}

bool TKivNetCtrlComm::ReadStatus(TCtrlStatus& status)
{
    SLinkMsg m;
    // Only the command code is checked here; DecodeCtrlStatus judges the length.
    return Ask(ccReadStatus, nullptr, 0, m) && m.Cmd == ccReadStatus && DecodeCtrlStatus(AnswerBytes(m), status);
}

bool TKivNetCtrlComm::ReadVersion(FirmwareVersion& version)
{
    SLinkMsg m;
    if (!Ask(ccReadVersion, nullptr, 0, m) || !Is(m, ccReadVersion, VersionAnswerSize))
        return false;
    // The version is the answer's first four bytes read as little-endian.
    version = GetLe32(m.Data);
    return true;
}

SLinkMsg TKivNetCtrlComm::LoginRequest(const std::string& password)
{
    SLinkMsg m{};
    m.Cmd = ccLogin;
    // A password of exactly LoginMaxChars characters takes the other branch and gets a terminator.
    // For example, "abc" gives Len 4 with Data "abc\0", because the record was zero-filled.
    if (password.size() > static_cast<size_t>(LoginMaxChars)) {
        std::memcpy(m.Data, password.data(), LoginMaxChars);  // cut, without terminator
        m.Len = LoginMaxChars;
    } else {
        std::memcpy(m.Data, password.data(), password.size());
        m.Len = static_cast<uint8_t>(password.size() + 1);
    }
    return m;
}

bool TKivNetCtrlComm::Login(const std::string& password, bool* answered)
{
    SLinkMsg m = LoginRequest(password);
    const bool exchanged = Exchange(m);
    if (answered)
        *answered = exchanged;
    // Success needs a one-byte ccLogin answer with a non-zero byte; a zero byte means the password
    // was refused while *answered is still true.
    return exchanged && Is(m, ccLogin, 1) && m.Data[0] != 0;
}

bool TKivNetCtrlComm::SetOnline(bool open, bool* answerNonZero)
{
    SLinkMsg m;
    const uint8_t b = open ? 1 : 0;
    // Only the answer length is checked, not its command code.
    if (!Ask(ccSetOnline, &b, 1, m) || m.Len != 1)
        return false;
    if (answerNonZero)
        *answerNonZero = m.Data[0] != 0;
    return true;
}

bool TKivNetCtrlComm::Relay(bool take, const TSerialNumber& unit)
{
    // Byte 0 is the take flag, the serial number's bytes follow from offset 1, and any byte left
    // over stays zero.
    uint8_t data[8] = {static_cast<uint8_t>(take ? 1 : 0)};
    std::memcpy(data + 1, &unit, sizeof unit);
    SLinkMsg m;
    return Ask(ccRelay, data, sizeof data, m) && Is(m, ccRelay, 0);
}

bool TKivNetCtrlComm::ServiceMode(bool enter)
{
    const uint8_t b = enter ? 1 : 0;
    SLinkMsg m;
    return Ask(ccServiceMode, &b, 1, m) && Is(m, ccServiceMode, 0);
}

bool TKivNetCtrlComm::ForceAcquisition()
{
    SLinkMsg m;
    return Ask(ccForceAcquisition, nullptr, 0, m) && Is(m, ccForceAcquisition, 0);
}

bool TKivNetCtrlComm::ReadHeader(TNetConfig& cfg)
{
    SLinkMsg m;
    return Ask(ccReadHeader, nullptr, 0, m) && m.Cmd == ccReadHeader && DecodeHeader(AnswerBytes(m), cfg);
}

bool TKivNetCtrlComm::WriteHeader(const TNetConfig& cfg)
{
    const auto header = EncodeHeader(cfg);
    SLinkMsg m;
    return Ask(ccWriteHeader, header.data(), static_cast<int>(header.size()), m) && Is(m, ccWriteHeader, 0);
}

bool TKivNetCtrlComm::ReadDevice(int index, TDeviceEntry& entry)
{
    const uint8_t b = static_cast<uint8_t>(index);
    SLinkMsg m;
    return Ask(ccReadDevice, &b, 1, m) && m.Cmd == ccReadDevice && DecodeDeviceEntry(AnswerBytes(m), entry);
}

bool TKivNetCtrlComm::WriteDevice(int index, const TDeviceEntry& entry, FirmwareVersion version)
{
    const auto bytes = EncodeDeviceEntry(entry, version);
    // The index byte comes first; the length sent is the encoded size plus one, so an entry
    // encoded shorter for the given version sends only those bytes.
    uint8_t data[1 + sizeof(TDeviceEntry)] = {static_cast<uint8_t>(index)};
    std::memcpy(data + 1, bytes.data(), bytes.size());
    SLinkMsg m;
    return Ask(ccWriteDevice, data, static_cast<int>(bytes.size() + 1), m) && Is(m, ccWriteDevice, 0);
}

bool TKivNetCtrlComm::ReadRelay(int index, TRelayEntry& entry)
{
    // Sent with an answer record of its own, as the protocol class always did.
    SLinkMsg request{}, answer{};
    request.Cmd = ccReadRelay;
    request.Len = 2;
    // Unlike the device index, this one goes out as two little-endian bytes.
    PutLe16(request.Data, static_cast<uint16_t>(index));
    return Transact(request, answer) && Is(answer, ccReadRelay, RelayEntrySize) &&
           DecodeRecord(AnswerBytes(answer), entry);
}

bool TKivNetCtrlComm::WriteRelay(int index, const TRelayEntry& entry)
{
    uint8_t data[2 + sizeof(TRelayEntry)];
    PutLe16(data, static_cast<uint16_t>(index));
    // The entry's memory goes out as is, not through an encoder.
    std::memcpy(data + 2, &entry, sizeof entry);
    SLinkMsg m;
    return Ask(ccWriteRelay, data, sizeof data, m) && Is(m, ccWriteRelay, 0);
}

bool TKivNetCtrlComm::StoreConfig()
{
    SLinkMsg m;
    return Ask(ccStoreConfig, nullptr, 0, m) && Is(m, ccStoreConfig, 0);
}

bool TKivNetCtrlComm::ReadUnitStatus(int unitIndex, TUnitStatus& status)
{
    const uint8_t b = static_cast<uint8_t>(unitIndex);
    SLinkMsg m;
    return Ask(ccReadUnitStatus, &b, 1, m) && Is(m, ccReadUnitStatus, UnitStatusAnswerSize) &&
           DecodeRecord(AnswerBytes(m), status);
}

namespace {

template <class TRecord>
TKivNetCtrlComm::TRecordAnswer RecordAnswer(bool exchanged, const SLinkMsg& m, uint8_t code, TRecord& record,
                                            std::vector<uint8_t>& raw)
{
    using TAnswer = TKivNetCtrlComm::TRecordAnswer;
    // raw is cleared first, so it stays empty for Failed and Record answers.
    raw.clear();
    if (!exchanged || m.Cmd != code)
        return TAnswer::Failed;
    if (m.Len == sizeof(TRecord)) {
        std::memcpy(&record, m.Data, sizeof record);
        return TAnswer::Record;
    }
    // For example, a 3-byte answer for a 10-byte record fills raw with 3 bytes and gives a record
    // of those 3 bytes followed by 7 zeros.
    raw.assign(m.Data, m.Data + m.Len);
    record = TRecord{};
    std::memcpy(&record, m.Data, std::min<size_t>(m.Len, sizeof record));
    return TAnswer::Malformed;
}

}  // namespace

TKivNetCtrlComm::TRecordAnswer TKivNetCtrlComm::ReadEventAnswer(TSignalEvent& event, std::vector<uint8_t>& raw)
{
    SLinkMsg m;
    const bool exchanged = Ask(ccReadEvent, nullptr, 0, m);
    return RecordAnswer(exchanged, m, ccReadEvent, event, raw);
}

TKivNetCtrlComm::TRecordAnswer TKivNetCtrlComm::ReadChangeAnswer(TChangesMsg& msg, std::vector<uint8_t>& raw)
{
    SLinkMsg m;
    const bool exchanged = Ask(ccReadChange, nullptr, 0, m);
    return RecordAnswer(exchanged, m, ccReadChange, msg, raw);
}

bool TKivNetCtrlComm::ReadEvent(TSignalEvent& event)
{
    SLinkMsg m;
    // Unlike ReadEventAnswer, this folds a wrong-length answer into a plain false.
    return Ask(ccReadEvent, nullptr, 0, m) && Is(m, ccReadEvent, EventSize) && DecodeRecord(AnswerBytes(m), event);
}

bool TKivNetCtrlComm::AckEvent(const TSignalEvent& event)
{
    SLinkMsg m;
    // The first EventSize bytes of the event's memory are sent unchanged.
    return Ask(ccAckEvent, &event, EventSize, m) && Is(m, ccAckEvent, 0);
}

bool TKivNetCtrlComm::ReadChange(TChangesMsg& msg)
{
    SLinkMsg m;
    return Ask(ccReadChange, nullptr, 0, m) && Is(m, ccReadChange, ChangeSize) && DecodeRecord(AnswerBytes(m), msg);
}

bool TKivNetCtrlComm::AckChange(const TChangesMsg& msg)
{
    SLinkMsg m;
    return Ask(ccAckChange, &msg, ChangeSize, m) && Is(m, ccAckChange, 0);
}

bool TKivNetCtrlComm::SetIo(const TSignalEvent& record)
{
    SLinkMsg m;
    return Ask(ccSetIo, &record, EventSize, m) && Is(m, ccSetIo, 0);
}

bool TKivNetCtrlComm::RefreshSignals()
{
    SLinkMsg m;
    return Ask(ccRefreshSignals, nullptr, 0, m) && Is(m, ccRefreshSignals, 0);
}

bool TKivNetCtrlComm::ReadClock(TDateTime& t)
{
    SLinkMsg m;
    if (!Ask(ccReadClock, nullptr, 0, m) || !Is(m, ccReadClock, 4))
        return false;
    t = ControllerSecondsToDateTime(GetLe32(m.Data));
    return true;
}

bool TKivNetCtrlComm::WriteClock(TDateTime t)
{
    const uint32_t s = DateTimeToControllerSeconds(t);
    // Sent little-endian; for example, s = 0x01020304 goes out as 04 03 02 01.
    uint8_t data[4] = {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s >> 16),
                       static_cast<uint8_t>(s >> 24)};
    SLinkMsg m;
    return Ask(ccWriteClock, data, 4, m) && Is(m, ccWriteClock, 0);
}

bool TKivNetCtrlComm::SetSecurityLevel(int16_t level)
{
    // The first three bytes are fixed and the level follows little-endian at offsets 3 and 4, so
    // level -1 sends FF FF. Success needs an answer of the same size with bit 0x04 set in byte 0
    // and the level echoed back.
    uint8_t data[SecurityLevelSize] = {0x01, 0, 254};
    PutLe16(data + 3, static_cast<uint16_t>(level));
    SLinkMsg m;
    return Ask(ccSetSecurityLevel, data, sizeof data, m) && m.Len == SecurityLevelSize && (m.Data[0] & 0x04) &&
           m.Data[3] == data[3] && m.Data[4] == data[4];
}

bool TKivNetCtrlComm::HistoryInfo(uint32_t& count, uint8_t& flags)
{
    SLinkMsg m;
    if (!Ask(ccHistoryInfo, nullptr, 0, m) || m.Len == 0)
        return false;
    count = GetLe32(m.Data);  // shorter answers read the zeros the record was cleared with
    // A one-byte answer still succeeds here, with count taken from byte 0 and the flags zero.
    flags = m.Data[4];
    return true;
}

bool TKivNetCtrlComm::HistoryRecord(std::array<uint8_t, HistoryHeaderSize>& header, std::vector<uint8_t>& body,
                                    int* answerLength)
{
    SLinkMsg m;
    if (!Ask(ccHistoryRecord, nullptr, 0, m))
        return false;
    if (answerLength)
        *answerLength = m.Len;
    header.fill(0);
    body.clear();
    // A shorter answer still returns true, with a zero header and an empty body; answerLength is
    // how a caller tells that case apart.
    if (m.Len >= HistoryHeaderSize) {
        std::memcpy(header.data(), m.Data, HistoryHeaderSize);
        body.assign(m.Data + HistoryHeaderSize, m.Data + m.Len);
    }
    return true;
}

bool TKivNetCtrlComm::HistoryAnswer(std::vector<uint8_t>& answer)
{
    SLinkMsg m;
    if (!Ask(ccHistoryRecord, nullptr, 0, m))
        return false;
    answer.assign(m.Data, m.Data + m.Len);
    return true;
}

bool TKivNetCtrlComm::ClearHistory()
{
    SLinkMsg m;
    // Only an empty answer counts as success; the command code is not checked.
    return Ask(ccClearHistory, nullptr, 0, m) && m.Len == 0;
}

bool TKivNetCtrlComm::FirmwareBegin(uint16_t blocks, uint8_t blockSize)
{
    uint8_t data[3];
    // The block count goes little-endian in bytes 0 and 1, and the block size in byte 2.
    PutLe16(data, blocks);
    data[2] = blockSize;
    SLinkMsg m;
    return Ask(ccFirmwareBegin, data, 3, m) && m.Len == 0;
}

bool TKivNetCtrlComm::FirmwareBlock(uint16_t index, const uint8_t* bytes, int count)
{
    // The two index bytes plus at most 229 data bytes make up the 231-byte buffer below.
    if (count < 0 || count > 229)
        return false;  // index and block must fit the message
    uint8_t data[231];
    PutLe16(data, index);
    std::memcpy(data + 2, bytes, static_cast<size_t>(count));
    SLinkMsg m;
    return Ask(ccFirmwareBlock, data, count + 2, m) && m.Len == 0;
}

bool TKivNetCtrlComm::FirmwareCheck(std::array<uint8_t, FirmwareCheckSize>& result)
{
    SLinkMsg m;
    // Any answer length other than FirmwareCheckSize is a failure, and result is then left
    // untouched.
    if (!Ask(ccFirmwareCheck, nullptr, 0, m) || m.Len != FirmwareCheckSize)
        return false;
    std::memcpy(result.data(), m.Data, FirmwareCheckSize);
    return true;
}

bool TKivNetCtrlComm::FirmwareEnd()
{
    SLinkMsg m;
    return Ask(ccFirmwareEnd, nullptr, 0, m) && m.Len == 0;
}

}  // namespace kiv
