// The exported kci functions: a flat interface around one connection.
#include <memory>
#include <stdexcept>
#include <string>

#include "LinkCancel.h"
#include "LinkLog.h"
#include "TKivLink.h"
#include "kci.h"

using namespace kiv;

namespace {

// The one connection every kci function works on. It is null before the first create and after a
// delete, and each function that uses it checks for null first.
std::unique_ptr<TKivLink> Link;
// 8: requests travel as the caller built them; otherwise the low bits force the mode.
int32_t Protocol = 0;

constexpr int32_t NoProtocolOverride = 8;

// Each retired entry point ends here with a runtime_error.
[[noreturn]] void Obsolete() { throw std::runtime_error("Obsolete function"); }

// A level 5 entry: the text followed directly by the decimal value, e.g. "Is Connected: 1".
void LogResult(const char* text, int value) { LogWrite(5, text + std::to_string(value)); }

}  // namespace

extern "C" {

int32_t kciCreateNewConnection(const SLinkParams* params)
{
    // The record is copied before the null check so that the log line can describe a zeroed record
    // even when params is null.
    SLinkParams copy{};
    if (params)
        copy = *params;
    LogWrite(1, "Create New Connection: " + LinkDescription(copy));
    // Deleting the old connection also stops the log, so the entries after this one are not kept
    // until kciSetLog starts it again.
    if (Link)
        kciDeleteConnection();
    // Clears a cancel left by kciSetTxTimeout(-1), so the new connection starts out able to work.
    LinkCancelFlag() = false;
    if (!params)
        throw std::runtime_error("Bad device");
    Link = std::make_unique<TKivLink>(copy);
    return 1;
}

void kciDeleteConnection(void)
{
    // StopLog then writes the kept entries to the log file, including the delete entry.
    Link.reset();  // destructors do not throw: devices contain their own failures
    LogWrite(1, "Delete Connection");
    StopLog();
}

void kciSetProtocol(int32_t protocol)
{
    LogResult("Set Protocol", protocol);
    Protocol = protocol;
}

int32_t kciWaitToConnect(int32_t timeoutMs)
{
    // Each of these queries returns 0 when there is no connection.
    const int32_t ret = Link ? Link->WaitToConnect(timeoutMs) : 0;
    LogWrite(5, "WaitToConnect: " + std::to_string(timeoutMs) + ", ret: " + std::to_string(ret));
    return ret;
}

int32_t kciIsConnected(void)
{
    const int32_t ret = Link ? Link->IsConnected() : 0;
    LogResult("Is Connected: ", ret);
    return ret;
}

int32_t kciIsValid(void)
{
    const int32_t ret = Link ? Link->IsValid() : 0;
    LogResult("Is Valid: ", ret);
    return ret;
}

int32_t kciIsBusy(void) { return 0; }

uint8_t kciConnectedRequest(SLinkMsg* request, SLinkMsg* answer)
{
    uint8_t ret = 0;
    // Unless Protocol is 8, bits 0 to 2 of the caller's Flags are replaced by the low three bits
    // of Protocol and bits 3 to 7 are kept. For example, Flags 0x2D with Protocol 3 becomes 0x2B.
    // The caller's request is changed even when no connection exists.
    if (request && Protocol != NoProtocolOverride)
        request->Flags = static_cast<uint8_t>((request->Flags & 0xF8) | (Protocol & 7));
    // Returns 1 only when a connection exists, both messages are given and the exchange succeeds.
    if (Link && request && answer)
        ret = Link->ConnectedRequest(*request, *answer) ? 1 : 0;
    LogResult("Connected Request: ", ret);
    return ret;
}

void kciDatagramRequest(void) { Obsolete(); }
void kciRequest(void) { Obsolete(); }

void kciSuspendConnection(void)
{
    LogWrite(5, "Suspend");
    if (Link)
        Link->Suspend();
}

void kciResumeConnection(void)
{
    LogWrite(5, "Resume");
    if (Link)
        Link->Resume();
}

// The callbacks are accepted and logged, and nothing is registered.
void kciSetNotifyError(intptr_t, intptr_t) { LogWrite(5, "SetNotifyError"); }
void kciSetNotifyRx(intptr_t, intptr_t) { LogWrite(5, "SetNotifyRx"); }

void kciGetNotifyError(void)
{
    LogWrite(5, "GetNotifyError");
    Obsolete();
}

void kciSetUnsyncNotifyError(void)
{
    LogWrite(5, "SetUnsyncNotifyError");
    Obsolete();
}

void kciSetUnsyncNotifyRx(void)
{
    LogWrite(5, "SetUnsyncNotifyRx");
    Obsolete();
}

void kciGetNotifyRx(void) { Obsolete(); }
void kciCheckSynchronize(void) { Obsolete(); }

// A negative time-out cancels (LinkCancel.h); the time-out in force stays.
void kciSetTxTimeout(int32_t timeoutMs)
{
    LogResult("SetTxTimeout: ", timeoutMs);
    // Any negative value sets the cancel flag and any other value clears it. The stored time-out
    // changes only for values of 0 or more.
    LinkCancelFlag() = timeoutMs < 0;
    if (Link && timeoutMs >= 0)
        Link->TxTimeout = timeoutMs;
}

int32_t kciGetTxTimeout(void)
{
    LogWrite(5, "GetTxTimeout");
    return Link ? Link->TxTimeout.load() : 0;
}

void kciSetLog(const char* path, int32_t level)
{
    // A null path stops the log and writes what it kept to its file.
    if (!path) {
        StopLog();
        return;
    }
    LogWrite(5, "Start LOG");
    StartLog(path, level);
}

void kciLog(int32_t level, const char* text)
{
    // A null text is ignored.
    if (text)
        LogWrite(level, text);
}

}  // extern "C"
