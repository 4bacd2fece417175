/*
 * Runs a scripted controller on a worker thread: it accepts TCP connections one after another, or
 * reads one UDP socket, and records and answers every decoded request according to the next
 * scripted action. The script and the recorded requests are shared with the test thread under
 * Guard, and Changed wakes WaitRequests after each request. Stop writes one byte to a pipe that is
 * never drained, so every poll loop sees it and ends. Answers are encoded with Encoder, while each
 * connection or the datagram socket gets a decoder of its own.
 */
#include "peer_answer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "TKivComCodec.h"
#include "TKivCriptCodec.h"

namespace kivtest {

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// An extended plain frame built by hand: the codec would send an
// acknowledgement with length 0, which no decoder takes.
std::vector<uint8_t> ExtendedPlainFrame(uint8_t prot, uint8_t cmd)
{
    // Bytes equal to 0x02, 0x03 or 0x10 get a 0x10 before them, and the escape enters the sum too;
    // the check byte negates the sum, so for prot 0x10 and cmd 5 the sum runs 0x02, 0x01, 0x11,
    // 0x21, 0x22, 0x27 and the check byte is 0xD9.
    std::vector<uint8_t> out{0x03, 0x02};
    uint8_t sum = 0x02;
    for (uint8_t b : {uint8_t(0xFF), prot, uint8_t(1), cmd}) {
        if (b == 0x02 || b == 0x03 || b == 0x10) {
            out.push_back(0x10);
            sum = static_cast<uint8_t>(sum + 0x10);
        }
        out.push_back(b);
        sum = static_cast<uint8_t>(sum + b);
    }
    out.push_back(static_cast<uint8_t>(-sum));
    out.push_back(0x03);
    return out;
}

}  // namespace

