/*
 * Modem device for the link engine. It refuses other link kinds, builds a TModem from the
 * parameters and timing, and passes line operations to it only while the modem reports a
 * connection. Reads go through the modem's pipe with a wait of ByteWaitMs per call. Suspend and
 * resume each make a request to the modem, then wait up to HandShakeLimitMs for it to take effect.
 */
#include "TKivModemDevice.h"

#include <stdexcept>
#include <string>

#include "LinkLog.h"
#include "Ticks.h"

namespace kiv {

namespace {

const SLinkParams& CheckedModem(const SLinkParams& params)
{
    if (params.LinkKind != lkModem)
        throw std::runtime_error("Invalid Device - modem device for link kind " + std::to_string(params.LinkKind));
    return params;
}

}  // namespace

TKivModemDevice::TKivModemDevice(const SLinkParams& params, const TModemTiming& timing)
    : TKivDev(CheckedModem(params)), Modem(std::make_unique<TModem>(Params, timing))
{
}

TKivModemDevice::~TKivModemDevice() = default;

void TKivModemDevice::Purge()
{
    if (Modem)
        Modem->PurgeLine();
}

void TKivModemDevice::Flush()
{
    if (Modem)
        Modem->FlushLine();
}

int TKivModemDevice::Write(const uint8_t* bytes, int count)
{
    // Any positive WriteLine result is reported as all count bytes written.
    if (Modem && Modem->IsConnected())
        return Modem->WriteLine(bytes, count) > 0 ? count : 0;
    // Without a connection, Write, Read and ReadByte each pause NotConnectedPauseMs before
    // failing, so a caller's loop does not spin.
    SleepMs(NotConnectedPauseMs);
    LogWrite(10, "Modem: write but not connected ");
    return 0;
}

int TKivModemDevice::Read(uint8_t* buffer, int size)
{
    if (!Modem || !Modem->IsConnected()) {
        SleepMs(NotConnectedPauseMs);
        LogWrite(10, "Modem: read but not connected ");
        return 0;
    }
    const int got = Modem->Pipe().Read(buffer, size, ByteWaitMs);
    if (got > 0)
        LogDump(15, "Modem: read ", buffer, got);
    return got;
}

int TKivModemDevice::ReadByte()
{
    if (!Modem || !Modem->IsConnected()) {
        SleepMs(NotConnectedPauseMs);
        return -1;
    }
    uint8_t byte;
    // -1 covers both a timeout and a read that returned anything other than one byte.
    return Modem->Pipe().Read(&byte, 1, ByteWaitMs) == 1 ? byte : -1;
}

bool TKivModemDevice::IsValid() { return Modem && !Modem->IsFailed(); }

// Connected needs both the connection and the receiving state of the modem.
bool TKivModemDevice::IsConnected() { return Modem && Modem->IsConnected() && Modem->IsReceiving(); }

void TKivModemDevice::Suspend()
{
    if (!Modem)
        return;
    Modem->RequestSuspend();
    // The request alone does not suspend; the wait is bounded by HandShakeLimitMs and its result
    // is not checked.
    Modem->WaitSuspended(true, HandShakeLimitMs);
}

void TKivModemDevice::Resume()
{
    if (!Modem)
        return;
    Modem->ResumeThread();
    Modem->WaitSuspended(false, HandShakeLimitMs);
}

}  // namespace kiv
