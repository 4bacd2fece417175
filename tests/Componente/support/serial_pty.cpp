#include "serial_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kivtest {

namespace {

using Clock = std::chrono::steady_clock;

std::string TempBase()
{
    // A TMPDIR that is unset or empty falls back to /tmp.
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/";
}

int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 because a negative timeout would make poll wait forever; an expired deadline
    // gives one immediate check.
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

PtyPair::PtyPair()
{
    MasterFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // grantpt and unlockpt must succeed before the slave can be opened.
    if (MasterFd < 0 || grantpt(MasterFd) != 0 || unlockpt(MasterFd) != 0)
        throw std::runtime_error("pseudo-terminal: " + std::string(strerror(errno)));
    char name[128];
    if (ptsname_r(MasterFd, name, sizeof name) != 0)
        throw std::runtime_error("ptsname");
    Path = name;
    SlaveFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (SlaveFd < 0)
        throw std::runtime_error("pty slave: " + std::string(strerror(errno)));
    // Raw before the library opens it, so nothing the master sends is echoed.
    termios t{};
    tcgetattr(SlaveFd, &t);
    cfmakeraw(&t);
    tcsetattr(SlaveFd, TCSANOW, &t);
    // A nonblocking master lets Send wait in poll with a deadline instead of hanging when the
    // line's buffer is full.
    fcntl(MasterFd, F_SETFL, fcntl(MasterFd, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() { Vanish(); }

void PtyPair::Vanish()
{
    // Under SendLock, so a Send in progress finishes before the descriptors close; a second call
    // finds both at -1 and does nothing.
    std::lock_guard hold(SendLock);
    if (SlaveFd >= 0)
        close(SlaveFd);
    if (MasterFd >= 0)
        close(MasterFd);
    SlaveFd = MasterFd = -1;
}

bool PtyPair::Send(const void* bytes, size_t count)
{
    std::lock_guard hold(SendLock);
    if (MasterFd < 0)
        return false;
    // One deadline for the whole write: all waits for room together last at most 1 s.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = write(MasterFd, p + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A zero write, EAGAIN or EINTR waits for room; any other error fails at once.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd out{MasterFd, POLLOUT, 0};
        if (poll(&out, 1, MsLeft(deadline)) <= 0)
            return false;
    }
    return true;
}

std::string PtyPair::Receive(size_t count, int timeoutMs)
{
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Stops early on timeout, end of file, a read error or a vanished pair, so fewer than count
    // bytes may come back; no read asks beyond what is still missing.
    while (got.size() < count && MasterFd >= 0) {
        pollfd in{MasterFd, POLLIN, 0};
        if (poll(&in, 1, MsLeft(deadline)) <= 0)
            break;
        char buf[4096];
        const ssize_t n = read(MasterFd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

PortMapScope::PortMapScope()
{
    // The process id and a per-process counter keep the directories of parallel processes and
    // successive scopes apart.
    static std::atomic<int> serial{0};
    Dir = TempBase() + "kivports_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    mkdir(Dir.c_str(), 0700);
    mkdir((Dir + "/KivNetController").c_str(), 0700);
    FilePath = Dir + "/KivNetController/ports.conf";
    // The earlier value is kept so the destructor can restore it, or unset the variable if there
    // was none.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
        HadXdg = true;
        OldXdg = old;
    }
    setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
    // The file exists from the start, holding only its header line.
    Write();
}

PortMapScope::~PortMapScope()
{
    // Removed in reverse order of creation, since rmdir only succeeds on an empty directory.
    std::remove(FilePath.c_str());
    rmdir((Dir + "/KivNetController").c_str());
    rmdir(Dir.c_str());
    if (HadXdg)
        setenv("XDG_CONFIG_HOME", OldXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

void PortMapScope::Map(int comPort, const std::string& path)
{
    std::lock_guard hold(Guard);
    Entries[comPort] = path;
    Write();
}

void PortMapScope::Unmap(int comPort)
{
    std::lock_guard hold(Guard);
    Entries.erase(comPort);
    Write();
}

int PortMapScope::UnusedPort() const
{
    // COMn is checked against /dev/ttyS(n-1): if 9000 is mapped and /dev/ttyS9000 does not exist,
    // 9001 comes back.
    for (int n = 9000;; ++n) {
        struct stat st {};
        if (!Entries.count(n) && stat(("/dev/ttyS" + std::to_string(n - 1)).c_str(), &st) != 0)
            return n;
    }
}

void PortMapScope::Write()
{
    // Written whole to a new file and renamed, so a reader never sees half of it.
    const std::string temp = FilePath + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << "# test ports\n";
        // Entries is an ordered map, so lines come in ascending port order, each as COMn=path.
        for (const auto& [n, path] : Entries)
            out << "COM" << n << "=" << path << "\n";
    }
    // The rename replaces the old file in one step.
    std::rename(temp.c_str(), FilePath.c_str());
}

std::vector<uint8_t> FrameAnswerer::Feed(const uint8_t* bytes, size_t count)
{
    std::vector<uint8_t> out;
    SLinkMsg request{};
    // The decoder keeps a partial frame between calls; calls with no input hand out further frames
    // completed by the same bytes.
    for (bool complete = Decoder.Decode(bytes, static_cast<int>(count), request); complete;
         complete = Decoder.Decode(nullptr, 0, request)) {
        Received.push_back(request);
        SLinkMsg answer = request;
        // Only the request's low three flag bits carry over, so the answer keeps the request's
        // frame mode.
        answer.Flags = request.Flags & 7;
        uint8_t frame[700];
        // Each answer is encoded into a 700-byte buffer and appended, so one call can return
        // several frames back to back.
        const int n = Encoder.Encode(answer, frame, sizeof frame);
        out.insert(out.end(), frame, frame + n);
        request = {};
    }
    return out;
}

SerialPeer::SerialPeer(PtyPair& pty) : Pty(pty)
{
    // The pipe exists before the thread that polls it starts.
    if (pipe2(WakePipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    Worker = std::thread([this] { Run(); });
}

SerialPeer::~SerialPeer()
{
    char c = 1;
    // The byte is never read, so Run's poll returns at once and the join does not wait.
    [[maybe_unused]] auto n = write(WakePipe[1], &c, 1);
    Worker.join();
    close(WakePipe[0]);
    close(WakePipe[1]);
}

void SerialPeer::Run()
{
    for (;;) {
        pollfd fds[2] = {{Pty.Master(), POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
        // The 50 ms timeout makes the loop reread Pty.Master() each round; after Vanish it is -1,
        // which poll ignores, so the loop idles until stopped.
        const int r = poll(fds, 2, 50);
        if (r < 0 || (fds[1].revents & POLLIN))
            return;
        if (fds[0].revents & POLLNVAL)
            poll(nullptr, 0, 50);  // the pair has vanished: wait to be stopped
        if (!(fds[0].revents & POLLIN))
            continue;
        uint8_t buf[1024];
        const ssize_t got = read(Pty.Master(), buf, sizeof buf);
        if (got <= 0)
            continue;
        std::vector<uint8_t> answer;
        {
            std::lock_guard hold(Guard);
            // Fed under Guard, which RequestCount, Requests and WaitRequests also take; the answer
            // is sent outside it, so a Send waiting for room does not hold them up.
            answer = Answerer.Feed(buf, static_cast<size_t>(got));
        }
        Changed.notify_all();
        // When silent, requests are still recorded and counted; only the answer is dropped.
        if (!answer.empty() && !Silent)
            Pty.Send(answer.data(), answer.size());
    }
}

size_t SerialPeer::RequestCount()
{
    std::lock_guard hold(Guard);
    return Answerer.Requests().size();
}

bool SerialPeer::WaitRequests(size_t count, int timeoutMs)
{
    std::unique_lock hold(Guard);
    // The predicate is checked again on each notify from Run, so the wait ends as soon as enough
    // requests have come.
    return Changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                            [&] { return Answerer.Requests().size() >= count; });
}

std::vector<SLinkMsg> SerialPeer::Requests()
{
    std::lock_guard hold(Guard);
    return Answerer.Requests();
}

SLinkParams SerialParams(uint8_t kind, int comPort, int baudRate)
{
    // Fields not set here stay zero.
    SLinkParams p{};
    p.LinkKind = kind;
    p.ComPort = comPort;
    p.BaudRate = baudRate;
    p.DataBits = 8;
    p.Parity = 0;
    return p;
}

}  // namespace kivtest
