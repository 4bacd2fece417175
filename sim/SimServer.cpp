/*
 * Serves the simulated controller over plain or enciphered TCP, enciphered UDP and a Unix control
 * socket, all from one poll loop on a worker thread. Each endpoint appends its descriptors to one
 * pollfd array in Watch and gets its own slice of it back in Ready. Decoded requests go to Serve,
 * which asks the controller for an answer, applies the fault chosen for it, encodes it and sends
 * it, sometimes later through a timer. Endpoints added from other threads wait in Incoming, and
 * the eventfd wakes the loop to take them in. ControlRequest is the client side of the control
 * socket: it sends one line and reads until the status line.
 */
#include "SimServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <stdexcept>

#include "TKivComCodec.h"
#include "SimCriptCodec.h"

namespace kivsim {

using namespace kiv;

namespace {

// When a stream peer leaves more than this many bytes of output unsent, Flush closes the link.
constexpr size_t MaxPendingOutput = 64 * 1024;
// This limit applies to each TCP endpoint; one more connection evicts the oldest.
constexpr size_t MaxConnections = 32;
// A control client whose unfinished line grows past this gets an error reply and is then dropped.
constexpr size_t MaxControlLine = 4096;
constexpr int LinkBuffer = 693;  // the link's own frame buffer

std::string Errno() { return std::strerror(errno); }

// Port 0 lets the kernel choose the port, and BoundPort then reads back the one it chose.
sockaddr_in Address(const std::string& address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        throw std::runtime_error("\"" + address + "\" is not a dotted IPv4 address");
    return sa;
}

uint16_t BoundPort(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

std::string PeerText(const sockaddr_in& sa)
{
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(sa.sin_port));
}

// ------------------------------------------------------------ TCP

class TTcpEndpoint : public TSimEndpoint {
public:
    // Binds and listens at once. Any failure closes the socket and throws, naming the endpoint and
    // the system error.
    TTcpEndpoint(uint16_t port, bool enciphered, const std::string& address, const std::optional<TCriptKey>& key)
        : Cipher(enciphered), Key(key)
    {
        if (enciphered && !key)
            throw std::runtime_error("enciphered endpoints need the cipher key (KivCoInt13.ini or --key-file)");
        const sockaddr_in sa = Address(address, port);
        Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (Fd < 0 || bind(Fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(Fd, 16) != 0) {
            // This is captured before close, which may overwrite errno.
            const std::string why = Errno();
            if (Fd >= 0)
                close(Fd);
            throw std::runtime_error((enciphered ? "enciphered TCP " : "TCP ") + address + ":" + std::to_string(port) +
                                     ": " + why);
        }
        Port = BoundPort(Fd);
        // Where serves as the Describe text and the session name, and it prefixes every link name.
        Where = (enciphered ? "bftcp:" : "tcp:") + address + ":" + std::to_string(Port);
        Session.Name = Where;
    }
    ~TTcpEndpoint() override
    {
        Links.clear();
        close(Fd);
    }
    std::string Describe() const override { return Where; }
    uint16_t BoundTo() const { return Port; }

    // The listening socket always takes the first slot, then each link takes one slot in Links
    // order. POLLOUT is requested only while a link still has output queued.
    void Watch(std::vector<pollfd>& fds) override
    {
        fds.push_back({Fd, POLLIN, 0});
        for (const auto& l : Links)
            fds.push_back({l->Descriptor(), static_cast<short>(POLLIN | (l->WantsWrite() ? POLLOUT : 0)), 0});
        // Accept and the cleanup in Ready change Links, so Ready walks this copy instead.
        Watched = Links;  // the order Ready gets them back in
    }

    // Slot i belongs to Watched[i-1], and a link already closed is skipped. Pending output is
    // flushed before new input is read.
    void Ready(const pollfd* fds, size_t count, TSimServer& server) override
    {
        for (size_t i = 1; i < count && i - 1 < Watched.size(); ++i) {
            auto& link = Watched[i - 1];
            if (!link->Alive())
                continue;
            if (fds[i].revents & POLLOUT)
                link->Flush();
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !link->ReadAndServe(server, Session))
                link->Close();
        }
        Watched.clear();
        // New connections are accepted only after the old slots have been handled, so they never
        // meet pollfds from this pass. They are watched from the next pass on.
        if (fds[0].revents & POLLIN)
            Accept(server);
        // This drops links closed while serving, whether by Close, by a Reset fault or by a failed
        // flush. A timer may still hold such an object, but it is no longer Alive.
        Links.erase(std::remove_if(Links.begin(), Links.end(), [](const auto& l) { return !l->Alive(); }), Links.end());
    }

private:
    // Accepts until accept4 fails, which on this non-blocking socket happens once the backlog is
    // empty. Each connection gets TCP_NODELAY so short answers leave at once, and it gets its own
    // decoder and encoder, so connections never share codec state.
    void Accept(TSimServer& server)
    {
        for (;;) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const int fd = accept4(Fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Example: with 32 links open, a 33rd accept closes and removes Links.front(), the
            // earliest connection still open.
            if (Links.size() >= MaxConnections) {
                Links.front()->Close();  // the oldest connection makes room
                Links.erase(Links.begin());
            }
            std::unique_ptr<TKivCodec> decoder, encoder;
            if (Cipher) {
                decoder = std::make_unique<TSimCriptCodec>(*Key, true);
                encoder = std::make_unique<TSimCriptCodec>(*Key, true);
            } else {
                decoder = std::make_unique<TKivComCodec>();
                encoder = std::make_unique<TKivComCodec>();
            }
            Links.push_back(std::make_shared<TSimStreamLink>(fd, true, std::move(decoder), std::move(encoder), Cipher,
                                                             Where + " from " + PeerText(peer)));
            server.Controller().NoteConnection();
        }
    }

