// Framing of messages on the wire; one codec per connection.
#ifndef KIV_TKIVCODEC_H
#define KIV_TKIVCODEC_H

#include <cstdint>

#include "kci.h"

namespace kiv {

class TKivCodec {
public:
    virtual ~TKivCodec() = default;
    // Consume received bytes; true when a complete message is in answer.
    // Called with count 0 it only hands out a frame that an earlier call
    // already holds complete (stream codecs); others return false.
    virtual bool Decode(const uint8_t* bytes, int count, SLinkMsg& answer) = 0;
    // Frame message into buffer; the frame length, 0 when it does not fit.
    virtual int Encode(const SLinkMsg& message, uint8_t* buffer, int size) = 0;
    // Forget a partly received frame.
    virtual void Reset() = 0;
};

}  // namespace kiv

#endif
