/*
 * Adapts a TTcpSocket to the TKivDev interface for the plain and enciphered TCP link kinds. The
 * constructor checks the kind and connects at once, and reads wait up to ReadWait ms. Suspend
 * drops the socket and Resume builds a new one, so every call first tests for a missing socket.
 */
#include "TKivTcpDevice.h"

#include <stdexcept>

#include "LinkParams.h"
#include "Ticks.h"

namespace kiv {

namespace {

// Runs before the TKivDev base is built, so a wrong link kind throws before any socket exists.
const SLinkParams& CheckedTcp(const SLinkParams& params)
{
    if (params.LinkKind != lkTcp && params.LinkKind != lkBfTcp)
        throw std::runtime_error("Invalid Device - TCP device for link kind " + std::to_string(params.LinkKind));
    return params;
}

}  // namespace

TKivTcpDevice::TKivTcpDevice(const SLinkParams& params) : TKivDev(CheckedTcp(params))
{
    Socket = std::make_unique<TTcpSocket>(HostNameOf(Params), static_cast<int>(Params.HostPort));
}

TKivTcpDevice::~TKivTcpDevice() = default;

void TKivTcpDevice::Purge()
{
    if (!Socket)
        return;
    uint8_t scratch[64];
    int got = 0;
    // Drains by receiving up to 64 bytes at a time until a receive fails or brings nothing.
    while (Socket->Receive(scratch, sizeof scratch, got) == 0 && got > 0) {
    }
}

void TKivTcpDevice::Flush() {}

int TKivTcpDevice::Write(const uint8_t* bytes, int count)
{
    if (!Socket)
        return 0;
    // Reports either all count bytes or none, judged by Send's result alone.
    return Socket->Send(HostNameOf(Params), bytes, count) == 0 ? count : 0;
}

int TKivTcpDevice::Read(uint8_t* buffer, int size)
{
    if (!Socket) {
        SleepMs(ReadWait);  // suspended: an exchange must not spin through its wait
        return 0;
    }
    Socket->WaitReadable(ReadWait);
    int got = 0;
    return Socket->Receive(buffer, size, got) == 0 ? got : 0;
}

int TKivTcpDevice::ReadByte()
{
    if (!Socket)
        return -1;
    Socket->WaitReadable(ReadWait);
    uint8_t byte;
    return Read(&byte, 1) == 1 ? byte : -1;
}

bool TKivTcpDevice::IsValid() { return Socket && Socket->IsConnected(); }

bool TKivTcpDevice::IsConnected() { return IsValid(); }

void TKivTcpDevice::Suspend()
{
    if (Suspended)
        return;
    Suspended = true;
    Socket.reset();
}

void TKivTcpDevice::Resume()
{
    if (!Suspended)
        return;
    // A new socket, so resuming reconnects; a failed connect leaves the device invalid until the
    // next suspend and resume.
    Socket = std::make_unique<TTcpSocket>(HostNameOf(Params), static_cast<int>(Params.HostPort));
    Suspended = false;
}

}  // namespace kiv
