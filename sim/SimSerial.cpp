/*
 * Exposes the simulated controller over pseudo-terminals. A serial line hands bytes straight to a
 * stream link; a modem line speaks AT commands and decodes framed requests only while a call is in
 * data mode. Each endpoint adds one poll entry in Watch and handles readiness in Ready, and the
 * modem also runs its timed steps (dial delay, forced drop, escape guard) from Watch. AddModemLine
 * can share the modem's TSimModemHandle with its caller, who can then read its counters, change
 * the answer and request a drop. TModemLink sends the server's answers back through the endpoint
 * that owns it.
 */
#include "SimSerial.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "TKivComCodec.h"

namespace kivsim {

using namespace kiv;

namespace {

// Modem output above this that is not read is discarded.
constexpr size_t MaxPendingOutput = 64 * 1024;
// Command-mode characters past this length are dropped until the next carriage return.
constexpr size_t MaxCommandLine = 256;

// A pseudo-terminal pair. The slave stays open on our side too (raw, never
// read): the master then sees no hang-up while the link has its port closed,
// as a serial port does not vanish when a program closes it.
struct TPty {
    int Master = -1;
    int HeldSlave = -1;
    std::string Path;
};

// Both descriptors are close-on-exec and the master is non-blocking. Any failure throws with the
// errno text after closing what was already opened.
TPty OpenPty()
{
    TPty p;
    p.Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (p.Master < 0 || grantpt(p.Master) != 0 || unlockpt(p.Master) != 0 ||
        ptsname_r(p.Master, name, sizeof name) != 0) {
        // errno is read before close can change it.
        const std::string why = std::strerror(errno);
        if (p.Master >= 0)
            close(p.Master);
        throw std::runtime_error("pseudo-terminal: " + why);
    }
    p.Path = name;
    p.HeldSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (p.HeldSlave < 0) {
        const std::string why = std::strerror(errno);
        close(p.Master);
        throw std::runtime_error("pseudo-terminal " + p.Path + ": " + why);
    }
    termios t{};
    tcgetattr(p.HeldSlave, &t);
    cfmakeraw(&t);  // nothing echoed before the link sets the line up
    tcsetattr(p.HeldSlave, TCSANOW, &t);
    fcntl(p.Master, F_SETFL, fcntl(p.Master, F_GETFL) | O_NONBLOCK);
    return p;
}

// Upper-cases ASCII letters only, so "atd" and "ATD" are read alike.
std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The result is negative when to is before from.
int64_t MsBetween(TTime from, TTime to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// ------------------------------------------------------------ serial line

class TSerialLineEndpoint : public TSimEndpoint {
public:
    explicit TSerialLineEndpoint(const TPty& pty) : Held(pty.HeldSlave), Path(pty.Path)
    {
        Link = std::make_shared<TSimStreamLink>(pty.Master, false, std::make_unique<TKivComCodec>(),
                                                std::make_unique<TKivComCodec>(), false, "serial:" + Path);
        Session.Name = "serial:" + Path;
    }
    ~TSerialLineEndpoint() override
    {
        Link.reset();
        close(Held);
    }
    std::string Describe() const override { return "serial:" + Path + (Link->Alive() ? "" : " (closed)"); }

    void Watch(std::vector<pollfd>& fds) override
    {
        // A closed link polls descriptor -1, which poll ignores, so the entry keeps its place in
        // fds.
        fds.push_back({Link->Alive() ? Link->Descriptor() : -1,
                       static_cast<short>(POLLIN | (Link->WantsWrite() ? POLLOUT : 0)), 0});
    }

    void Ready(const pollfd* fds, size_t count, TSimServer& server) override
    {
        if (count < 1 || !Link->Alive())
            return;
        // Pending output is written before reading. A failed read-and-serve closes the link for
        // good, and Describe then shows it as closed.
        if (fds[0].revents & POLLOUT)
            Link->Flush();
        if ((fds[0].revents & POLLIN) && !Link->ReadAndServe(server, Session))
            Link->Close();
    }

private:
    int Held;
    std::string Path;
    std::shared_ptr<TSimStreamLink> Link;
    TSimSession Session;
};

// ------------------------------------------------------------ modem

class TModemEndpoint;

// Where the controller's answers go during a call; lost when the call is over.
class TModemLink : public TSimLink {
public:
    TModemLink(TModemEndpoint& owner, std::string name) : Owner(owner), LinkName(std::move(name)) {}
    void Send(const uint8_t* bytes, size_t count) override;
    bool Alive() const override;
    TKivCodec& Encoder() override { return Coder; }
    std::string Name() const override { return LinkName; }
    bool Enciphered() const override { return false; }

private:
    TModemEndpoint& Owner;
    TKivComCodec Coder;
    std::string LinkName;
};

class TModemEndpoint : public TSimEndpoint {
public:
    TModemEndpoint(const TPty& pty, const TModemBehaviour& behaviour, std::shared_ptr<TSimModemHandle> handle)
        : Master(pty.Master), Held(pty.HeldSlave), Path(pty.Path), Behaviour(behaviour), State(std::move(handle))
    {
        // The handle starts with the configured answer; a test may change it later through the
        // handle.
        State->Answer = behaviour.Answer;
        Link = std::make_shared<TModemLink>(*this, "modem:" + Path);
    }
    ~TModemEndpoint() override
    {
        close(Master);
        close(Held);
    }
    std::string Describe() const override { return "modem:" + Path; }

    bool InCall() const { return State->InCall; }
    bool InData() const { return State->DataMode; }
    // Output is queued, then written at once as far as the master takes it; the rest waits in Out
    // for POLLOUT.
    void Write(const uint8_t* bytes, size_t count)
    {
        Out.insert(Out.end(), bytes, bytes + count);
        FlushOut();
    }

    // Timed steps run here: the loop calls Watch at every pass (20 ms at most).
    void Watch(std::vector<pollfd>& fds) override
    {
        const TTime now = TSimClock::now();
        // exchange takes the request, so one request drops at most one call, and a request made
        // with no call in progress is used up without effect.
        if (State->DropRequest.exchange(false) && State->InCall)
            Drop();
        // For example, with DropAfterSeconds 3, the call drops on the first pass at least 3000 ms
        // after CallStart.
        if (State->InCall && Behaviour.DropAfterSeconds > 0 &&
            MsBetween(CallStart, now) >= static_cast<int64_t>(Behaviour.DropAfterSeconds * 1000))
            Drop();
        if (DialDue && now >= *DialDue)
            AnswerDial(now);
        if (Pluses == 3 && State->DataMode && MsBetween(LastByteAt, now) >= Behaviour.GuardMs) {
            Pluses = 0;  // "+++" with quiet on both sides: command mode, the call stays up
            State->DataMode = false;
            ++State->Escapes;
            Reply("OK");
        }
        fds.push_back({Master, static_cast<short>(POLLIN | (Out.empty() ? 0 : POLLOUT)), 0});
    }

    void Ready(const pollfd* fds, size_t count, TSimServer& server) override
    {
        if (count < 1)
            return;
        if (fds[0].revents & POLLOUT)
            FlushOut();
        if (!(fds[0].revents & POLLIN))
            return;
        uint8_t buf[1024];
        // With nothing to read, the non-blocking read returns -1, so no byte is handled and the
        // counter stays unchanged.
        const ssize_t got = read(Master, buf, sizeof buf);
        for (ssize_t i = 0; i < got; ++i)
            OnByte(buf[i], server);
        if (got > 0)
            State->BytesIn += static_cast<uint64_t>(got);
    }

private:
    void Reply(const std::string& text)
    {
        // Each modem response is framed by CR LF on both sides.
        const std::string line = "\r\n" + text + "\r\n";
        Write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }

    // A short write leaves the unwritten remainder at the front of Out.
    void FlushOut()
    {
        while (!Out.empty()) {
            const ssize_t n = write(Master, Out.data(), Out.size());
            if (n <= 0)
                break;
            Out.erase(Out.begin(), Out.begin() + n);
        }
        if (Out.size() > MaxPendingOutput)
            Out.clear();  // nobody reads the line
    }

    // In data mode every byte, pluses included, goes to the frame decoder, and a complete frame is
    // served at once. In command mode the bytes build a line that runs on carriage return.
    void OnByte(uint8_t c, TSimServer& server)
    {
        const TTime now = TSimClock::now();
        if (State->DataMode) {
            // The escape needs a quiet line before the first '+'; the quiet
            // after the third is checked in Watch. A '+' inside a frame is data.
            if (c == '+' && Pluses == 0 && MsBetween(LastByteAt, now) >= Behaviour.GuardMs)
                Pluses = 1;
            else if (c == '+' && Pluses > 0 && Pluses < 3)
                ++Pluses;
            else
                Pluses = 0;
            // LastByteAt moves with every data byte, so the guard times before and after "+++"
            // measure silence on the line.
            LastByteAt = now;
            SLinkMsg request{};
            if (Decoder.Decode(&c, 1, request))
                server.Serve(Link, Session, request);
            return;
        }
        if (Echo)
            Write(&c, 1);
        DialDue.reset();  // a character cancels a dial in progress
        if (c == '\r') {
            Command(Upper(Line));
            Line.clear();
        } else if (c != '\n' && Line.size() < MaxCommandLine) {
            Line += static_cast<char>(c);
        }
    }

    void Command(const std::string& line)
    {
        // Text before "AT" is skipped and spaces are removed, so "X AT D 123" is read as "ATD123".
        const auto at = line.find("AT");
        if (at == std::string::npos)
            return;  // noise, or "+++" typed in command mode
        std::string cmd;
        for (char ch : line.substr(at))
            if (ch != ' ')
                cmd += ch;
        // ATD with any number, or ATA, schedules the same answer after DelayMs; during a call both
        // give ERROR.
        if (cmd.rfind("ATD", 0) == 0 || cmd == "ATA") {
            if (State->InCall) {
                Reply("ERROR");
                return;
            }
            DialDue = TSimClock::now() + std::chrono::milliseconds(Behaviour.DelayMs);
        } else if (cmd == "ATH" || cmd == "ATH0") {
            // Hang-up ends the call with OK rather than NO CARRIER and counts it.
            State->InCall = false;
            State->DataMode = false;
            ++State->HangUps;
            Reply("OK");
        } else if (cmd == "ATO" || cmd == "ATO0") {
            if (State->InCall) {
                State->DataMode = true;  // before the answer, which a test may be waiting for
                LastByteAt = TSimClock::now();
                Reply(Behaviour.ConnectText);
            } else {
                Reply("NO CARRIER");
            }
        } else if (cmd == "ATE0" || cmd == "ATE1" || cmd == "ATE") {
            Echo = cmd != "ATE0";
            Reply("OK");
        } else {
            // Any other command containing AT is accepted with OK and changes nothing.
            Reply("OK");
        }
    }

    void AnswerDial(TTime now)
    {
        DialDue.reset();
        // The answer set in the shared handle decides the outcome; only Connect starts a call,
        // resetting the escape count, the decoder and the session.
        switch (State->Answer.load()) {
        case TModemAnswer::Connect:
            State->InCall = true;
            State->DataMode = true;
            ++State->Calls;
            CallStart = LastByteAt = now;
            Pluses = 0;
            Decoder.Reset();
            Session = TSimSession{};  // a new call logs on again
            Session.Name = "modem:" + Path;
            Reply(Behaviour.ConnectText);
            break;
        case TModemAnswer::Busy: Reply("BUSY"); break;
        case TModemAnswer::NoCarrier: Reply("NO CARRIER"); break;
        // Silent sends no reply at all.
        case TModemAnswer::Silent: break;
        }
    }

    // Unlike ATH, a drop does not count a hang-up.
    void Drop()
    {
        State->InCall = false;
        State->DataMode = false;
        Reply("NO CARRIER");
    }

    int Master;
    int Held;
    std::string Path;
    TModemBehaviour Behaviour;
    std::shared_ptr<TSimModemHandle> State;
    std::shared_ptr<TModemLink> Link;
    TKivComCodec Decoder;
    TSimSession Session;
    std::vector<uint8_t> Out;
    std::string Line;
    bool Echo = true;
    // Counts the '+' characters typed after a quiet guard time, from 0 to 3.
    int Pluses = 0;
    TTime LastByteAt{};
    TTime CallStart{};
    // Set while a dial is pending; cleared when it is answered or by any command-mode character.
    std::optional<TTime> DialDue;
};

void TModemLink::Send(const uint8_t* bytes, size_t count)
{
    // Answers produced outside data mode, for example after an escape, are discarded.
    if (Owner.InData())
        Owner.Write(bytes, count);
}

// The link counts as alive for the whole call, whether in data or command mode.
bool TModemLink::Alive() const { return Owner.InCall(); }

}  // namespace

std::string AddSerialLine(TSimServer& server)
{
    // Returns the slave path for a client to open; OpenPty throws if no pseudo-terminal can be
    // made.
    const TPty pty = OpenPty();
    server.AddEndpoint(std::make_unique<TSerialLineEndpoint>(pty));
    return pty.Path;
}

std::string AddModemLine(TSimServer& server, const TModemBehaviour& behaviour, std::shared_ptr<TSimModemHandle>* handle)
{
    const TPty pty = OpenPty();
    auto state = std::make_shared<TSimModemHandle>();
    // handle is optional; when given, it shares the same state object as the endpoint.
    if (handle)
        *handle = state;
    server.AddEndpoint(std::make_unique<TModemEndpoint>(pty, behaviour, state));
    return pty.Path;
}

}  // namespace kivsim
