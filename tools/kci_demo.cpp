// A short, readable demonstration of the link library: a local answering
// peer on loopback, a connection made through the kci functions, and the
// frames that cross, in hex with direction marks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "TKivComCodec.h"
#include "kci.h"

namespace {

// Each byte becomes two upper-case hex digits and a space, and b holds those three characters plus
// the terminator; for example, bytes 02 03 10 give "02 03 10 ".
std::string Hex(const uint8_t* bytes, size_t count)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(b, sizeof b, "%02X ", bytes[i]);
        out += b;
    }
    return out;
}

// Answers every request with its own code, echoing its data, until the link closes.
void Peer(int listener)
{
    // Serves a single connection: a failed accept ends the peer at once, and the answering loop
    // runs until recv returns 0 or an error.
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
        return;
    kiv::TKivComCodec codec;
    // Each recv is treated as one whole frame: data that Decode rejects is printed and gets no
    // answer.
    uint8_t buf[693], out[693];
    ssize_t got;
    while ((got = recv(fd, buf, sizeof buf, 0)) > 0) {
        std::printf("   peer  <- %s\n", Hex(buf, static_cast<size_t>(got)).c_str());
        SLinkMsg request{};
        if (!codec.Decode(buf, static_cast<int>(got), request))
            continue;
        // Only the low three flag bits are kept in the echoed answer.
        request.Flags &= 7;
        const int n = codec.Encode(request, out, sizeof out);
        std::printf("   peer  -> %s\n", Hex(out, static_cast<size_t>(n)).c_str());
        // MSG_NOSIGNAL stops a send to a client that has already closed from raising SIGPIPE.
        send(fd, out, static_cast<size_t>(n), MSG_NOSIGNAL);
    }
    close(fd);
}

}  // namespace

int main()
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 left in sa, the system picks a free loopback port, and getsockname below reads
    // it back for the link parameters.
    if (bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listener, 1) != 0) {
        std::perror("kci-demo: cannot listen on loopback");
        return 1;
    }
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    const int port = ntohs(sa.sin_port);
    // The peer thread is started before the connection is made, so an answering side is there when
    // the library connects.
    std::thread peer(Peer, listener);

    // The process id in the name keeps separate runs from sharing a log; the file is printed and
    // then removed at the end.
    const std::string logPath = "/tmp/kci-demo-" + std::to_string(getpid()) + ".log";
    kciSetLog(logPath.c_str(), 10);

    SLinkParams params{};
    params.LinkKind = lkTcp;
    std::strcpy(params.HostName, "127.0.0.1");
    params.HostPort = port;
    std::printf("KivCoInt13 demonstration: a plain TCP link to a local answering peer on 127.0.0.1:%d\n\n", port);
    const int created = kciCreateNewConnection(&params);
    std::printf("kciCreateNewConnection -> %d, kciIsValid -> %d\n", created, kciIsValid());
    kciSetProtocol(8);
    kciSetTxTimeout(500);

    const struct {
        const char* what;
        uint8_t cmd;
        uint8_t flags;
        std::string data;
    } requests[] = {
        {"short frame, no data", 0x40, 0, ""},
        {"extended frame with sequence bits", 0x40, 2, ""},
        {"data bytes that need stuffing", 0x22, 2, std::string("\x02\x03\x10", 3)},
    };
    for (const auto& r : requests) {
        SLinkMsg req{}, ans{};
        req.Cmd = r.cmd;
        req.Flags = r.flags;
        req.Prot = 0x80;
        // Len is the data size cut to one byte; none of these requests carries more than three
        // bytes.
        req.Len = static_cast<uint8_t>(r.data.size());
        std::memcpy(req.Data, r.data.data(), r.data.size());
        std::printf("\nrequest 0x%02X (%s), data: %s\n", r.cmd, r.what,
                    Hex(req.Data, req.Len).c_str());
        const int ok = kciConnectedRequest(&req, &ans);
        // An answer whose Flags are 0 is reported as a short frame and any other value as an
        // extended one, matching the flags 0 and 2 in the request list.
        std::printf("kciConnectedRequest -> %d: answer 0x%02X, %s frame, data: %s\n", ok, ans.Cmd,
                    ans.Flags ? "extended" : "short", Hex(ans.Data, ans.Len).c_str());
    }
    kciDeleteConnection();
    // shutdown wakes an accept that may still be waiting on the listener, so join does not block
    // on it.
    shutdown(listener, SHUT_RDWR);
    peer.join();
    close(listener);

    std::printf("\nThe library's log (%s), level 10:\n", logPath.c_str());
    std::ifstream log(logPath);
    std::string line;
    while (std::getline(log, line)) {
        // A carriage return at the end of a log line is dropped before the line is printed.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::printf("  %s\n", line.c_str());
    }
    std::remove(logPath.c_str());
    return 0;
}
