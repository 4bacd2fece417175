// The object behind the library's one connection: pairs requests with
// answers over a device and a codec chosen by the connection kind.
#ifndef KIV_TKIVLINK_H
#define KIV_TKIVLINK_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "TKivCodec.h"
#include "TKivDev.h"
#include "TOrsMutex.h"
#include "kci.h"

namespace kiv {

constexpr int LinkBufferSize = 693;
constexpr uint32_t LinkLockWaitMs = 6000;

enum class TAnswerVerdict { Accepted, Ignored, Refused };

// How a decoded answer is judged against the request sent; logText names the
// level-15 entry, or is null when none is written.
TAnswerVerdict JudgeAnswer(int linkKind, const SLinkMsg& sent, const SLinkMsg& answer, const char** logText);

// Decodes one read of received bytes and every further frame the codec
// already holds, judging each, until one is accepted or refused: the verdict
// of that one (answer holds it), or Ignored when none was. Judgements are
// logged at level 15.
TAnswerVerdict DrainAnswers(int linkKind, const SLinkMsg& sent, TKivCodec& codec, const uint8_t* bytes, int count,
                            SLinkMsg& answer);

// "TCP:host:port" and the like, as creation logs it.
std::string LinkDescription(const SLinkParams& params);

class TKivLink {
public:
    // Raises std::runtime_error ("Bad device", "Bad codec" or the device's own).
    explicit TKivLink(const SLinkParams& params);
    // For tests: a link over a given device and codec.
    TKivLink(const SLinkParams& params, std::unique_ptr<TKivDev> device, std::unique_ptr<TKivCodec> codec);
    ~TKivLink();
    TKivLink(const TKivLink&) = delete;
    TKivLink& operator=(const TKivLink&) = delete;

    bool ConnectedRequest(const SLinkMsg& request, SLinkMsg& answer);
    bool Send(const SLinkMsg& request, SLinkMsg& answer);
    bool WaitToConnect(int32_t timeoutMs);
    bool IsConnected();
    bool IsValid();
    void Suspend();
    void Resume();

    // Written by kciSetTxTimeout from any thread.
    std::atomic<int32_t> TxTimeout{1000};

private:
    SLinkParams Params;
    std::unique_ptr<TKivDev> Device;
    std::unique_ptr<TKivCodec> Codec;
    int32_t Wait = 0;
    uint8_t TxBuf[LinkBufferSize] = {};
    uint8_t RxBuf[LinkBufferSize] = {};
    SLinkMsg TxMsg = {};
    TOrsMutex Lock;
    int32_t Msc = -1;
};

}  // namespace kiv

#endif
