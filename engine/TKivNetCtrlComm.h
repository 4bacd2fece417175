// The program's side of the controller protocol: one operation per request,
// each an atomic exchange through the link library under a re-entrant lock.
// No request raises; every failure is a false result.
#ifndef KIV_TKIVNETCTRLCOMM_H
#define KIV_TKIVNETCTRLCOMM_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "CtrlProtocol.h"
#include "DateTime.h"
#include "NetData.h"
#include "TOrsMutex.h"
#include "kci.h"

namespace kiv {

class TKivNetCtrlComm {
public:
    // Creates the library's connection (replacing any other); its errors
    // (std::runtime_error) reach the caller.
    explicit TKivNetCtrlComm(const SLinkParams& params);
    ~TKivNetCtrlComm();
    TKivNetCtrlComm(const TKivNetCtrlComm&) = delete;
    TKivNetCtrlComm& operator=(const TKivNetCtrlComm&) = delete;

    uint8_t LinkKind() const { return Params.LinkKind; }
    const SLinkParams& LinkParams() const { return Params; }

    // One exchange: protocol byte 0x80, frame mode 2.
    bool Transact(SLinkMsg& request, SLinkMsg& answer);
    // Transact with the internal answer, copied over msg (also after a failure).
    bool Exchange(SLinkMsg& msg);

    bool ReadStatus(TCtrlStatus& status);
    bool ReadVersion(FirmwareVersion& version);
    // answered (when given) tells a refused password from a failed exchange.
    bool Login(const std::string& password, bool* answered = nullptr);
    // answerNonZero, when given, receives whether the answer byte was non-zero.
    bool SetOnline(bool open, bool* answerNonZero = nullptr);
    bool Relay(bool take, const TSerialNumber& unit);
    bool ServiceMode(bool enter);
    bool ForceAcquisition();
    bool ReadHeader(TNetConfig& cfg);
    bool WriteHeader(const TNetConfig& cfg);
    bool ReadDevice(int index, TDeviceEntry& entry);
    bool WriteDevice(int index, const TDeviceEntry& entry, FirmwareVersion version);
    bool ReadRelay(int index, TRelayEntry& entry);
    bool WriteRelay(int index, const TRelayEntry& entry);
    bool StoreConfig();
    bool ReadUnitStatus(int unitIndex, TUnitStatus& status);
    // How a record request was answered: not at all (or with another code),
    // with the record, or with the record's code and another length.
    enum class TRecordAnswer : uint8_t { Failed, Record, Malformed };
    // The record, or for a malformed answer its bytes in raw (record then
    // holds them cut or zero-filled to the record's size).
    TRecordAnswer ReadEventAnswer(TSignalEvent& event, std::vector<uint8_t>& raw);
    TRecordAnswer ReadChangeAnswer(TChangesMsg& msg, std::vector<uint8_t>& raw);
    bool ReadEvent(TSignalEvent& event);
    bool AckEvent(const TSignalEvent& event);
    bool ReadChange(TChangesMsg& msg);
    bool AckChange(const TChangesMsg& msg);
    bool SetIo(const TSignalEvent& record);
    bool RefreshSignals();
    bool ReadClock(TDateTime& t);
    bool WriteClock(TDateTime t);
    bool SetSecurityLevel(int16_t level);
    bool HistoryInfo(uint32_t& count, uint8_t& flags);
    // header: the record's 7 header bytes (zeros for a short answer); body: the rest.
    // answerLength, when given, receives the answer's length.
    bool HistoryRecord(std::array<uint8_t, HistoryHeaderSize>& header, std::vector<uint8_t>& body,
                       int* answerLength = nullptr);
    // The answer's bytes as they came (the history download judges them).
    bool HistoryAnswer(std::vector<uint8_t>& answer);
    bool ClearHistory();
    bool FirmwareBegin(uint16_t blocks, uint8_t blockSize);
    bool FirmwareBlock(uint16_t index, const uint8_t* bytes, int count);
    bool FirmwareCheck(std::array<uint8_t, FirmwareCheckSize>& result);
    bool FirmwareEnd();

    // The request record as Login builds it (for tests of its layout).
    static SLinkMsg LoginRequest(const std::string& password);

private:
    // Exchange of a fresh request with code and data; the answer lands in msg.
    bool Ask(uint8_t code, const void* data, int len, SLinkMsg& answer);
    static bool Is(const SLinkMsg& answer, uint8_t code, int len) { return answer.Cmd == code && answer.Len == len; }

    SLinkParams Params;
    TOrsMutex Lock;
    SLinkMsg Answer{};
};

}  // namespace kiv

#endif
