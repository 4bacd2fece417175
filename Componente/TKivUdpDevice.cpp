/*
 * Adapts a TUdpSocket bound at the controller's port to the TKivDev interface for the enciphered
 * UDP link kind. Writes go to the controller and record its resolved address in PeerAddress. Reads
 * keep only datagrams from that address, so nothing is read before the first write. Suspend drops
 * the socket and Resume binds a new one.
 */
#include "TKivUdpDevice.h"

#include <stdexcept>

#include "LinkLog.h"
#include "LinkParams.h"
#include "Ticks.h"

namespace kiv {

namespace {

const SLinkParams& CheckedUdp(const SLinkParams& params)
{
    if (params.LinkKind != lkBfUdp)
        throw std::runtime_error("Invalid Device - UDP device for link kind " + std::to_string(params.LinkKind));
    return params;
}

}  // namespace

TKivUdpDevice::TKivUdpDevice(const SLinkParams& params) : TKivDev(CheckedUdp(params))
{
    PollTimer.Restart();
    ReadWait = 100;
    Socket = std::make_unique<TUdpSocket>(static_cast<int>(Params.HostPort));
}

TKivUdpDevice::~TKivUdpDevice() = default;

void TKivUdpDevice::Purge()
{
    if (!Socket)
        return;
    uint8_t scratch[64];
    int got = 0;
    std::string sender;
    // Discards waiting datagrams from any sender, 64 bytes at a time, until a receive fails or
    // brings nothing.
    while (Socket->ReceiveFrom(scratch, sizeof scratch, got, sender) == 0 && got > 0) {
    }
}

void TKivUdpDevice::Flush() {}

int TKivUdpDevice::Write(const uint8_t* bytes, int count)
{
    if (!Socket)
        return 0;
    // SendTo fills PeerAddress, which Read then compares each sender against.
    const int result = Socket->SendTo(HostNameOf(Params), Params.HostPort, bytes, count, &PeerAddress);
    return result == 0 ? count : 0;
}

int TKivUdpDevice::Read(uint8_t* buffer, int size)
{
    if (!Socket || !Socket->IsValid()) {
        SleepMs(ReadWait);  // suspended or unbound: nothing to wait on, so pause instead of spinning
        return 0;
    }
    Socket->WaitReadable(ReadWait);
    int got = 0;
    std::string sender;
    if (Socket->ReceiveFrom(buffer, size, got, sender) != 0)
        return 0;
    // Enciphered frames are only taken from the controller we talk to; the
    // source port is not checked.
    if (PeerAddress.empty() || sender != PeerAddress) {
        if (LogWants(10))
            LogWrite(10, "TKivUdpDevice: datagram from " + sender + " dropped");
        return 0;
    }
    return got;
}

int TKivUdpDevice::ReadByte()
{
    if (!Socket)
        return -1;
    // When the wait reports anything but 0, the read is still tried once every 2000 ms of
    // PollTimer; otherwise -1 comes back at once.
    if (Socket->WaitReadable(ReadWait) != 0) {
        if (!PollTimer.Expired(2000))
            return -1;
        PollTimer.Restart();
    }
    uint8_t byte;
    return Read(&byte, 1) == 1 ? byte : -1;
}

bool TKivUdpDevice::IsValid() { return Socket && Socket->IsValid(); }

bool TKivUdpDevice::IsConnected() { return IsValid(); }

void TKivUdpDevice::Suspend()
{
    if (Suspended)
        return;
    Suspended = true;
    Socket.reset();
}

void TKivUdpDevice::Resume()
{
    if (!Suspended)
        return;
    Socket = std::make_unique<TUdpSocket>(static_cast<int>(Params.HostPort));
    Suspended = false;
}

}  // namespace kiv
