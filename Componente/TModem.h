// The worker thread of a modem connection: it owns the modem's serial line,
// runs the AT dialogue (dial out or answer), then reads every byte that
// arrives and passes it to the reader through a byte pipe.
//
// Two threads meet here: this one alone reads the line and fills the pipe;
// the caller's thread (under the link lock) reads the pipe and writes to the
// line. Flags are atomics written by one side; the suspend and resume
// hand-shakes wait on a condition variable instead of polling.
#ifndef KIV_TMODEM_H
#define KIV_TMODEM_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TOrsPipe.h"
#include "TSerialLine.h"
#include "kci.h"

namespace kiv {

// The modem's pauses and waits. The defaults are those a real modem needs
// (the escape "+++" wants a quiet line around it); tests shorten them.
struct TModemTiming {
    uint32_t EscapePauseMs = 500;   // quiet line before "+++"
    uint32_t EscapeGuardMs = 1500;  // quiet line after "+++"
    uint32_t HangUpPauseMs = 500;   // after "ATH0\r"
    uint32_t HangUpOkWaitMs = 100;  // for the "OK" to the hang-up
    uint32_t InitOkWaitMs = 1000;   // for the "OK" to the initialisation
    uint32_t RxWaitMs = 80;         // one character on the line
    uint32_t ResumePauseMs = 100;   // after the line is opened again
    int HangUpRounds = 5;
};

class TModem {
public:
    static constexpr int PipeSize = 1024;
    static constexpr uint32_t PipeWriteWaitMs = 1000;
    static constexpr size_t LineMax = 299;
    static constexpr size_t WatchMax = 49;

    // Copies the parameters and starts the thread.
    explicit TModem(const SLinkParams& params, const TModemTiming& timing = {});
    // Asks the thread to end, waits for it (its final hang-up included), and
    // hangs up itself if the thread left a call up.
    ~TModem();
    TModem(const TModem&) = delete;
    TModem& operator=(const TModem&) = delete;

    bool IsConnected() const { return Connected; }
    bool IsFailed() const { return Failed; }
    bool IsReceiving() const { return Receiving; }
    bool IsSuspended() const { return Suspended; }
    bool HasEnded() const { return Ended; }

    // The caller's side of the line; nothing happens while it is closed.
    int WriteLine(const uint8_t* bytes, int count);
    void PurgeLine();
    void FlushLine();
    TOrsPipe& Pipe() { return RxPipe; }

    // Suspend hand-shake: the receive loop closes the line and waits.
    void RequestSuspend();
    // Wakes a suspended thread; it opens the line again.
    void ResumeThread();
    // Waits until Suspended equals state, or the thread has ended, or the
    // time is up. True when Suspended equals state.
    bool WaitSuspended(bool state, uint32_t timeoutMs);

    // Received-text watch and answer tests, shared with tests.
    static bool HoldsFailureAnswer(const std::string& text);
    static std::string Printable(const std::string& text);
    // A dialogue line as it is read: c (0..255) is added in upper case; true
    // when the line is complete: max characters, or a carriage return (kept).
    static bool AddLineChar(std::string& line, int c, size_t max);
    // What a dialogue line answers: -1 when it holds a failure answer (tested
    // first), else the index of the first of answers it holds, else
    // answers.size().
    static int MatchAnswer(const std::string& line, const std::vector<const char*>& answers);
    // The received-text watch of a connected call: c (0..255) as the receive
    // loop keeps it in text; true when c is a carriage return that ends a
    // text holding a failure answer.
    static bool WatchByte(std::string& text, int c);

private:
    void Execute();
    void Run();
    bool ModemTask();
    bool WaitAnswer(const std::vector<const char*>& answers, uint32_t waitMs);
    std::optional<std::string> GetLine(size_t max, uint32_t waitMs);
    // "+++", "ATH0" until the modem says "OK", at most HangUpRounds times.
    void HangUp(bool final = true);
    // False when the loop ended because the line could not be opened again.
    bool ReceiveLoop();
    // Closes the line, waits to be resumed, opens it again.
    bool SuspendHere();
    int WriteText(const std::string& text);
    std::unique_ptr<TSerialLine> OpenLine() const;
    // The thread has been asked to end; the final hang-up does not listen,
    // since it must still read the modem's answers.
    bool EndAsked() const { return Terminated && !HangingUp; }
    void SetSuspended(bool state);

    std::unique_ptr<TSerialLine> Line;  // none before the thread opens it and while suspended
    SLinkParams Params;
    std::atomic<bool> Connected{false};
    std::atomic<bool> Failed{false};
    std::atomic<bool> Abort{false};
    std::atomic<bool> Suspended{false};
    std::atomic<bool> SuspendRequest{false};
    std::atomic<bool> Receiving{false};
    TOrsPipe RxPipe{PipeSize};

    TModemTiming Timing;
    std::atomic<bool> Terminated{false};
    std::atomic<bool> Ended{false};
    bool HangingUp = false;      // this thread's own
    bool ResumeRequest = false;  // under StateGuard
    std::mutex LineGuard;        // taken by the caller's side and by whoever replaces Line
    std::mutex StateGuard;
    std::condition_variable StateChanged;
    std::thread Worker;
};

}  // namespace kiv

#endif
