// Device of the enciphered UDP link kind over a TUdpSocket bound at the
// controller's port.
#ifndef KIV_TKIVUDPDEVICE_H
#define KIV_TKIVUDPDEVICE_H

#include <cstdint>
#include <memory>
#include <string>

#include "TKivDev.h"
#include "TUdpSocket.h"
#include "Ticks.h"

namespace kiv {

class TKivUdpDevice : public TKivDev {
public:
    // std::runtime_error "Invalid Device - ..." unless LinkKind is 5.
    // A local port that is taken leaves the device invalid.
    explicit TKivUdpDevice(const SLinkParams& params);
    ~TKivUdpDevice() override;

    void Purge() override;
    void Flush() override;
    int Write(const uint8_t* bytes, int count) override;
    // Datagrams from any address but the controller's are dropped.
    int Read(uint8_t* buffer, int size) override;
    int ReadByte() override;
    bool IsValid() override;
    bool IsConnected() override;
    void Suspend() override;
    void Resume() override;

private:
    std::unique_ptr<TUdpSocket> Socket;  // none while suspended
    TTickTimer PollTimer;
    bool Suspended = false;
    int32_t ReadWait = 100;
    // The controller's address as resolved for the last send; empty before it.
    std::string PeerAddress;
};

}  // namespace kiv

#endif
