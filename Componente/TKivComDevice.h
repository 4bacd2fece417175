// Device of the serial link kind over a TSerialLine.
#ifndef KIV_TKIVCOMDEVICE_H
#define KIV_TKIVCOMDEVICE_H

#include <cstdint>
#include <memory>

#include "TKivDev.h"
#include "TSerialLine.h"

namespace kiv {

class TKivComDevice : public TKivDev {
public:
    // std::runtime_error "Invalid Device - ..." unless LinkKind is 1; then the
    // line's own errors ("CAN NOT OPEN THE COM PORT", "Invalid Handler for event").
    explicit TKivComDevice(const SLinkParams& params);
    ~TKivComDevice() override;

    void Purge() override;
    void Flush() override;
    int Write(const uint8_t* bytes, int count) override;
    int Read(uint8_t* buffer, int size) override;  // waits up to 100 ms
    int ReadByte() override;  // RxWait of the line; 100 ms while suspended
    bool IsValid() override;
    bool IsConnected() override;
    void Suspend() override;
    // Opens the port again; its error reaches the caller and the device stays suspended.
    void Resume() override;

    static constexpr uint32_t ReadWaitMs = 100;

private:
    std::unique_ptr<TSerialLine> OpenLine() const;

    std::unique_ptr<TSerialLine> Line;  // none while suspended
    bool Suspended = false;
};

}  // namespace kiv

#endif
