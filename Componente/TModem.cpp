/*
 * Runs a modem connection on its own thread. Run opens the serial line and hangs up to start from
 * a known state; ModemTask then sends the initialisation and dials or answers, and Run sends the
 * preamble. ReceiveLoop then copies each received byte into RxPipe until the end is asked for or a
 * failure answer arrives. The caller's thread writes through WriteLine, PurgeLine and FlushLine
 * under LineGuard and reads RxPipe. To suspend, RequestSuspend sets a flag the loop sees before
 * its next read, and SuspendHere closes the line and waits on StateChanged; ResumeThread wakes it
 * to reopen the line.
 */
#include "TModem.h"

#include <chrono>
#include <exception>

#include "LinkLog.h"
#include "LinkParams.h"
#include "Ticks.h"

namespace kiv {

namespace {

constexpr const char* ConnectAnswers[] = {"CONNECTED", "CONNECT"};
constexpr const char* FailureAnswers[] = {"ABORT", "NO CARRIER", "BUSY", "ABORTED", "ERROR"};
constexpr char Preamble[] = "00UUUU0UUUUUUUUUUUU";
static_assert(sizeof Preamble - 1 == 19);

constexpr uint32_t DefaultConnectWaitMs = 90000;

// ASCII letters only; every other byte, 0x80 and up included, passes unchanged.
char Upper(int c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

// Two upper-case digits of the low eight bits, as 0x3A gives "3A".
std::string HexByte(int c)
{
    static const char hex[] = "0123456789ABCDEF";
    return {hex[(c >> 4) & 15], hex[c & 15]};
}

}  // namespace

// A substring test, so a failure answer counts anywhere in the text, as in "\r\nNO CARRIER\r".
bool TModem::HoldsFailureAnswer(const std::string& text)
{
    for (const char* answer : FailureAnswers)
        if (text.find(answer) != std::string::npos)
            return true;
    return false;
}

std::string TModem::Printable(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) > 31)
            out += c;
    return out;
}

// The size is tested after the append: with max 299, the 299th character ends the line even
// without a carriage return.
bool TModem::AddLineChar(std::string& line, int c, size_t max)
{
    line += Upper(c);
    return line.size() >= max || c == '\r';
}

// Failure answers win over wanted ones: a line holding both "OK" and "ERROR" gives -1.
int TModem::MatchAnswer(const std::string& line, const std::vector<const char*>& answers)
{
    if (HoldsFailureAnswer(line))
        return -1;
    for (size_t i = 0; i < answers.size(); ++i)
        if (line.find(answers[i]) != std::string::npos)
            return static_cast<int>(i);
    return static_cast<int>(answers.size());
}

// A byte from 0x80 up empties the text, so text on either side of it is never joined into one
// answer. The carriage return itself is never kept, and the text keeps only its last 49
// characters.
bool TModem::WatchByte(std::string& text, int c)
{
    if (c >= 0x80) {
        text.clear();
    } else if (c != '\r') {
        text += static_cast<char>(c);
        if (text.size() > WatchMax)
            text.erase(0, text.size() - WatchMax);
    } else {
        return HoldsFailureAnswer(text);
    }
    return false;
}

TModem::TModem(const SLinkParams& params, const TModemTiming& timing) : Params(params), Timing(timing)
{
    Worker = std::thread([this] { Execute(); });
}

// The steps let the thread stop wherever it is. Terminated with the notify wakes SuspendHere,
// Abort ends the GetLine in progress, and Cancel wakes the line's character wait, so the join does
// not sit out a full character or answer wait.
TModem::~TModem()
{
    if (!Ended)
        LogWrite(10, "Modem: Terminate");
    {
        std::lock_guard hold(StateGuard);
        Terminated = true;  // also wakes a suspended thread
    }
    StateChanged.notify_all();
    Abort = true;
    {
        std::lock_guard hold(LineGuard);
        if (Line)
            Line->Cancel();  // cuts short the character wait in progress
    }
    if (Worker.joinable())
        Worker.join();
    // Reached when the thread ended while a call was up, for example after an exception. HangUp
    // then runs on this thread with Terminated set, and because it is a final hang-up it still
    // does its rounds.
    if (Connected && Line)
        HangUp();  // the thread ended without hanging up
    std::lock_guard hold(LineGuard);
    Line.reset();
}

