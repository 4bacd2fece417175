/*
 * Binds a non-blocking UDP socket to a local port at construction and keeps its state in Handle,
 * Valid and Error. WaitReadable polls until a datagram waits, ReceiveFrom reads one along with its
 * sender's dotted address, and SendTo resolves the host before sending. Every failure stores its
 * errno in Error, which LastError reports.
 */
#include "TUdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "TTcpSocket.h"

namespace kiv {

// A failed socket or bind leaves Handle at -1 and Valid false, with the errno in Error; the
// methods then return -2 or EBADF without touching a descriptor.
TUdpSocket::TUdpSocket(int localPort) : Port(localPort)
{
    // Non-blocking: a receive after a wait that ran out must not block.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (fd < 0) {
        Error = errno;
        return;
    }
    // No SO_REUSEADDR: with the port held by another program the device must be invalid.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(localPort));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        Error = errno;
        close(fd);
        return;
    }
    Handle = fd;
    Valid = true;
}

TUdpSocket::~TUdpSocket()
{
    if (Handle >= 0)
        close(Handle);
}

int TUdpSocket::WaitReadable(int timeoutMs)
{
    if (!Valid)
        return -2;
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so an EINTR retry waits only for the time left: with 300 ms, an
    // interrupt at 120 ms polls again for about 180. A negative time-out polls with -1, which
    // means no limit.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    pollfd p{Handle, POLLIN, 0};
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int n = poll(&p, 1, wait);
        if (n > 0)
            return (p.revents & POLLNVAL) ? -2 : 0;
        if (n == 0)
            return -1;
        if (errno != EINTR) {
            Error = errno;
            return -2;
        }
    }
}

int TUdpSocket::ReceiveFrom(uint8_t* buffer, int size, int& received, std::string& sender)
{
    received = 0;
    sender.clear();
    if (!Valid)
        return -2;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n;
    // A negative size reads as 0 bytes; a longer datagram is cut to size.
    while ((n = recvfrom(Handle, buffer, static_cast<size_t>(size < 0 ? 0 : size), 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLen)) < 0 &&
           errno == EINTR) {
    }
    if (n < 0) {
        Error = errno;
        return Error;
    }
    received = static_cast<int>(n);
    char text[INET_ADDRSTRLEN];
    // sender stays empty when the source is not IPv4, but received still holds the length.
    if (from.sin_family == AF_INET && inet_ntop(AF_INET, &from.sin_addr, text, sizeof text))
        sender = text;
    return 0;
}

int TUdpSocket::SendTo(const std::string& host, int port, const uint8_t* bytes, int count, std::string* resolved)
{
    if (resolved)
        resolved->clear();
    // An empty host is rejected before the validity check, so the result is -1 and Error is left
    // as it was.
    if (host.empty())
        return -1;
    if (!Valid)
        return Error = EBADF;
    const std::string address = Resolve(host);
    if (resolved)
        *resolved = address;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (address.empty() || inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return Error = EHOSTUNREACH;
    ssize_t n;
    while ((n = sendto(Handle, bytes, static_cast<size_t>(count < 0 ? 0 : count), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to)) < 0 &&
           errno == EINTR) {
    }
    if (n < 0)
        return Error = errno;
    return 0;
}

// Each name lookup here adds to TTcpSocket::LookupCount.
std::string TUdpSocket::Resolve(const std::string& name) { return TTcpSocket::Resolve(name); }

}  // namespace kiv
