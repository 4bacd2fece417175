// The transport of one connection, as the link engine sees it.
#ifndef KIV_TKIVDEV_H
#define KIV_TKIVDEV_H

#include <cstdint>

#include "kci.h"

namespace kiv {

class TKivDev {
public:
    explicit TKivDev(const SLinkParams& params) : Params(params) {}
    virtual ~TKivDev() = default;
    TKivDev(const TKivDev&) = delete;
    TKivDev& operator=(const TKivDev&) = delete;

    virtual void Purge() = 0;                               // drop unread input
    virtual void Flush() = 0;                               // push out buffered output
    virtual int Write(const uint8_t* bytes, int count) = 0;  // count, or 0 on failure
    virtual int Read(uint8_t* buffer, int size) = 0;         // waits the device's short time
    virtual int ReadByte() = 0;                             // 0..255, or -1
    virtual bool IsValid() = 0;
    virtual bool IsConnected() = 0;
    virtual void Suspend() = 0;  // release the transport until Resume
    virtual void Resume() = 0;

protected:
    SLinkParams Params;
};

}  // namespace kiv

#endif