    int Fd = -1;
    uint16_t Port = 0;
    bool Cipher;
    std::optional<TCriptKey> Key;
    std::string Where;
    TSimSession Session;  // one controller port: its connections share the log-on
    std::vector<std::shared_ptr<TSimStreamLink>> Links;
    // Watch fills this, and Ready uses it and then clears it.
    std::vector<std::shared_ptr<TSimStreamLink>> Watched;
};

// ------------------------------------------------------------ UDP

class TUdpEndpoint;

// The answer to one datagram: back to the sender's address at our own port,
// from the address the datagram was sent to.
class TUdpReply : public TSimLink {
public:
    TUdpReply(TUdpEndpoint& endpoint, sockaddr_in to, in_addr from, std::string name)
        : Owner(endpoint), To(to), From(from), LinkName(std::move(name))
    {
    }
    void Send(const uint8_t* bytes, size_t count) override;
    bool Alive() const override { return true; }
    TKivCodec& Encoder() override;
    std::string Name() const override { return LinkName; }
    bool Enciphered() const override { return true; }

private:
    TUdpEndpoint& Owner;
    sockaddr_in To;
    in_addr From;
    std::string LinkName;
};

class TUdpEndpoint : public TSimEndpoint {
public:
    // One decoder serves every datagram, and one encoder, reached through Encoder(), serves every
    // reply.
    TUdpEndpoint(uint16_t port, const std::string& address, const TCriptKey& key)
        : Decoder(key, false), Coder(key, false)
    {
        const sockaddr_in sa = Address(address, port);
        Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        if (Fd >= 0)
            setsockopt(Fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
        if (Fd < 0 || bind(Fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            const std::string why = Errno();
            if (Fd >= 0)
                close(Fd);
            throw std::runtime_error("enciphered UDP " + address + ":" + std::to_string(port) + ": " + why);
        }
        Port = BoundPort(Fd);
        Where = "bfudp:" + address + ":" + std::to_string(Port);
        Session.Name = Where;
    }
    ~TUdpEndpoint() override { close(Fd); }
    std::string Describe() const override { return Where; }
    uint16_t BoundTo() const { return Port; }
    int Descriptor() const { return Fd; }
    TKivCodec& Encoder() { return Coder; }

    void Watch(std::vector<pollfd>& fds) override { fds.push_back({Fd, POLLIN, 0}); }

    // At most 64 datagrams are taken per pass, so a busy UDP port cannot starve the other
    // endpoints. Any recvmsg failure, EAGAIN included, ends the pass.
    void Ready(const pollfd* fds, size_t, TSimServer& server) override
    {
        if (!(fds[0].revents & POLLIN))
            return;
        for (int i = 0; i < 64; ++i) {
            uint8_t buf[2048];
            sockaddr_in peer{};
            iovec iov{buf, sizeof buf};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
            msghdr msg{};
            msg.msg_name = &peer;
            msg.msg_namelen = sizeof peer;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t got = recvmsg(Fd, &msg, 0);
            if (got < 0)
                return;
            in_addr local{};
            // If no packet-info message arrives, local stays zero and TUdpReply::Send leaves the
            // choice of source address to the kernel.
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                    local = reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr;
            SLinkMsg request{};
            // Each datagram that is empty, cut off at the 2048-byte buffer, or rejected by the
            // decoder counts once as a bad frame and is skipped.
            if (got == 0 || (msg.msg_flags & MSG_TRUNC) || !Decoder.Decode(buf, static_cast<int>(got), request)) {
                server.Controller().NoteBadFrame();
                continue;
            }
            sockaddr_in to = peer;
            to.sin_port = htons(Port);  // answers go to the controller's port
            // A new reply object carries each datagram's return address. When the answer is
            // delayed, Serve's timers keep it alive through a shared pointer.
            auto reply = std::make_shared<TUdpReply>(*this, to, local, Where + " from " + PeerText(peer));
            server.Serve(reply, Session, request);
        }
    }

private:
    int Fd = -1;
    uint16_t Port = 0;
    std::string Where;
    TSimCriptCodec Decoder;
    TSimCriptCodec Coder;
    TSimSession Session;
};

// The reply goes out through the endpoint's own socket, so its source port is the bound port.
void TUdpReply::Send(const uint8_t* bytes, size_t count)
{
    iovec iov{const_cast<uint8_t*>(bytes), count};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &To;
    msg.msg_namelen = sizeof To;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Setting ipi_spec_dst to the address the request arrived at makes the answer come from where
    // the sender sent it.
    if (From.s_addr != 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst = From;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    // The result is ignored, so a failed send acts like a datagram lost on the network.
    sendmsg(Owner.Descriptor(), &msg, MSG_NOSIGNAL);
}

TKivCodec& TUdpReply::Encoder() { return Owner.Encoder(); }

// ------------------------------------------------------------ control

class TControlEndpoint : public TSimEndpoint {
public:
    // The path must leave room in sun_path for a terminating zero, which the zeroed sa supplies. A
    // socket file already at the path is removed, but any other kind of file makes the constructor
    // throw rather than delete it.
    explicit TControlEndpoint(const std::string& path) : Path(path)
    {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof sa.sun_path)
            throw std::runtime_error("control socket \"" + path + "\": the path must have 1.." +
                                     std::to_string(sizeof sa.sun_path - 1) + " characters");
        std::memcpy(sa.sun_path, path.c_str(), path.size());
        struct stat st{};
        if (lstat(path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode))
                throw std::runtime_error("control socket \"" + path + "\": a file of another kind is in the way");
            unlink(path.c_str());  // left by an earlier run
        }
        Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (Fd < 0 || bind(Fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(Fd, 8) != 0) {
            const std::string why = Errno();
            if (Fd >= 0)
                close(Fd);
            throw std::runtime_error("control socket \"" + path + "\": " + why);
        }
        chmod(path.c_str(), 0600);  // only its owner drives the simulator
    }
    // Closes every client without flushing its queued replies, then removes the socket file.
    ~TControlEndpoint() override
    {
        for (auto& c : Clients)
            close(c.Fd);
        close(Fd);
        unlink(Path.c_str());
    }
    std::string Describe() const override { return "control:" + Path; }

    void Watch(std::vector<pollfd>& fds) override
    {
        fds.push_back({Fd, POLLIN, 0});
        for (const auto& c : Clients)
            fds.push_back({c.Fd, static_cast<short>(POLLIN | (c.Out.empty() ? 0 : POLLOUT)), 0});
    }

    // Clients is walked in the order Watch pushed it, and removals and accepts happen only after
    // the walk, so slot i always matches the i-th client. Write is tried on every pass, so replies
    // produced by the read just above leave at once.
    void Ready(const pollfd* fds, size_t count, TSimServer& server) override
    {
        auto it = Clients.begin();
        for (size_t i = 1; i < count && it != Clients.end(); ++i, ++it) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                Read(*it, server);
            if (!it->Out.empty())
                Write(*it);
        }
        // A client is dropped once its descriptor is gone, or once it is closing and its output
        // has drained. This lets a final error reply go out before the close.
        Clients.remove_if([](const TClient& c) {
            if (c.Fd >= 0 && !(c.Closing && c.Out.empty()))
                return false;
            if (c.Fd >= 0)
                close(c.Fd);
            return true;
        });
        if (fds[0].revents & POLLIN) {
            for (int fd; (fd = accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
                Clients.push_back({fd, {}, {}, false});
        }
    }

private:
    // In holds a line not yet ended by a newline, and Out holds replies not yet sent.
    struct TClient {
        int Fd;
        std::string In, Out;
        bool Closing;
    };

    // Reads once per ready event. End of file or a hard error marks the client as closing, while
    // EAGAIN or EINTR simply waits for the next pass.
    void Read(TClient& c, TSimServer& server)
    {
        char buf[1024];
        const ssize_t got = recv(c.Fd, buf, sizeof buf, 0);
        if (got <= 0) {
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
                c.Closing = true;
            return;
        }
        c.In.append(buf, static_cast<size_t>(got));
        // Each complete line, minus any trailing CR, goes to the controller, and the answers queue
        // in arrival order. Example: "a\r\nb" runs "a" and keeps "b" in In.
        for (size_t nl; (nl = c.In.find('\n')) != std::string::npos;) {
            std::string line = c.In.substr(0, nl);
            c.In.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            c.Out += server.Controller().Control(line);
        }
        // This runs after complete lines are consumed, so only an unfinished line counts against
        // the limit.
        if (c.In.size() > MaxControlLine) {
            c.Out += "ERR line too long\n";
            c.Closing = true;
        }
    }

    void Write(TClient& c)
    {
        // Sends once per pass and leaves any unsent rest in Out. A hard error empties Out, so the
        // client is removed in this same pass.
        const ssize_t sent = send(c.Fd, c.Out.data(), c.Out.size(), MSG_NOSIGNAL);
        if (sent > 0)
            c.Out.erase(0, static_cast<size_t>(sent));
        else if (sent < 0 && errno != EAGAIN && errno != EINTR)
            c.Closing = true, c.Out.clear();
    }

    std::string Path;
    int Fd = -1;
    std::list<TClient> Clients;
};

}  // namespace

// ------------------------------------------------------------ stream link

TSimStreamLink::TSimStreamLink(int fd, bool socket, std::unique_ptr<TKivCodec> decoder,
                               std::unique_ptr<TKivCodec> encoder, bool enciphered, std::string name)
    : Fd(fd), IsSocket(socket), Decoder(std::move(decoder)), Coder(std::move(encoder)), Cipher(enciphered),
      LinkName(std::move(name))
{
}

// Destroying a link closes its descriptor.
TSimStreamLink::~TSimStreamLink() { Close(); }

// Calling this again does nothing more, because Fd is already -1. Send, Flush and Reset all treat
// -1 as closed.
void TSimStreamLink::Close()
{
    if (Fd >= 0)
        close(Fd);
    Fd = -1;
    Pending.clear();
}

// On a socket, a linger time of zero makes close abort the connection instead of shutting it down
// normally. Other descriptors are simply closed.
void TSimStreamLink::Reset()
{
    if (Fd < 0)
        return;
    if (IsSocket) {
        linger hard{1, 0};  // closing now sends a reset
        setsockopt(Fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    Close();
}

// New bytes go after anything still unsent, then as much as the descriptor accepts is written at
// once.
void TSimStreamLink::Send(const uint8_t* bytes, size_t count)
{
    if (Fd < 0)
        return;
    Pending.insert(Pending.end(), bytes, bytes + count);
    Flush();
}

// Writes until the queue is empty or the descriptor would block. A zero-byte write or any other
// error closes the link. Sockets use MSG_NOSIGNAL, so a vanished peer gives an error instead of
// SIGPIPE.
void TSimStreamLink::Flush()
{
    while (Fd >= 0 && !Pending.empty()) {
        const ssize_t sent = IsSocket ? send(Fd, Pending.data(), Pending.size(), MSG_NOSIGNAL)
                                      : write(Fd, Pending.data(), Pending.size());
        if (sent > 0) {
            Pending.erase(Pending.begin(), Pending.begin() + sent);
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        Close();
        return;
    }
    // The check runs after writing, so only what the peer has left unread counts.
    if (Pending.size() > MaxPendingOutput)
        Close();  // a peer that never reads is let go
}

// Returns false on end of file or a hard read error, and Ready then closes the link. Returns true
// if the read would block or was interrupted, or if every frame was served and the link is still
// open.
bool TSimStreamLink::ReadAndServe(TSimServer& server, TSimSession& session)
{
    uint8_t buf[4096];
    const ssize_t got = IsSocket ? recv(Fd, buf, sizeof buf, 0) : read(Fd, buf, sizeof buf);
    if (got == 0)
        return false;
    if (got < 0)
        return errno == EAGAIN || errno == EINTR;
    // Taken once, so every Serve call gets an owning pointer it can copy into a timer.
    const std::shared_ptr<TSimLink> self = shared_from_this();
    SLinkMsg request{};
    if (Cipher) {
        // The first call feeds the whole chunk, and later calls with no input pull out frames the
        // decoder still holds. The loop stops when no complete frame remains or when a Serve
        // closed the link, as a Reset fault does.
        for (bool complete = Decoder->Decode(buf, static_cast<int>(got), request); complete && Fd >= 0;
             complete = Decoder->Decode(nullptr, 0, request)) {
            server.Serve(self, session, request);
            // Clearing the request between frames keeps one frame's fields out of the next.
            request = {};
        }
        return Fd >= 0;
    }
    // Byte by byte: a chunk may hold several frames, and the plain decoder
    // drops what follows a completed frame in the same call.
    auto* plain = static_cast<TKivComCodec*>(Decoder.get());
    // The Fd check stops the loop once a served frame has closed the link.
    for (ssize_t i = 0; i < got && Fd >= 0; ++i) {
        // A bad frame is counted only when the decoder enters stError. Further bytes while it
        // stays in that state add no more counts.
        const bool wasError = plain->DecoderState() == TKivComCodec::stError;
        if (plain->Decode(buf + i, 1, request)) {
            server.Serve(self, session, request);
            request = {};
        } else if (!wasError && plain->DecoderState() == TKivComCodec::stError) {
            server.Controller().NoteBadFrame();
        }
    }
    return Fd >= 0;
}

// ------------------------------------------------------------ server

TSimServer::TSimServer(TSimController& controller, std::optional<TCriptKey> key)
    : Ctrl(controller), CriptKey(std::move(key))
{
    // If eventfd fails, WakeFd stays negative and Wake does nothing. poll ignores the negative
    // slot, so the loop still wakes on its 20 ms timeout.
    WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TSimServer::~TSimServer()
{
    // The worker is joined first, so nothing runs while the containers are torn down.
    Stop();
    Timers.clear();  // pending answers refer to the endpoints
    Items.clear();
    Incoming.clear();
    if (WakeFd >= 0)
        close(WakeFd);
}

// Returns the port actually bound, which matters when port is 0.
uint16_t TSimServer::ListenTcp(uint16_t port, bool enciphered, const std::string& address)
{
    auto e = std::make_unique<TTcpEndpoint>(port, enciphered, address, CriptKey);
    const uint16_t bound = e->BoundTo();
    AddEndpoint(std::move(e));
    return bound;
}

// UDP endpoints are always enciphered, so the key is required.
uint16_t TSimServer::ListenUdp(uint16_t port, const std::string& address)
{
    if (!CriptKey)
        throw std::runtime_error("enciphered endpoints need the cipher key (KivCoInt13.ini or --key-file)");
    auto e = std::make_unique<TUdpEndpoint>(port, address, *CriptKey);
    const uint16_t bound = e->BoundTo();
    AddEndpoint(std::move(e));
    return bound;
}

void TSimServer::ListenControl(const std::string& path) { AddEndpoint(std::make_unique<TControlEndpoint>(path)); }

// Any thread may call this: the endpoint waits in Incoming under the lock, and Wake makes the
// worker's poll return so Run adopts it on its next pass.
void TSimServer::AddEndpoint(std::unique_ptr<TSimEndpoint> endpoint)
{
    {
        std::lock_guard guard(ItemsLock);
        Incoming.push_back(std::move(endpoint));
    }
    Wake();
}

// Lists endpoints already running and those still queued.
std::vector<std::string> TSimServer::Endpoints() const
{
    std::lock_guard guard(ItemsLock);
    std::vector<std::string> out;
    for (const auto& e : Items)
        out.push_back(e->Describe());
    for (const auto& e : Incoming)
        out.push_back(e->Describe());
    return out;
}

// Each write adds 1 to the eventfd counter, and Run clears it with a single read.
void TSimServer::Wake()
{
    if (WakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] auto r = write(WakeFd, &one, sizeof one);
    }
}

// Timers are kept in order of due time, and Run executes each action on the worker thread once its
// time has passed.
void TSimServer::After(int ms, std::function<void()> action)
{
    Timers.emplace(TSimClock::now() + std::chrono::milliseconds(ms), std::move(action));
}

// The controller's answer goes out through the link's own encoder after its fault is applied.
// PreviousAnswer stores the answer before any fault is applied, even when the answer is dropped,
// so a later Crossed fault can replay it.
void TSimServer::Serve(const std::shared_ptr<TSimLink>& link, TSimSession& session, const SLinkMsg& request)
{
    TSimReply reply = Ctrl.Handle(session, request, link->Name());
    if (!reply.Answer)
        return;
    SLinkMsg answer = *reply.Answer;
    const TFaultSpec& f = reply.Fault;
    const std::optional<SLinkMsg> previous = session.PreviousAnswer;
    session.PreviousAnswer = answer;
    switch (f.Mode) {
    case TFaultMode::Drop: return;
    case TFaultMode::Reset: link->Reset(); return;
    // Example: Prot 0x13 becomes 0x12 and 0x10 becomes 0x17. The low three bits step back by one
    // modulo 8, and the upper five bits stay as they are.
    case TFaultMode::OldSeq: answer.Prot = static_cast<uint8_t>((answer.Prot & 0xF8) | ((answer.Prot - 1) & 7)); break;
    case TFaultMode::OtherCode: answer.Cmd = static_cast<uint8_t>(answer.Cmd + 1); break;
    case TFaultMode::BadLength: {
        // Example: Len 10 with By 5 gives 15 and zeroes Data[10..14], while By -20 gives 0. The
        // result never exceeds the size of Data.
        const int len = std::clamp(int(answer.Len) + f.By, 0, int(sizeof answer.Data));
        if (len > answer.Len)
            std::memset(answer.Data + answer.Len, 0, static_cast<size_t>(len - answer.Len));
        answer.Len = static_cast<uint8_t>(len);
        break;
    }
    // This sends the previous answer's contents with the current Prot and Flags. On a session's
    // first answer there is no previous one, so the answer goes out unchanged.
    case TFaultMode::Crossed:
        if (previous) {
            const uint8_t prot = answer.Prot, flags = answer.Flags;
            answer = *previous;
            answer.Prot = prot;
            answer.Flags = flags;
        }
        break;
    default: break;
    }
    std::vector<uint8_t> frame(LinkBuffer);
    // A negative Encode result counts as zero length, and an empty frame sends nothing.
    frame.resize(static_cast<size_t>(std::max(0, link->Encoder().Encode(answer, frame.data(), LinkBuffer))));
    if (frame.empty())
        return;
    if (f.Mode == TFaultMode::Corrupt) {
        // A byte the check covers: inside the first enciphered block, or mid-frame.
        const size_t at = link->Enciphered() ? std::min<size_t>(8, frame.size() - 1) : frame.size() / 2;
        frame[at] ^= 0x5A;
    }
    // Held until sent: a UDP answer has no other owner; a closed TCP link is no longer Alive.
    std::shared_ptr<TSimLink> held = link;
    if (f.Mode == TFaultMode::Delay) {
        After(f.Ms, [held, frame] {
            if (held->Alive())
                held->Send(frame.data(), frame.size());
        });
        return;
    }
    // Example: a 7-byte frame sends 3 bytes now and the other 4 after f.Ms, while a 1-byte frame
    // is sent whole.
    if (f.Mode == TFaultMode::Split && frame.size() > 1) {
        const size_t half = frame.size() / 2;
        link->Send(frame.data(), half);
        std::vector<uint8_t> rest(frame.begin() + static_cast<long>(half), frame.end());
        After(f.Ms, [held, rest] {
            if (held->Alive())
                held->Send(rest.data(), rest.size());
        });
        return;
    }
    link->Send(frame.data(), frame.size());
    // With a zero delay, the copy follows the first frame immediately.
    if (f.Mode == TFaultMode::Repeat) {
        if (f.Ms == 0)
            link->Send(frame.data(), frame.size());
        else
            After(f.Ms, [held, frame] {
                if (held->Alive())
                    held->Send(frame.data(), frame.size());
            });
    }
}

// Each pass adopts queued endpoints, rebuilds the poll set, waits, hands each endpoint its slice,
// runs due timers and ticks the controller. It ends on Stop, on the controller's quit request, or
// on a poll error other than EINTR.
void TSimServer::Run()
{
    std::vector<pollfd> fds;
    std::vector<size_t> starts;
    while (!Stopping && !Ctrl.QuitRequested()) {
        {
            std::lock_guard guard(ItemsLock);
            for (auto& e : Incoming)
                Items.push_back(std::move(e));
            Incoming.clear();
        }
        fds.clear();
        starts.clear();
        fds.push_back({WakeFd, POLLIN, 0});
        for (auto& e : Items) {
            // starts[i] marks where item i's slots begin, and the final entry closes the last
            // slice. Example: wake fd at 0, a TCP endpoint with two links at 1..3 and a control
            // endpoint with no clients at 4 give starts {1, 4, 5}.
            starts.push_back(fds.size());
            e->Watch(fds);
        }
        starts.push_back(fds.size());
        int timeout = 20;  // the controller's own clock: phases, events, counters
        if (!Timers.empty()) {
            // Example: a timer due in 7 ms shortens the wait to 7, one due in 100 ms leaves it at
            // 20, and an overdue one makes it 0.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(Timers.begin()->first - TSimClock::now());
            timeout = static_cast<int>(std::clamp<long long>(wait.count(), 0, timeout));
        }
        const int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR)
            break;
        // Reading resets the eventfd counter so it stops reporting ready.
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] auto r = read(WakeFd, &v, sizeof v);
        }
        // When poll times out, no endpoint's Ready is called.
        if (n > 0)
            for (size_t i = 0; i < Items.size(); ++i)
                Items[i]->Ready(fds.data() + starts[i], starts[i + 1] - starts[i], *this);
        const TTime now = TSimClock::now();
        while (!Timers.empty() && Timers.begin()->first <= now) {
            // The action is moved out and erased before it runs, so an action that calls After
            // does not disturb this loop.
            auto action = std::move(Timers.begin()->second);
            Timers.erase(Timers.begin());
            action();
        }
        Ctrl.Tick();
    }
}

// Run executes on a new worker thread, which does all endpoint and timer work.
void TSimServer::Start()
{
    Stopping = false;
    Worker = std::thread([this] { Run(); });
}

void TSimServer::Stop()
{
    Stopping = true;
    Wake();
    // Called from the worker itself, Stop only sets the flag, since a thread cannot join itself.
    // Run then returns at the end of its pass.
    if (Worker.joinable() && Worker.get_id() != std::this_thread::get_id())
        Worker.join();
}

// ------------------------------------------------------------ control client

bool ControlRequest(const std::string& socketPath, const std::string& line, std::string& reply, std::string& error)
{
    // Returns false with error text when the socket cannot be reached, written to or read from.
    // Otherwise it returns true with the whole reply.
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof sa.sun_path) {
        error = "the socket path is too long";
        return false;
    }
    std::memcpy(sa.sun_path, socketPath.c_str(), socketPath.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = "cannot reach the simulator at " + socketPath + ": " + Errno();
        if (fd >= 0)
            close(fd);
        return false;
    }
    // Each recv waits at most 10 seconds, so a silent simulator produces an error instead of a
    // hang.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string text = line + "\n";
    // A short send counts as a failure.
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        error = "cannot send to the simulator: " + Errno();
        close(fd);
        return false;
    }
    reply.clear();
    char buf[4096];
    for (;;) {
        // The reply ends with its status line.
        const size_t lastStart = reply.size() > 1 ? reply.rfind('\n', reply.size() - 2) : std::string::npos;
        // Example: for "x\nOK\n" the newline at index 1 is found and "OK\n" becomes the last line.
        // "OK\n" alone has no earlier newline, so the whole text is taken.
        const std::string last = reply.substr(lastStart == std::string::npos ? 0 : lastStart + 1);
        // Only a newline-ended last line that is "OK", or starts with "OK " or "ERR ", ends the
        // reply. Anything else means more must be read.
        if (!reply.empty() && reply.back() == '\n' &&
            (last == "OK\n" || last.rfind("OK ", 0) == 0 || last.rfind("ERR ", 0) == 0))
            break;
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got <= 0) {
            // End of file before the status line fails, and so does a timeout or any other recv
            // error.
            error = got == 0 ? "the simulator closed the control connection" : "no reply from the simulator: " + Errno();
            close(fd);
            return false;
        }
        reply.append(buf, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

}  // namespace kivsim