std::unique_ptr<TSerialLine> TModem::OpenLine() const
{
    // The TSerialLine constructor throws std::runtime_error when the port cannot be opened or
    // locked; OpenLine lets it pass to its caller.
    auto line = std::make_unique<TSerialLine>(Params.ComPort, Params.BaudRate, Params.DataBits,
                                              static_cast<uint8_t>(Params.Parity & 0xFF));
    line->SetRxWait(Timing.RxWaitMs);
    return line;
}

// Every exception from Run ends here with Failed set. Ended is then set under StateGuard and
// broadcast, so a WaitSuspended in progress returns at once instead of at its time limit.
void TModem::Execute()
{
    try {
        Run();
    } catch (const std::exception& e) {
        LogWrite(5, std::string("Modem: Exception: ") + e.what());
        Failed = true;
    } catch (...) {
        LogWrite(5, "Modem: Exception: ");
        Failed = true;
    }
    {
        std::lock_guard hold(StateGuard);
        Ended = true;
    }
    StateChanged.notify_all();
}

void TModem::Run()
{
    {
        auto line = OpenLine();  // its error ends the thread with Failed set
        // The port is opened outside LineGuard and published under it, so the caller's side sees
        // either no line or an open one.
        std::lock_guard hold(LineGuard);
        Line = std::move(line);
    }
    HangUp(false);  // a known state to start from
    if (Terminated) {
        Failed = true;  // deleted before the dialogue began: nothing to dial
        return;
    }
    ModemTask();
    // Run goes by Connected, which ModemTask also returns.
    if (!Connected) {
        LogWrite(5, "Modem: No connection");
        HangUp();
        Failed = true;
        return;
    }
    WriteText(Preamble);
    // False means the line could not be reopened after a suspend; no line is left then, so the
    // exit log and hang-up are skipped.
    if (!ReceiveLoop())
        return;
    LogWrite(10, "Modem: Exit");
    HangUp();
}

bool TModem::ModemTask()
{
    LogWrite(10, "Modem:Start ModemTask ");
    // ConnectWait is in seconds: 30 gives 30000 ms, and 0 gives the default of 90000 ms.
    const uint32_t connectWait = Params.ConnectWait ? Params.ConnectWait * 1000u : DefaultConnectWaitMs;
    Connected = false;
    Failed = false;

    const std::string init = InitStringOf(Params);
    // With ModemUse 0 nothing is sent at all; any use but 1 or 2 ends in the unknown-use branch
    // below.
    if (Params.ModemUse != 0 && !init.empty()) {
        if (WriteText(init + "\r") == 0) {
            LogWrite(10, "Modem: Error on init 1");
            return false;
        }
        if (!WaitAnswer({"OK"}, Timing.InitOkWaitMs)) {
            LogWrite(10, "Modem: Error on init 2");
            return false;
        }
    }
    if (Params.ModemUse == 1) {
        LogWrite(5, "Modem CALL ");
        // Hayes dial commands: ATDP dials by pulses and ATDT by tones, followed by the number and
        // a carriage return.
        if (WriteText((Params.PulseDial ? "ATDP" : "ATDT") + PhoneNumberOf(Params) + "\r") == 0) {
            LogWrite(10, "Modem: Error on init 3");
            return false;
        }
    } else if (Params.ModemUse == 2) {
        LogWrite(5, "Modem ANSWER ");
        if (WriteText("ATA\r") == 0) {
            LogWrite(10, "Modem: Error on init 4");
            return false;
        }
    } else {
        LogWrite(10, "Modem: unknow use ");
        return false;
    }
    // Both answers contain "CONNECT", so "CONNECTED\r" gives index 0 and "CONNECT 9600\r" gives
    // index 1; either counts as connected.
    Connected = WaitAnswer({ConnectAnswers[0], ConnectAnswers[1]}, connectWait);
    LogWrite(10, "Modem:End ModemTask ");
    return Connected;
}

