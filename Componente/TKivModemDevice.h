// Device of the modem link kind: the link engine's side of a TModem thread.
#ifndef KIV_TKIVMODEMDEVICE_H
#define KIV_TKIVMODEMDEVICE_H

#include <cstdint>
#include <memory>

#include "TKivDev.h"
#include "TModem.h"

namespace kiv {

class TKivModemDevice : public TKivDev {
public:
    static constexpr uint32_t NotConnectedPauseMs = 20;
    static constexpr uint32_t ByteWaitMs = 40;
    static constexpr uint32_t HandShakeLimitMs = 40000;  // 400 checks of 100 ms

    // std::runtime_error "Invalid Device - ..." unless LinkKind is 2. The
    // dialogue runs in the background: port errors do not raise here, they
    // leave the device invalid.
    explicit TKivModemDevice(const SLinkParams& params, const TModemTiming& timing = {});
    ~TKivModemDevice() override;

    void Purge() override;  // the port's input, not the pipe
    void Flush() override;
    int Write(const uint8_t* bytes, int count) override;
    int Read(uint8_t* buffer, int size) override;  // 40 ms for each byte
    int ReadByte() override;
    bool IsValid() override;
    bool IsConnected() override;  // call up and receiving
    // Returns once the modem thread has closed the port (at most 40 s).
    void Suspend() override;
    // Returns once the thread has opened the port again (at most 40 s). When
    // it cannot, the device becomes invalid and not connected.
    void Resume() override;

    TModem& ModemThread() { return *Modem; }

private:
    std::unique_ptr<TModem> Modem;
};

}  // namespace kiv

#endif
