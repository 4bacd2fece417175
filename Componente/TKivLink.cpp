/*
 * Carries one request at a time to the controller and waits for its answer. The constructor picks
 * a device and a codec by link kind. Send, under the link's lock, stamps the sequence number into
 * extended frames, encodes, writes, then reads and decodes. It stops when DrainAnswers, through
 * JudgeAnswer, accepts or refuses an answer, when the wait runs out, or when the link is
 * cancelled. ConnectedRequest wraps Send in retries with a growing wait. The status, suspend and
 * resume calls go to the device under the same lock.
 */
#include "TKivLink.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "LinkCancel.h"
#include "LinkLog.h"
#include "LinkParams.h"
#include "LinkSettings.h"
#include "TKivComCodec.h"
#include "TKivComDevice.h"
#include "TKivCriptCodec.h"
#include "TKivModemDevice.h"
#include "TKivTcpDevice.h"
#include "TKivUdpDevice.h"
#include "Ticks.h"

namespace kiv {

namespace {

constexpr uint32_t RetryPauseMs = 140;
constexpr uint32_t WriteErrorPauseMs = 20;
constexpr uint32_t ConnectPollMs = 20;

// TCP and enciphered TCP share one device type; only the codec tells them apart. An unknown kind
// yields null, which the constructor turns into "Bad device".
std::unique_ptr<TKivDev> MakeDevice(const SLinkParams& p)
{
    switch (p.LinkKind) {
    case lkCom:
        return std::make_unique<TKivComDevice>(p);
    case lkModem:
        return std::make_unique<TKivModemDevice>(p);
    case lkTcp:
    case lkBfTcp:
        return std::make_unique<TKivTcpDevice>(p);
    case lkBfUdp:
        return std::make_unique<TKivUdpDevice>(p);
    default:
        return nullptr;
    }
}

std::unique_ptr<TKivCodec> MakeCodec(const SLinkParams& p)
{
    switch (p.LinkKind) {
    case lkCom:
    case lkModem:
    case lkTcp:
        return std::make_unique<TKivComCodec>();
    case lkBfTcp:
    case lkBfUdp: {
        auto key = LoadCriptKey();
        if (!key) {
            LogWrite(5, "TKivLink: no CriptKey in KivCoInt13.ini");
            return nullptr;
        }
        // Only enciphered TCP reassembles a stream; UDP decodes each datagram alone.
        return std::make_unique<TKivCriptCodec>(*key, p.LinkKind == lkBfTcp);
    }
    default:
        return nullptr;
    }
}

}  // namespace

std::string LinkDescription(const SLinkParams& p)
{
    const std::string port = std::to_string(p.HostPort);
    switch (p.LinkKind) {
    case lkCom:
        return "COM" + std::to_string(p.ComPort);
    case lkModem:
        return "COM" + std::to_string(p.ComPort) + " Modem: " + std::to_string(p.ModemUse) + " TMO: " +
               PhoneNumberOf(p);
    case lkTcp:
        return "TCP:" + HostNameOf(p) + ":" + port;
    case lkBfTcp:
        return "bfTCP:" + HostNameOf(p) + ":" + port;
    case lkBfUdp:
        return "bfUDP:" + HostNameOf(p) + ":" + port;
    default:
        return "Type: " + std::to_string(p.LinkKind);
    }
}

TAnswerVerdict JudgeAnswer(int linkKind, const SLinkMsg& sent, const SLinkMsg& answer, const char** logText)
{
    auto verdict = [logText](TAnswerVerdict v, const char* text) {
        *logText = text;
        return v;
    };
    const bool sameCmd = answer.Cmd == sent.Cmd;
    // On enciphered TCP only Cmd is compared, whatever the frame mode.
    if (linkKind == lkBfTcp)
        return sameCmd ? verdict(TAnswerVerdict::Accepted, "TKivLink::Send Rx Ok")
                       : verdict(TAnswerVerdict::Ignored, nullptr);
    switch (FrameMode(sent.Flags)) {
    case 0:
        return sameCmd ? verdict(TAnswerVerdict::Accepted, "TKivLink::Send Rx Ok")
                       : verdict(TAnswerVerdict::Ignored, nullptr);
    case 1:
    case 2:
        // An extended request needs an extended answer; a plain one is refused outright.
        if (FrameMode(answer.Flags) == 0)
            return verdict(TAnswerVerdict::Refused, "TKivLink::Send ko prot");
        // Answers whose sequence, the low three bits of Prot, differs from the request's are
        // ignored, so a late answer to an earlier request does not end the wait.
        if ((answer.Prot & 7) != (sent.Prot & 7))
            return verdict(TAnswerVerdict::Ignored, "TKivLink::Send bad msc");
        if (sameCmd)
            return verdict(TAnswerVerdict::Accepted, "TKivLink::Send ok");
        // Bit 0x10 of Prot marks an acknowledgement, which is accepted in place of an answer with
        // the same Cmd.
        if (answer.Prot & 0x10)
            return verdict(TAnswerVerdict::Accepted, "TKivLink::Send ACK");
        return verdict(TAnswerVerdict::Refused, "TKivLink::Send Unknow");
    default:
        return verdict(TAnswerVerdict::Ignored, nullptr);
    }
}

TAnswerVerdict DrainAnswers(int linkKind, const SLinkMsg& sent, TKivCodec& codec, const uint8_t* bytes, int count,
                            SLinkMsg& answer)
{
    // A stream codec may hold more than one frame: drain before reading again.
    for (bool complete = codec.Decode(bytes, count, answer); complete; complete = codec.Decode(nullptr, 0, answer)) {
        const char* text = nullptr;
        const TAnswerVerdict verdict = JudgeAnswer(linkKind, sent, answer, &text);
        if (text)
            LogWrite(15, text);
        // Ignored frames are skipped and the next buffered one is judged. The first one accepted
        // or refused ends the loop, with answer holding it.
        if (verdict != TAnswerVerdict::Ignored)
            return verdict;
    }
    return TAnswerVerdict::Ignored;
}

TKivLink::TKivLink(const SLinkParams& params) : Params(params)
{
    Device = MakeDevice(Params);
    if (!Device)
        throw std::runtime_error("Bad device");
    Codec = MakeCodec(Params);
    if (!Codec)
        throw std::runtime_error("Bad codec");  // Device goes with the partly built link
}

TKivLink::TKivLink(const SLinkParams& params, std::unique_ptr<TKivDev> device, std::unique_ptr<TKivCodec> codec)
    : Params(params), Device(std::move(device)), Codec(std::move(codec))
{
}

TKivLink::~TKivLink()
{
    Codec.reset();
    Device.reset();
}

bool TKivLink::ConnectedRequest(const SLinkMsg& request, SLinkMsg& answer)
{
    // Msc starts at -1, so the first request carries sequence 0. Each ConnectedRequest takes one
    // number, and its retries resend the same one.
    Msc = static_cast<int32_t>(static_cast<uint32_t>(Msc) + 1);  // wraps without overflow
    // Other links try four times, starting at half of TxTimeout and doubling. With TxTimeout 1000
    // the waits are 500, 1000, 2000 and 4000 ms, with 140 ms pauses between. Enciphered TCP tries
    // once with the full TxTimeout.
    int attempts = 4;
    if (Params.LinkKind == lkBfTcp) {
        attempts = 1;
        Wait = TxTimeout;
    } else {
        Wait = TxTimeout / 2;
    }
    for (int i = 0; i < attempts && !LinkCancelled(); ++i) {
        try {
            if (Send(request, answer)) {
                LogWrite(5, "TKivLink::ConnectedRequest OK");
                return true;
            }
            if (LinkCancelled())
                break;
            SleepMs(RetryPauseMs);
            Wait *= 2;
        } catch (const std::exception& e) {
            // After an exception, the remaining attempts run with a zero answer wait and without
            // the pause.
            Wait = 0;
            LogWrite(5, std::string("TKivLink::ConnectedRequest Exception: ") + e.what());
        }
    }
    LogWrite(5, LinkCancelled() ? "TKivLink::ConnectedRequest Cancelled" : "TKivLink::ConnectedRequest Fail");
    return false;
}

bool TKivLink::Send(const SLinkMsg& request, SLinkMsg& answer)
{
    if (!Device || !Codec)
        return false;
    // Fails without sending when the lock is not had within LinkLockWaitMs.
    TOrsLockHold hold(Lock, LinkLockWaitMs);
    if (!hold)
        return false;

    std::memcpy(&TxMsg, &request, sizeof TxMsg);
    const int mode = FrameMode(TxMsg.Flags);
    // Extended modes put the low three bits of Msc into Prot's low bits, and JudgeAnswer compares
    // them on the answer; Msc 10, for example, puts 2 there. Other modes send Prot 0.
    if (mode == 1 || mode == 2)
        TxMsg.Prot = static_cast<uint8_t>((TxMsg.Prot & 0xF8) | (Msc & 7));
    else
        TxMsg.Prot = 0;

    const int n = Codec->Encode(TxMsg, TxBuf, LinkBufferSize);
    if (LogWants(10))
        LogWrite(10, "TKivLink::Send. TxTimeout: " + std::to_string(Wait));
    // The log-on request carries the controller password: its bytes stay out of the log.
    if (TxMsg.Cmd == 0x23) {
        if (LogWants(15))
            LogWrite(15, "Tx: " + std::to_string(n) + " bytes (log-on, not shown)");
    } else {
        LogDump(15, "Tx: ", TxBuf, n);
    }
    // Codec state and unread input are dropped before writing, so leftovers of an earlier exchange
    // are not taken as this answer.
    Codec->Reset();
    Device->Purge();
    if (n == 0) {
        LogWrite(5, "TKivLink::Send Write Len = 0!!");
        return false;
    }

    // The answer is awaited even if the write fell short.
    const int written = Device->Write(TxBuf, n);
    TTickTimer answerTimer;
    bool result = false;
    for (;;) {
        // Each read waits the device's short time, so cancel and timeout are tested at that pace.
        const int got = Device->Read(RxBuf, LinkBufferSize);
        if (got > 0) {
            LogDump(15, "Rx: ", RxBuf, got);
            const TAnswerVerdict verdict = DrainAnswers(Params.LinkKind, TxMsg, *Codec, RxBuf, got, answer);
            if (verdict != TAnswerVerdict::Ignored) {
                result = verdict == TAnswerVerdict::Accepted;
                break;
            }
        }
        if (LinkCancelled()) {
            LogWrite(5, "TKivLink::Send Cancelled");
            result = false;
            break;
        }
        // The clock started after the write; a negative Wait counts as 0.
        if (answerTimer.Expired(static_cast<uint32_t>(Wait < 0 ? 0 : Wait))) {
            LogWrite(5, "TKivLink::Send Timeout");
            if (LogWants(20))
                LogWrite(20, "TKivLink::Send Time: " + std::to_string(answerTimer.Elapsed()));
            result = false;
            break;
        }
    }

    // A short write is only logged and paused on; the result from the answer loop stands.
    if (written != n) {
        if (LogWants(5))
            LogWrite(5, "TKivLink::Send Write Error: TxLen = " + std::to_string(n) + " WrLen: " +
                            std::to_string(written));
        SleepMs(WriteErrorPauseMs);
    }
    return result;
}

bool TKivLink::WaitToConnect(int32_t timeoutMs)
{
    TTickTimer timer;
    bool connected = false;
    // The first check comes after a 20 ms sleep, so even a timeout of 0 polls once; a negative
    // timeout counts as 0.
    do {
        SleepMs(ConnectPollMs);
        connected = IsConnected();
    } while (!connected && !LinkCancelled() && !timer.Expired(static_cast<uint32_t>(timeoutMs < 0 ? 0 : timeoutMs)));
    return connected;
}

bool TKivLink::IsConnected()
{
    // Reports false when the lock is not had within LinkLockWaitMs, as IsValid does.
    TOrsLockHold hold(Lock, LinkLockWaitMs);
    return hold && Device && Device->IsConnected();
}

bool TKivLink::IsValid()
{
    TOrsLockHold hold(Lock, LinkLockWaitMs);
    return hold && Device && Device->IsValid();
}

void TKivLink::Suspend()
{
    // Suspend and Resume do nothing if the lock is not had.
    TOrsLockHold hold(Lock, LinkLockWaitMs);
    if (hold && Device)
        Device->Suspend();
}

void TKivLink::Resume()
{
    TOrsLockHold hold(Lock, LinkLockWaitMs);
    if (hold && Device)
        Device->Resume();
}

}  // namespace kiv
