// Plain frames of the serial line, the modem and plain TCP:
//   03 02 [FF Prot] Length Cmd Data... Check 03
// with 02, 03 and 10 stuffed as 10 xx between the start byte and the check
// byte, and an additive check byte that brings the frame's sum to 0.
#ifndef KIV_TKIVCOMCODEC_H
#define KIV_TKIVCOMCODEC_H

#include <cstdint>

#include "TKivCodec.h"

namespace kiv {

class TKivComCodec : public TKivCodec {
public:
    bool Decode(const uint8_t* bytes, int count, SLinkMsg& answer) override;
    int Encode(const SLinkMsg& message, uint8_t* buffer, int size) override;
    void Reset() override;

    // Decoder states.
    enum : int32_t {
        stIdle = 0,
        stStarted = 1,
        stBody = 2,
        stCheck = 3,
        stEnd = 4,
        stError = 5,
        stExtended = 6,
        stProt = 7,
    };

    // Reason kept on entering stError, for a debugger; nothing reads it.
    enum TErrorReason : uint8_t { erNone, erLength, erProtLength, erSum };

    int32_t DecoderState() const { return State; }

private:
    // True when b completes a frame (then placed in answer).
    bool Feed(uint8_t b, SLinkMsg& answer);
    // The escape rule: false when b only announced a stuffed byte.
    bool Unescape(uint8_t b);
    void Fail(TErrorReason reason);

    uint8_t Sum = 0;
    uint8_t Body[695] = {};
    uint32_t Stored = 0;
    uint32_t Remaining = 0;
    bool Escape = false;
    int32_t State = stIdle;
    uint8_t RxProt = 0;
    bool RxExtended = false;
    TErrorReason Error = erNone;
};

}  // namespace kiv

#endif
