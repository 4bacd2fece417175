/*
 * Emulates an AT modem on the master side of a pseudo-terminal. The constructor starts a worker
 * thread whose Run loop polls the master and a wake pipe, fires a pending dial answer once DialDue
 * has passed, and feeds each byte read to OnByte under Guard. OnByte splits the stream by
 * DataMode: in data mode, bytes go to the frame Answerer until a "+++" escape; in command mode,
 * bytes are echoed and collected into lines for OnCommand. After each round the worker signals
 * Changed so the Wait methods re-check their conditions. The destructor writes to the wake pipe to
 * end Run and joins the thread.
 */
#include "modem_fake.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace kivtest {

namespace {

using Clock = std::chrono::steady_clock;

// Only ASCII a to z are changed, so "atdt5551234" becomes "ATDT5551234" and other bytes pass
// through as they are.
std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

FakeModem::FakeModem()
{
    // The pipe must exist before the worker starts, because Run polls its read end from the first
    // round.
    if (pipe2(WakePipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    Worker = std::thread([this] { Run(); });
}

FakeModem::~FakeModem()
{
    // One byte makes the pipe readable, so Run returns, and only after the join are the pipe ends
    // closed, so the worker never polls a closed descriptor.
    char c = 1;
    [[maybe_unused]] auto n = write(WakePipe[1], &c, 1);
    Worker.join();
    close(WakePipe[0]);
    close(WakePipe[1]);
}

void FakeModem::SetConnectText(const std::string& text)
{
    std::lock_guard hold(Guard);
    ConnectText = text;
}

void FakeModem::SetResponder(std::function<std::optional<std::string>(const std::string&)> responder)
{
    std::lock_guard hold(Guard);
    Responder = std::move(responder);
}

void FakeModem::Notify() { Changed.notify_all(); }

void FakeModem::Reply(const std::string& text) { Pty.Send("\r\n" + text + "\r\n"); }

void FakeModem::Run()
{
    for (;;) {
        // Run polls for at most 50 ms so a due dial is checked often; with a dial due in 20 ms the
        // timeout becomes 20, and with one already past due it becomes 0.
        int timeout = 50;
        {
            std::lock_guard hold(Guard);
            if (DialDue) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*DialDue - Clock::now());
                timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 50));
            }
        }
        pollfd fds[2] = {{Pty.Master(), POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
        // A poll error or a wake byte ends the worker for good.
        if (poll(fds, 2, timeout) < 0 || (fds[1].revents & POLLIN))
            return;
        {
            std::lock_guard hold(Guard);
            if (DialDue && Clock::now() >= *DialDue) {
                // DialDue is cleared before answering, so each dial is answered once.
                DialDue.reset();
                switch (Dial.load()) {
                case DialAnswer::Connect:
                    Reply(ConnectText);
                    DataMode = true;
                    // Each new connection starts the frame parser afresh, so bytes left from an
                    // earlier data session cannot join a new frame.
                    Answerer.Reset();
                    break;
                case DialAnswer::Busy:
                    Reply("BUSY");
                    break;
                case DialAnswer::NoCarrier:
                    Reply("NO CARRIER");
                    break;
                case DialAnswer::Silent:
                    break;
                }
            }
        }
        // Waiters are notified even after a plain timeout, because a dial answer may have changed
        // DataMode in this round.
        Notify();
        if (fds[0].revents & POLLNVAL)
            poll(nullptr, 0, 50);
        if (!(fds[0].revents & POLLIN))
            continue;
        char buf[1024];
        const ssize_t got = read(Pty.Master(), buf, sizeof buf);
        if (got <= 0)
            continue;
        {
            std::lock_guard hold(Guard);
            for (ssize_t i = 0; i < got; ++i)
                OnByte(buf[i]);
        }
        Notify();
    }
}

// Called under Guard.
void FakeModem::OnByte(char c)
{
    // Counts consecutive '+' bytes, and any other byte resets the count; for example, "a+++" gives
    // 0, 1, 2 and then 3.
    Pluses = c == '+' ? Pluses + 1 : 0;
    if (DataMode) {
        Data += c;
        // The first two '+' have already reached the Answerer, and the third ends data mode
        // instead; all three stay in Data.
        if (Pluses == 3) {
            Pluses = 0;
            Received.push_back("+++");
            DataMode = false;
            if (HangUpOk)
                Reply("OK");
            return;
        }
        const uint8_t byte = static_cast<uint8_t>(c);
        const auto answer = Answerer.Feed(&byte, 1);
        // With AnswerFrames off, requests are still parsed and counted, but no answer is sent.
        if (!answer.empty() && AnswerFrames)
            Pty.Send(answer.data(), answer.size());
        return;
    }
    if (Echo)
        Pty.Send(&c, 1);
    DialDue.reset();  // a character aborts a dial in progress, as on a real modem
    // Outside data mode, a "+++" is only recorded and changes no mode.
    if (Pluses == 3) {
        Pluses = 0;
        Received.push_back("+++");
    }
    // CR ends a command, LF is dropped, and once 4096 characters are buffered further characters
    // are discarded until the next CR.
    if (c == '\r') {
        const std::string line = CommandBuffer;
        CommandBuffer.clear();
        OnCommand(line);
    } else if (c != '\n' && CommandBuffer.size() < 4096) {
        CommandBuffer += c;
    }
}

// Called under Guard.
void FakeModem::OnCommand(const std::string& line)
{
    const std::string upper = Upper(line);
    // Anything before the first "AT" is cut off, so "xatz" is taken as "ATZ", and a line with no
    // "AT" is ignored without being recorded.
    const auto at = upper.find("AT");
    if (at == std::string::npos)
        return;
    const std::string command = upper.substr(at);
    Received.push_back(command);
    if (Responder) {
        // A Responder that returns text replaces the default answer and also skips the dial and
        // hang-up handling below; returning nullopt falls through to them.
        if (auto custom = Responder(command)) {
            Pty.Send(*custom);
            return;
        }
    }
    if (command.rfind("ATD", 0) == 0 || command == "ATA") {
        // With DialAnswer::Silent, no DialDue is set, so the dial gets no reply at all.
        if (Dial != DialAnswer::Silent)
            DialDue = Clock::now() + std::chrono::milliseconds(DialDelayMs.load());
    } else if (command.rfind("ATH", 0) == 0) {
        DataMode = false;
        if (HangUpOk)
            Reply("OK");
    } else if (InitOk) {
        Reply("OK");
    }
}

std::vector<std::string> FakeModem::Commands()
{
    std::lock_guard hold(Guard);
    return Received;
}

int FakeModem::Count(const std::string& command)
{
    std::lock_guard hold(Guard);
    return static_cast<int>(std::count(Received.begin(), Received.end(), command));
}

bool FakeModem::WaitCount(const std::string& command, int count, int timeoutMs)
{
    std::unique_lock hold(Guard);
    // The predicate is re-checked on each Notify; the result is false when the timeout passes
    // first.
    return Changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count(Received.begin(), Received.end(), command) >= count;
    });
}

bool FakeModem::WaitDataMode(bool state, int timeoutMs)
{
    std::unique_lock hold(Guard);
    return Changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return DataMode == state; });
}

std::string FakeModem::DataReceived()
{
    std::lock_guard hold(Guard);
    return Data;
}

size_t FakeModem::RequestCount()
{
    std::lock_guard hold(Guard);
    return Answerer.Requests().size();
}

bool FakeModem::WaitRequests(size_t count, int timeoutMs)
{
    std::unique_lock hold(Guard);
    return Changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                            [&] { return Answerer.Requests().size() >= count; });
}

void FakeModem::DropCarrier()
{
    std::lock_guard hold(Guard);
    DataMode = false;
    Reply("NO CARRIER");
    // This runs on the caller's thread, not the worker, so it notifies waiters itself.
    Notify();
}

}  // namespace kivtest
