/*
 * Provides loopback network counterparts for the network tests. NetListener binds a TCP socket and
 * runs a worker thread that polls a wake pipe, the listening socket and at most one client socket.
 * The worker appends received bytes to Data (echoing them when Echo is set) and counts accepts and
 * peer closes, all under Guard. The control methods change the descriptors under Guard and then
 * call Wake so the worker rebuilds its poll set. Wait methods block on Changed until a counter
 * reaches a target or the timeout passes. NetUdpPeer is a bound UDP socket with a send call and a
 * receive call that has a timeout, and FreeTcpPort and FreeUdpPort report ports the kernel picks.
 */
#include "net_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace kivtest {

namespace {

// Despite the name, any dotted IPv4 address is accepted; the port is stored in network byte order.
sockaddr_in Loopback(const char* address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// Reads back the port the kernel assigned, which matters when the socket was bound to port 0.
uint16_t BoundPortOf(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Binds to port 0 and closes the socket again, so the returned port was free at that moment but is
// not held.
uint16_t FreePort(int type)
{
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback("127.0.0.1", 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("no free port");
    const uint16_t port = BoundPortOf(fd);
    close(fd);
    return port;
}

// The predicate is checked under the lock; the result is its value when the wait ends, including
// after a timeout.
template <class Pred>
bool WaitUntil(std::mutex& m, std::condition_variable& cv, int timeoutMs, Pred pred)
{
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

}  // namespace

uint16_t FreeTcpPort() { return FreePort(SOCK_STREAM); }
uint16_t FreeUdpPort() { return FreePort(SOCK_DGRAM); }

NetListener::NetListener(uint16_t port, bool echo) : Echo(echo)
{
    ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(ListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // rebind right after a stop
    const sockaddr_in a = Loopback("127.0.0.1", port);
    // Passing port 0 makes the kernel choose the port, and ListenPort records the one it chose.
    if (ListenFd < 0 || bind(ListenFd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        listen(ListenFd, 8) != 0)
        throw std::runtime_error("listener cannot bind");
    ListenPort = BoundPortOf(ListenFd);
    // The pipe is non-blocking, so the drain loop in Run stops once the pipe is empty and Wake
    // never blocks on a full pipe.
    if (pipe2(WakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no pipe");
    Worker = std::thread([this] { Run(); });
}

NetListener::~NetListener()
{
    {
        std::lock_guard lock(Guard);
        // Stopping is set under Guard before the wake, so the worker sees it at the top of its
        // next round and returns.
        Stopping = true;
    }
    Wake();
    // Descriptors are closed only after the join, so the worker never polls a closed one.
    Worker.join();
    for (int fd : {ListenFd, ClientFd, WakeFds[0], WakeFds[1]})
        if (fd >= 0)
            close(fd);
}

void NetListener::Wake()
{
    const char c = 0;
    [[maybe_unused]] ssize_t n = write(WakeFds[1], &c, 1);
}

void NetListener::Run()
{
    for (;;) {
        // A slot with fd -1 is ignored by poll, so a stopped listener or a missing client simply
        // drops out of the set.
        pollfd p[3] = {{WakeFds[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard lock(Guard);
            if (Stopping)
                return;
            p[1].fd = ListenFd;
            p[2].fd = ClientFd;
        }
        // With no timeout, only a wake byte or socket activity ends the wait.
        if (poll(p, 3, -1) < 0)
            continue;
        if (p[0].revents) {
            char drain[16];
            // Every queued wake byte is drained so the next poll does not return at once.
            while (read(WakeFds[0], drain, sizeof drain) > 0) {
            }
        }
        std::lock_guard lock(Guard);
        // The fd comparison discards events for a descriptor that a control method closed or
        // replaced between the poll and taking the lock.
        if (p[1].revents && p[1].fd == ListenFd) {
            const int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Only one client is kept; a new connection closes the previous one, and that
                // close is not counted in CloseCount.
                if (ClientFd >= 0)
                    close(ClientFd);
                ClientFd = fd;
                ++AcceptCount;
                Changed.notify_all();
            }
        }
        if (p[2].revents && p[2].fd == ClientFd && ClientFd >= 0) {
            char buffer[4096];
            const ssize_t n = recv(ClientFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                Data.append(buffer, static_cast<size_t>(n));
                if (Echo)
                    send(ClientFd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(ClientFd);
                ClientFd = -1;
                ++CloseCount;
            }
            Changed.notify_all();
        }
    }
}

int NetListener::Accepted()
{
    std::lock_guard lock(Guard);
    return AcceptCount;
}

bool NetListener::WaitAccepted(int count, int timeoutMs)
{
    return WaitUntil(Guard, Changed, timeoutMs, [&] { return AcceptCount >= count; });
}

std::string NetListener::Received()
{
    std::lock_guard lock(Guard);
    return Data;
}

bool NetListener::WaitReceived(size_t bytes, int timeoutMs)
{
    return WaitUntil(Guard, Changed, timeoutMs, [&] { return Data.size() >= bytes; });
}

int NetListener::PeerCloses()
{
    std::lock_guard lock(Guard);
    return CloseCount;
}

bool NetListener::WaitPeerCloses(int count, int timeoutMs)
{
    return WaitUntil(Guard, Changed, timeoutMs, [&] { return CloseCount >= count; });
}

bool NetListener::Send(const std::string& bytes)
{
    std::lock_guard lock(Guard);
    // The result is true only when the whole buffer went out; MSG_NOSIGNAL turns a closed peer
    // into a failed send instead of SIGPIPE.
    return ClientFd >= 0 && send(ClientFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// The caller must hold Guard.
void NetListener::DropClientLocked(bool reset)
{
    if (ClientFd < 0)
        return;
    if (reset) {
        // SO_LINGER with a zero timeout makes close send a reset instead of an orderly FIN.
        const linger abort{1, 0};
        setsockopt(ClientFd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(ClientFd);
    ClientFd = -1;
}

void NetListener::Reset()
{
    {
        std::lock_guard lock(Guard);
        DropClientLocked(true);
    }
    // The worker is woken after the lock is released so it drops the closed client from its poll
    // set.
    Wake();
}

void NetListener::CloseClient()
{
    {
        std::lock_guard lock(Guard);
        DropClientLocked(false);
    }
    Wake();
}

void NetListener::StopListening()
{
    {
        std::lock_guard lock(Guard);
        if (ListenFd >= 0)
            close(ListenFd);
        ListenFd = -1;
        DropClientLocked(false);
    }
    Wake();
}

NetUdpPeer::NetUdpPeer(const char* address, uint16_t port)
{
    Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(address, port);
    // A failed bind leaves Fd at -1, and BoundPort is only set when the bind succeeds.
    if (Fd >= 0 && bind(Fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(Fd);
        Fd = -1;
    }
    if (Fd >= 0)
        BoundPort = BoundPortOf(Fd);
}

NetUdpPeer::~NetUdpPeer()
{
    if (Fd >= 0)
        close(Fd);
}

bool NetUdpPeer::SendTo(const char* address, uint16_t port, const std::string& bytes)
{
    const sockaddr_in to = Loopback(address, port);
    // The result is true only if every byte was sent as one datagram; with Fd at -1, sendto fails
    // and this returns false.
    return sendto(Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           ssize_t(bytes.size());
}

std::string NetUdpPeer::Receive(int timeoutMs, std::string* from)
{
    pollfd p{Fd, POLLIN, 0};
    // A timeout or poll error returns an empty string, which cannot be told apart from an empty
    // datagram.
    if (poll(&p, 1, timeoutMs) <= 0)
        return {};
    char buffer[2048];
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const ssize_t n = recvfrom(Fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0)
        return {};
    // When from is given, it receives the sender's dotted address.
    if (from) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        *from = text;
    }
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace kivtest
