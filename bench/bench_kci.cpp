// Request round trip through the kci functions on loopback, against a raw
// TCP echo of the same bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "LinkSettings.h"
#include "TKivComCodec.h"
#include "TKivCriptCodec.h"
#include "kci.h"

namespace {

// A loopback server thread that hands every read to a reply function.
class LoopbackServer {
public:
    using Reply = std::function<int(const uint8_t* in, int n, uint8_t* out)>;
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back
    // into Port; the listen backlog is 1 because a single client connects.
    explicit LoopbackServer(Reply reply) : Answer(std::move(reply))
    {
        Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(Listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(Listener, 1);
        socklen_t len = sizeof sa;
        getsockname(Listener, reinterpret_cast<sockaddr*>(&sa), &len);
        Port = ntohs(sa.sin_port);
        // The worker serves a single connection: Nagle is turned off so each small reply leaves at
        // once, every read goes to Answer, and a result of 0 or less sends nothing; the loop ends
        // when the peer closes or recv fails.
        Worker = std::thread([this] {
            int fd = accept(Listener, nullptr, nullptr);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            uint8_t in[1024], out[1024];
            ssize_t got;
            while ((got = recv(fd, in, sizeof in, 0)) > 0) {
                const int n = Answer(in, static_cast<int>(got), out);
                if (n > 0)
                    send(fd, out, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            close(fd);
        });
    }
    ~LoopbackServer()
    {
        // Shutting the listener down before closing it makes an accept that is still waiting
        // return, so join cannot hang when no client ever connected.
        shutdown(Listener, SHUT_RDWR);
        close(Listener);
        Worker.join();
    }
    uint16_t Port = 0;

private:
    Reply Answer;
    int Listener = -1;
    std::thread Worker;
};

// Cmd 0x40, Flags 2, Prot 0x80 and 16 payload bytes from 0x20 to 0x2F.
SLinkMsg BenchRequest()
{
    SLinkMsg m{};
    m.Cmd = 0x40;
    m.Flags = 2;
    m.Prot = 0x80;
    m.Len = 16;
    for (int i = 0; i < 16; ++i)
        m.Data[i] = static_cast<uint8_t>(i + 0x20);
    return m;
}

// Decodes a request with the given codec and answers it with the same message.
LoopbackServer::Reply Controller(std::shared_ptr<kiv::TKivCodec> codec)
{
    // The lambda holds the codec by shared_ptr, so the codec lives as long as the reply function;
    // a read that does not decode gets no reply.
    return [codec](const uint8_t* in, int n, uint8_t* out) {
        SLinkMsg req{};
        if (!codec->Decode(in, n, req))
            return 0;
        // Only the low three bits of Flags go back, and the encoded answer is limited to 693
        // bytes, which fits the worker's 1024-byte buffer.
        req.Flags &= 7;
        return codec->Encode(req, out, 693);
    };
}

void KciRoundTrip(benchmark::State& state, uint8_t kind, std::shared_ptr<kiv::TKivCodec> serverCodec)
{
    // The server comes first so its port is known; the kci connection is global, created here and
    // deleted after the loop, and the first failed exchange ends the run with an error.
    LoopbackServer server(Controller(std::move(serverCodec)));
    SLinkParams p{};
    p.LinkKind = kind;
    std::strcpy(p.HostName, "127.0.0.1");
    p.HostPort = server.Port;
    kciCreateNewConnection(&p);
    kciSetProtocol(8);
    SLinkMsg req = BenchRequest(), ans{};
    for (auto _ : state) {
        if (!kciConnectedRequest(&req, &ans)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    kciDeleteConnection();
}

void BM_RoundTrip_KciPlainTcp(benchmark::State& state)
{
    KciRoundTrip(state, lkTcp, std::make_shared<kiv::TKivComCodec>());
}
BENCHMARK(BM_RoundTrip_KciPlainTcp)->UseRealTime();

void BM_RoundTrip_KciBfTcp(benchmark::State& state)
{
    auto key = kiv::LoadCriptKey();
    if (!key) {
        state.SkipWithError("no KivCoInt13.ini beside the benchmark");
        return;
    }
    // The server codec gets true as its second argument, the value bench_sim's client passes for
    // the TCP Blowfish kind.
    KciRoundTrip(state, lkBfTcp, std::make_shared<kiv::TKivCriptCodec>(*key, true));
}
BENCHMARK(BM_RoundTrip_KciBfTcp)->UseRealTime();

// The floor: the same request frame sent and the same bytes echoed back.
void BM_RoundTrip_RawTcpEcho(benchmark::State& state)
{
    LoopbackServer server([](const uint8_t* in, int n, uint8_t* out) {
        std::memcpy(out, in, static_cast<size_t>(n));
        return n;
    });
    kiv::TKivComCodec codec;
    uint8_t frame[693], back[693];
    // The frame is encoded once, outside the loop, so the loop measures only the socket round
    // trip.
    const int n = codec.Encode(BenchRequest(), frame, sizeof frame);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server.Port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (auto _ : state) {
        send(fd, frame, static_cast<size_t>(n), MSG_NOSIGNAL);
        int got = 0;
        // TCP may hand the echo back in pieces, so reads go on until all n bytes are back; a
        // closed or failed read leaves the loop.
        while (got < n) {
            const ssize_t r = recv(fd, back + got, sizeof back - static_cast<size_t>(got), 0);
            if (r <= 0)
                break;
            got += static_cast<int>(r);
        }
    }
    close(fd);
}
BENCHMARK(BM_RoundTrip_RawTcpEcho)->UseRealTime();

}  // namespace
