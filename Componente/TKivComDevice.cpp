/*
 * Serial-port device for the link engine. It refuses link kinds other than the serial one, opens a
 * TSerialLine from the connection parameters, and forwards purge, flush, write and read to it.
 * Suspend destroys the line and Resume opens a fresh one, so each call checks for a missing line
 * first.
 */
#include "TKivComDevice.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "Ticks.h"

namespace kiv {

namespace {

const SLinkParams& CheckedCom(const SLinkParams& params)
{
    // This is checked before the base is built, so a wrong kind throws before any port is opened.
    if (params.LinkKind != lkCom)
        throw std::runtime_error("Invalid Device - serial device for link kind " + std::to_string(params.LinkKind));
    return params;
}

}  // namespace

TKivComDevice::TKivComDevice(const SLinkParams& params) : TKivDev(CheckedCom(params)), Line(OpenLine()) {}

TKivComDevice::~TKivComDevice() = default;

std::unique_ptr<TSerialLine> TKivComDevice::OpenLine() const
{
    // Only the low byte of Parity is passed to the line.
    return std::make_unique<TSerialLine>(Params.ComPort, Params.BaudRate, Params.DataBits,
                                         static_cast<uint8_t>(Params.Parity & 0xFF));
}

void TKivComDevice::Purge()
{
    if (Line)
        Line->Purge();
}

void TKivComDevice::Flush()
{
    if (Line)
        Line->Flush();
}

int TKivComDevice::Write(const uint8_t* bytes, int count) { return Line ? Line->Write(bytes, count) : 0; }

int TKivComDevice::Read(uint8_t* buffer, int size)
{
    if (!Line) {
        // Suspended: still take the read time, so the engine's receive loop
        // does not spin for the rest of its wait.
        SleepMs(ReadWaitMs);
        return 0;
    }
    try {
        // Queued input is returned at once, capped at size. Only an empty queue waits, up to
        // ReadWaitMs.
        if (const int n = Line->InQueue(); n > 0)
            return Line->Read(buffer, std::min(n, size));
        if (Line->WaitRx(ReadWaitMs) == 0)
            return Line->Read(buffer, size);
    } catch (...) {
    }
    // Reached on a timeout, on a WaitRx result other than 0, or after any exception from the line,
    // all reported as no data.
    return 0;
}

int TKivComDevice::ReadByte()
{
    if (!Line) {
        SleepMs(ReadWaitMs);
        return -1;
    }
    return Line->ReadByte();
}

bool TKivComDevice::IsValid() { return Line && Line->IsOpen(); }

// Connected is the same test as valid: a line that exists and is open.
bool TKivComDevice::IsConnected() { return IsValid(); }

void TKivComDevice::Suspend()
{
    if (Suspended)
        return;
    Suspended = true;
    Line.reset();
}

void TKivComDevice::Resume()
{
    if (!Suspended)
        return;
    // Line is assigned only after OpenLine succeeds, so a throw leaves Suspended set and a later
    // Resume tries again.
    Line = OpenLine();
    Suspended = false;
}

}  // namespace kiv