bool TModem::WaitAnswer(const std::vector<const char*>& answers, uint32_t waitMs)
{
    if (LogWants(10))
        LogWrite(10, "Modem: Wait answer for " + std::to_string(waitMs));
    TTickTimer timer;
    for (;;) {
        // Each line gets what is left of the wait, so the whole stays within it.
        const uint32_t elapsed = timer.Elapsed();
        // With waitMs 1000 and a first line after 300 ms, the next GetLine gets 700 ms; once the
        // time is spent it gets 0.
        auto line = GetLine(LineMax, elapsed >= waitMs ? 0 : waitMs - elapsed);
        if (!line)
            break;
        // A line that is neither a failure nor a wanted answer, such as an echoed command, is
        // skipped and the wait goes on.
        const int match = MatchAnswer(*line, answers);
        if (match < 0) {
            LogWrite(5, "Modem answer is ABORT");
            return false;
        }
        if (match < static_cast<int>(answers.size())) {
            LogWrite(5, std::string("Modem answer is ") + answers[static_cast<size_t>(match)]);
            return true;
        }
        if (timer.Expired(waitMs) || EndAsked())
            break;
    }
    LogWrite(5, "Modem TIMEOUT ");
    return false;
}

std::optional<std::string> TModem::GetLine(size_t max, uint32_t waitMs)
{
    LogWrite(10, "Modem: GetLine");
    TTickTimer timer;
    std::string line;
    for (;;) {
        // ReadByte gives -1 when no character came within its own wait, so the checks below also
        // run on a quiet line.
        const int c = Line->ReadByte();
        if (c >= 0 && AddLineChar(line, c, max))
            break;
        // Abort is taken only once: it ends this GetLine and is cleared. The final hang-up ignores
        // it, so the modem's "OK" can still be read.
        if ((Abort && !HangingUp) || timer.Expired(waitMs) || EndAsked()) {
            if (!HangingUp)
                Abort = false;
            LogWrite(10, "Modem Receive TIMEOUT ");
            return std::nullopt;
        }
    }
    if (LogWants(10))
        LogWrite(10, "Modem Receive: <" + Printable(line) + ">");
    return line;
}

void TModem::HangUp(bool final)
{
    // Failed is set on every hang-up, including the one before the dialogue; ModemTask clears it
    // afterwards.
    Failed = true;
    Abort = false;
    LogWrite(5, "Modem CLOSE");
    if (Line) {
        // A final hang-up reads the modem's answers even when the thread has
        // been asked to end: a modem that says "OK" is released after the
        // first round. The one before the dialogue gives way to the end request.
        HangingUp = final;
        for (int round = 0; round < Timing.HangUpRounds && (final || !Terminated); ++round) {
            // Each write is flushed before its pause, so the quiet time around "+++" that a Hayes
            // escape needs counts from when the bytes have left the port.
            Line->Flush();
            SleepMs(Timing.EscapePauseMs);
            WriteText("+++");
            Line->Flush();
            SleepMs(Timing.EscapeGuardMs);
            WriteText("ATH0\r");
            Line->Flush();
            SleepMs(Timing.HangUpPauseMs);
            if (WaitAnswer({"OK"}, Timing.HangUpOkWaitMs))
                break;
        }
        HangingUp = false;
    }
    Connected = false;
    Receiving = false;
}