AnswerPeer::AnswerPeer(Transport transport, bool enciphered, uint16_t port, const std::string& address,
                       const kiv::TCriptKey* key)
    : Kind(transport), Enciphered(enciphered)
{
    // The key is copied, so the caller's key need not outlive the peer.
    if (enciphered) {
        if (!key)
            throw std::invalid_argument("enciphered peer needs a key");
        Key = *key;
    }
    Encoder = MakeCodec(transport == Tcp);
    if (pipe(WakePipe) != 0)
        throw std::runtime_error("pipe");
    ListenFd = socket(AF_INET, (transport == Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    int one = 1;
    // SO_REUSEADDR lets a fixed port be bound again soon after an earlier peer on it closed.
    setsockopt(ListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (bind(ListenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error("peer bind: " + std::string(strerror(errno)));
    if (transport == Tcp && listen(ListenFd, 4) != 0)
        throw std::runtime_error("peer listen");
    socklen_t len = sizeof sa;
    // With port 0 the kernel picks the port, so the bound one is read back for Port().
    getsockname(ListenFd, reinterpret_cast<sockaddr*>(&sa), &len);
    BoundPort = ntohs(sa.sin_port);
    // The thread starts last, once every descriptor and the encoder it uses exist.
    Worker = std::thread([this] { Run(); });
}

AnswerPeer::~AnswerPeer()
{
    Stop();
    if (Worker.joinable())
        Worker.join();
    close(WakePipe[0]);
    close(WakePipe[1]);
}

void AnswerPeer::Stop()
{
    // The byte is never read, so every later poll in Run and Serve returns at once; a second Stop
    // only writes another byte.
    if (WakePipe[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = write(WakePipe[1], &c, 1);
    }
    // The worker cannot join itself; the listening socket is closed only after the join, so the
    // worker never polls a closed descriptor.
    if (Worker.joinable() && Worker.get_id() != std::this_thread::get_id())
        Worker.join();
    if (ListenFd >= 0) {
        close(ListenFd);
        ListenFd = -1;
    }
}

std::unique_ptr<kiv::TKivCodec> AnswerPeer::MakeCodec(bool stream)
{
    // The plain codec takes no stream flag; the enciphered one is told whether it reads a byte
    // stream or datagrams.
    if (Enciphered)
        return std::make_unique<kiv::TKivCriptCodec>(Key, stream);
    return std::make_unique<kiv::TKivComCodec>();
}

void AnswerPeer::Script(std::vector<PeerAction> actions)
{
    std::lock_guard lock(Guard);
    Actions.assign(actions.begin(), actions.end());
}

void AnswerPeer::SetResponder(std::function<SLinkMsg(const SLinkMsg&)> responder)
{
    std::lock_guard lock(Guard);
    Responder = std::move(responder);
}

std::vector<PeerRequest> AnswerPeer::Requests()
{
    std::lock_guard lock(Guard);
    return Received;
}

size_t AnswerPeer::RequestCount()
{
    std::lock_guard lock(Guard);
    return Received.size();
}

bool AnswerPeer::WaitRequests(size_t count, int timeoutMs)
{
    std::unique_lock lock(Guard);
    return Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return Received.size() >= count; });
}

std::vector<uint8_t> AnswerPeer::Frame(const SLinkMsg& msg)
{
    // Encode writes into a 693-byte buffer, and the vector is cut to the length it returns.
    std::vector<uint8_t> out(693);
    out.resize(static_cast<size_t>(Encoder->Encode(msg, out.data(), static_cast<int>(out.size()))));
    return out;
}

void AnswerPeer::Run()
{
    // A datagram socket has no connections: the single Serve call runs until the peer is stopped.
    if (Kind == Udp) {
        Serve(ListenFd, false);
        return;
    }
    for (;;) {
        pollfd fds[2] = {{ListenFd, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
        // An infinite wait that only a new connection or the wake byte ends.
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Counted before serving, so Connections() already includes a connection whose first
        // request is still pending.
        ++Accepted;
        Serve(fd, true);
        close(fd);
    }
}

// Reads requests on one connection (or the datagram socket) until it ends or
// the peer is stopped.
void AnswerPeer::Serve(int fd, bool stream)
{
    // A fresh decoder per connection, so a partial frame from a dropped connection never prefixes
    // the next one.
    auto decoder = MakeCodec(stream);
    uint8_t buf[2048];
    for (;;) {
        pollfd fds[3] = {{fd, POLLIN, 0}, {WakePipe[0], POLLIN, 0}, {stream ? ListenFd : -1, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        // The current connection is given up only when it has nothing to read; Run then closes it
        // and accepts the waiting one.
        if (stream && (fds[2].revents & POLLIN) && !(fds[0].revents & POLLIN))
            return;  // a new connection replaces this one
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t got = stream ? recv(fd, buf, sizeof buf, 0)
                             : recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // A stream read of 0 is end of stream and ends the connection; for UDP an error or an
        // empty datagram is skipped.
        if (got <= 0) {
            if (stream)
                return;
            continue;
        }
        SLinkMsg request{};
        // One read may complete several frames: the first Decode takes the bytes, and calls with
        // no input hand out further frames already buffered. Each record's Raw is the whole read,
        // so frames from one read share it.
        for (bool complete = decoder->Decode(buf, static_cast<int>(got), request); complete;
             complete = decoder->Decode(nullptr, 0, request)) {
            {
                std::lock_guard lock(Guard);
                Received.push_back({request, std::vector<uint8_t>(buf, buf + got)});
            }
            Changed.notify_all();
            // Recorded and announced before any answer, so a waiting test sees the request even
            // when the action is Silent or Reset.
            Handle(fd, stream, request, stream ? nullptr : &from, fromLen);
            request = {};
        }
        if (!stream)
            decoder->Reset();
    }
}

void AnswerPeer::Handle(int fd, bool stream, const SLinkMsg& request, const void* to, unsigned toLen)
{
    PeerAction action = PeerAction::Answer;
    SLinkMsg answer = request;
    {
        std::lock_guard lock(Guard);
        // One action is used up per request, Silent included; an empty script means Answer.
        if (!Actions.empty()) {
            action = Actions.front();
            Actions.pop_front();
        }
        if (Responder) {
            answer = Responder(request);
            // The responder's sequence bits are replaced by the request's: responder Prot 0x25 for
            // request Prot 0x13 becomes 0x23.
            answer.Prot = static_cast<uint8_t>((answer.Prot & 0xF8) | (request.Prot & 7));
        }
    }
    auto send = [&](const std::vector<uint8_t>& bytes, size_t from = 0, size_t count = SIZE_MAX) {
        // count is clipped to what remains after from, so the default SIZE_MAX sends the rest of
        // the frame.
        count = std::min(count, bytes.size() - from);
        if (stream)
            ::send(fd, bytes.data() + from, count, MSG_NOSIGNAL);
        else
            sendto(fd, bytes.data() + from, count, 0, static_cast<const sockaddr*>(to), toLen);
    };
    // Set after the responder, so the answer always carries only the request's low three flag
    // bits; ShortFrame then clears them.
    answer.Flags = request.Flags & 7;
    switch (action) {
    case PeerAction::Silent:
        return;
    case PeerAction::Reset: {
        // Linger on with zero time makes the later close abort the connection; after the shutdown
        // the next recv returns 0, so Serve returns and Run closes the socket.
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        shutdown(fd, SHUT_RDWR);
        return;
    }
    case PeerAction::OldSeqThenAnswer: {
        SLinkMsg old = answer;
        // The low three bits step back by one and wrap: Prot 0x20 gives 0x27.
        old.Prot = static_cast<uint8_t>((answer.Prot & 0xF8) | ((answer.Prot - 1) & 7));
        send(Frame(old));
        // The pause keeps the stale answer and the right one in separate writes with time between
        // them.
        Sleep(40);
        break;
    }
    case PeerAction::AckOtherCode:
        answer.Cmd = static_cast<uint8_t>(request.Cmd + 1);
        answer.Prot |= 0x10;
        answer.Len = 0;
        // Only the plain codec needs the hand-built frame; the enciphered codec frames this answer
        // itself.
        if (!Enciphered) {
            send(ExtendedPlainFrame(answer.Prot, answer.Cmd));
            return;
        }
        break;
    case PeerAction::OtherCode:
        answer.Cmd = static_cast<uint8_t>(request.Cmd + 1);
        break;
    case PeerAction::ShortFrame:
        answer.Flags = 0;
        break;
    case PeerAction::UnknownThenAnswer: {
        SLinkMsg other = answer;
        other.Cmd = static_cast<uint8_t>(request.Cmd + 1);
        send(Frame(other));
        Sleep(40);
        break;
    }
    case PeerAction::Split: {
        auto bytes = Frame(answer);
        // A 9-byte frame goes out as 4 bytes, then after 40 ms the other 5.
        send(bytes, 0, bytes.size() / 2);
        Sleep(40);
        send(bytes, bytes.size() / 2);
        return;
    }
    case PeerAction::Answer:
        break;
    }
    send(Frame(answer));
}

}  // namespace kivtest
