// A small AT modem on the master side of a pseudo-terminal, for the modem
// tests. In command mode it echoes (when asked), answers AT lines with "OK",
// ATDT/ATDP/ATA with the chosen dial answer after a delay, "ATH0" with "OK"
// (or nothing); in data mode it answers request frames like a controller,
// until "+++" brings it back to command mode (answered with "OK").
#ifndef KIV_TEST_MODEM_FAKE_H
#define KIV_TEST_MODEM_FAKE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial_pty.h"

namespace kivtest {

enum class DialAnswer { Connect, Busy, NoCarrier, Silent };

class FakeModem {
public:
    FakeModem();
    ~FakeModem();
    FakeModem(const FakeModem&) = delete;
    FakeModem& operator=(const FakeModem&) = delete;

    const std::string& Path() const { return Pty.SlavePath(); }
    PtyPair& Line() { return Pty; }

    // Behaviour; set before the library dials.
    void SetDialAnswer(DialAnswer answer) { Dial = answer; }
    void SetConnectText(const std::string& text);
    void SetDialDelayMs(int ms) { DialDelayMs = ms; }
    void SetInitOk(bool ok) { InitOk = ok; }      // "OK" to AT lines other than dial and hang-up
    void SetHangUpOk(bool ok) { HangUpOk = ok; }  // "OK" to "+++" and to ATH0
    void SetEcho(bool echo) { Echo = echo; }
    // Replaces every command-mode answer: gets the command line (upper case,
    // from "AT" on) and returns the bytes to send, or none for the usual answer.
    void SetResponder(std::function<std::optional<std::string>(const std::string&)> responder);

    // What came in: command lines from "AT" on, upper case, and "+++" for
    // every escape, in order.
    std::vector<std::string> Commands();
    int Count(const std::string& command);  // lines equal to command
    bool WaitCount(const std::string& command, int count, int timeoutMs);
    bool InDataMode() const { return DataMode; }
    bool WaitDataMode(bool state, int timeoutMs);
    // Bytes received in data mode (the preamble included).
    std::string DataReceived();
    size_t RequestCount();
    bool WaitRequests(size_t count, int timeoutMs);
    void SetAnswerFrames(bool answer) { AnswerFrames = answer; }

    // Straight onto the line, in any mode.
    bool Send(const std::string& bytes) { return Pty.Send(bytes); }
    // The remote end hangs up: "NO CARRIER", back to command mode.
    void DropCarrier();

private:
    void Run();
    void OnByte(char c);
    void OnCommand(const std::string& line);
    void Reply(const std::string& text);  // "\r\n" text "\r\n"
    void Notify();

    PtyPair Pty;
    int WakePipe[2] = {-1, -1};
    std::atomic<DialAnswer> Dial{DialAnswer::Connect};
    std::atomic<int> DialDelayMs{50};
    std::atomic<bool> InitOk{true};
    std::atomic<bool> HangUpOk{true};
    std::atomic<bool> Echo{true};
    std::atomic<bool> AnswerFrames{true};
    std::atomic<bool> DataMode{false};

    std::mutex Guard;  // everything below
    std::condition_variable Changed;
    std::string ConnectText = "CONNECT 9600";
    std::function<std::optional<std::string>(const std::string&)> Responder;
    std::vector<std::string> Received;
    std::string CommandBuffer;
    std::string Data;
    int Pluses = 0;  // '+' in a row
    std::optional<std::chrono::steady_clock::time_point> DialDue;
    FrameAnswerer Answerer;
    std::thread Worker;
};

}  // namespace kivtest

#endif
