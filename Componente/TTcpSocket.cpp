#include "TTcpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "LinkCancel.h"

namespace kiv {

namespace {

std::atomic<unsigned> Lookups{0};

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// poll() for one descriptor until events or the deadline; EINTR does not cut the wait short.
// >0 ready, 0 time limit, <0 failed (errno set).
int PollUntil(pollfd& p, int timeoutMs)
{
    if (timeoutMs < 0) {
        int n;
        while ((n = poll(&p, 1, -1)) < 0 && errno == EINTR) {
        }
        return n;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int n = poll(&p, 1, RemainingMs(deadline));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Completes a non-blocking connect within limitMs: 0 or an errno value. A
// cancelled link stops waiting (in slices short enough for a quick stop).
int FinishConnect(int fd, int limitMs)
{
    constexpr int SliceMs = 50;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    pollfd p{fd, POLLOUT, 0};
    int n = 0;
    for (;;) {
        const int left = RemainingMs(deadline);
        n = PollUntil(p, std::min(left, SliceMs));
        if (n != 0 || left <= SliceMs)
            break;
        if (LinkCancelled())
            return ECANCELED;
    }
    if (n < 0)
        return errno;
    if (n == 0)
        return ETIMEDOUT;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        return errno;
    return error;
}

// Sends every byte; a peer that takes nothing for limitMs ends it with ETIMEDOUT.
int SendAll(int fd, const uint8_t* bytes, int count, int limitMs)
{
    int sent = 0;
    while (sent < count) {
        const ssize_t n = send(fd, bytes + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        const int error = n < 0 ? errno : EPIPE;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            return error;
        pollfd p{fd, POLLOUT, 0};
        const int ready = PollUntil(p, limitMs);
        if (ready < 0)
            return errno;
        if (ready == 0)
            return ETIMEDOUT;
    }
    return 0;
}

}  // namespace

TTcpSocket::TTcpSocket(std::string host, int port, int connectLimitMs)
    : Port(static_cast<uint16_t>(port)), ConnectLimitMs(connectLimitMs), Host(std::move(host))
{
    Connect();
}

TTcpSocket::~TTcpSocket() { Close(); }

int TTcpSocket::Connect()
{
    Close();
    const std::string resolved = Resolve(Host);
    if (resolved.empty())
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Port);
    if (inet_pton(AF_INET, resolved.c_str(), &to.sin_addr) != 1)
        return EINVAL;
    AddressText = resolved;

    // Non-blocking from the start: the connect is waited for with a limit,
    // and reads must never block once connected.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0)
        return errno;
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR)
            error = FinishConnect(fd, ConnectLimitMs);
    }
    if (error != 0) {
        close(fd);
        return error;
    }
    // Requests are single small frames waiting for an answer; don't hold them back.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Handle = fd;
    Connected = true;
    return 0;
}

void TTcpSocket::Close()
{
    if (Handle >= 0)
        close(Handle);
    Handle = -1;
    Connected = false;
}

void TTcpSocket::ApplyErrorRule(int error)
{
    if (Connected && ClosesOnError(error))
        Close();
}

bool TTcpSocket::ClosesOnError(int error)
{
    switch (error) {
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENETRESET:
    case ESHUTDOWN:
    case EPIPE:
        return true;
    default:
        return false;
    }
}

int TTcpSocket::WaitReadable(int timeoutMs)
{
    const auto start = Clock::now();
    if (!Connected && Connect() != 0) {
        // A refused reconnect fails at once; waiting out the limit keeps a
        // caller's read loop from hammering the peer with connects.
        if (timeoutMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs) - (Clock::now() - start));
        return -2;
    }
    pollfd p{Handle, POLLIN, 0};
    const int n = PollUntil(p, timeoutMs);
    if (n < 0) {
        ApplyErrorRule(errno);
        return -2;
    }
    if (n == 0)
        return -1;
    // Errors and hang-ups count as readable: Receive reports them.
    return (p.revents & POLLNVAL) ? -2 : 0;
}

int TTcpSocket::Receive(uint8_t* buffer, int size, int& received)
{
    received = 0;
    if (!Connected && Connect() != 0)
        return -2;
    if (size <= 0)
        return 0;
    ssize_t n;
    while ((n = recv(Handle, buffer, static_cast<size_t>(size), 0)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        received = static_cast<int>(n);
        return 0;
    }
    if (n == 0) {
        // The peer closed its end: the socket would read as ready for ever,
        // so drop it like a reset and connect again next time.
        Close();
        return ECONNRESET;
    }
    const int error = errno;
    ApplyErrorRule(error);
    return error;
}

int TTcpSocket::Send(const std::string& host, const uint8_t* bytes, int count)
{
    if (AddressText.empty() || Handle < 0)
        return -1;
    if (Resolve(host) != AddressText)
        return -1;
    if (count <= 0)
        return 0;
    int error;
    {
        std::lock_guard lock(SendLock);
        error = SendAll(Handle, bytes, count, ConnectLimitMs);
    }
    if (error != 0)
        ApplyErrorRule(error);
    return error;
}

std::string TTcpSocket::Resolve(const std::string& name)
{
    try {
        in_addr dotted{};
        if (inet_pton(AF_INET, name.c_str(), &dotted) == 1)
            return name;
        if (name.empty())
            return {};
        ++Lookups;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
            return {};
        std::string text;
        char buffer[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer))
            text = buffer;
        freeaddrinfo(found);
        return text;
    } catch (...) {
        return {};
    }
}

unsigned TTcpSocket::LookupCount() { return Lookups.load(); }

}  // namespace kiv
