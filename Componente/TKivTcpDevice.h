// Device of the TCP link kinds (plain and enciphered) over a TTcpSocket.
#ifndef KIV_TKIVTCPDEVICE_H
#define KIV_TKIVTCPDEVICE_H

#include <cstdint>
#include <memory>

#include "TKivDev.h"
#include "TTcpSocket.h"

namespace kiv {

class TKivTcpDevice : public TKivDev {
public:
    // std::runtime_error "Invalid Device - ..." unless LinkKind is 3 or 4.
    // Connects at once; a failed connect leaves the device invalid.
    explicit TKivTcpDevice(const SLinkParams& params);
    ~TKivTcpDevice() override;

    void Purge() override;
    void Flush() override;
    int Write(const uint8_t* bytes, int count) override;
    int Read(uint8_t* buffer, int size) override;
    int ReadByte() override;
    bool IsValid() override;
    bool IsConnected() override;
    void Suspend() override;
    void Resume() override;

private:
    std::unique_ptr<TTcpSocket> Socket;  // none while suspended
    bool Suspended = false;
    int32_t ReadWait = 100;
};

}  // namespace kiv

#endif