bool TModem::ReceiveLoop()
{
    std::string text;  // the last characters below 0x80, for the failure answers
    // Suspend requests are served before each read, so the line is closed only between characters.
    while (!Terminated) {
        if (SuspendRequest) {
            if (!SuspendHere())
                return false;
            continue;
        }
        const int c = Line->ReadByte();
        // Set after the first read attempt, whether or not a byte came, so IsReceiving tells that
        // the loop is running.
        Receiving = true;
        if (c < 0)
            continue;
        if (c == '\r' && LogWants(10))
            LogWrite(10, "Modem Receive: <" + Printable(text) + ">");
        // A failure answer ends the loop with true, so Run goes on to the final hang-up.
        if (WatchByte(text, c)) {
            Failed = true;
            LogWrite(5, "Modem answer is ABORT");
            break;
        }
        const uint8_t byte = static_cast<uint8_t>(c);
        RxPipe.Write(&byte, 1, PipeWriteWaitMs);  // a pipe full for that long loses the byte
        if (LogWants(15))
            LogWrite(15, "Modem:Rx " + HexByte(c));
    }
    return true;
}

bool TModem::SuspendHere()
{
    SuspendRequest = false;
    {
        std::lock_guard hold(LineGuard);
        // Closing under LineGuard lets a WriteLine in progress finish first; later calls find no
        // line and do nothing.
        Line.reset();
    }
    {
        std::unique_lock hold(StateGuard);
        // Set and broadcast under StateGuard so WaitSuspended(true) returns. The wait ends on a
        // resume or on Terminated, and both reopen the line, so an ending thread still has a line
        // for its final hang-up.
        Suspended = true;
        StateChanged.notify_all();
        StateChanged.wait(hold, [this] { return ResumeRequest || Terminated; });
        ResumeRequest = false;
    }
    try {
        auto line = OpenLine();
        std::lock_guard hold(LineGuard);
        Line = std::move(line);
    } catch (const std::exception& e) {
        // The port is gone (another program holds it, or the adapter was
        // unplugged): the connection cannot be used any more.
        LogWrite(5, std::string("Modem: Exception: ") + e.what());
        // Suspended stays true here, so a WaitSuspended(false) is released only by Ended once the
        // thread exits.
        Failed = true;
        Connected = false;
        Receiving = false;
        return false;
    }
    SleepMs(Timing.ResumePauseMs);
    // Cleared only after ResumePauseMs on the reopened line, so a Resume waiting on it returns
    // when the line can take writes.
    SetSuspended(false);
    return true;
}

void TModem::SetSuspended(bool state)
{
    {
        std::lock_guard hold(StateGuard);
        Suspended = state;
    }
    StateChanged.notify_all();
}

void TModem::RequestSuspend()
{
    std::lock_guard hold(StateGuard);
    if (!Suspended)
        SuspendRequest = true;  // a second request would close the port again after the resume
}

void TModem::ResumeThread()
{
    {
        std::lock_guard hold(StateGuard);
        if (!Suspended)
            return;  // resuming a running thread does nothing
        ResumeRequest = true;
    }
    StateChanged.notify_all();
}

bool TModem::WaitSuspended(bool state, uint32_t timeoutMs)
{
    std::unique_lock hold(StateGuard);
    // Ended is in the test so a thread that has exited releases the waiter at once; the result
    // still compares Suspended, so ending without reaching state gives false.
    StateChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                          [&] { return Suspended == state || Ended; });
    return Suspended == state;
}

int TModem::WriteText(const std::string& text)
{
    // Takes no LineGuard. It is called on the modem thread, which alone replaces Line while it
    // runs, and by the destructor's HangUp after the join. It returns the bytes written, or 0 with
    // no line, which ModemTask treats as a failure.
    return Line ? Line->Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size())) : 0;
}

int TModem::WriteLine(const uint8_t* bytes, int count)
{
    // Holding LineGuard keeps SuspendHere and the destructor from closing the line during the
    // write.
    std::lock_guard hold(LineGuard);
    return Line ? Line->Write(bytes, count) : 0;
}

void TModem::PurgeLine()
{
    std::lock_guard hold(LineGuard);
    if (Line)
        Line->Purge();
}

void TModem::FlushLine()
{
    std::lock_guard hold(LineGuard);
    if (Line)
        Line->Flush();
}

}  // namespace kiv
