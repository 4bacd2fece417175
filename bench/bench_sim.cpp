// The simulator must never be what a benchmark measures: its answer time on
// loopback for each link kind, against a raw TCP echo of the same frame in
// the same run, and a 200-board network producing 100 events per second,
// fetched with the engine's hand-shake, to show it keeps up.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "CtrlProtocol.h"
#include "LinkSettings.h"
#include "SimController.h"
#include "SimServer.h"
#include "TKivComCodec.h"
#include "TKivCriptCodec.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the key from LoadCriptKey when one is found, and otherwise a fixed pattern of i*37+11 per
// byte; the server and every client call this, so both ends share the same key.
kiv::TCriptKey BenchKey()
{
    if (auto key = kiv::LoadCriptKey())
        return *key;
    kiv::TCriptKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 37 + 11);
    return key;
}

// Built-in boards and no boot time, so the simulator is ready as soon as it is built.
kivsim::TSimOptions SimOptions(int boards)
{
    kivsim::TSimOptions o;
    o.BuiltInBoards = true;
    o.BootSeconds = 0;
    o.Network.Count = boards;
    return o;
}

// Prot carries 0x80 with the sequence number in its low three bits, so seq 9 gives 0x81; Len is
// the payload size.
SLinkMsg Req(uint8_t cmd, std::vector<uint8_t> data = {}, uint8_t seq = 0)
{
    SLinkMsg m{};
    m.Cmd = cmd;
    m.Flags = 2;
    m.Prot = static_cast<uint8_t>(0x80 | (seq & 7));
    m.Len = static_cast<uint8_t>(data.size());
    std::memcpy(m.Data, data.data(), data.size());
    return m;
}

sockaddr_in Loopback(uint16_t port, const char* address = "127.0.0.1")
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    return sa;
}

// A client of one link kind: sends a request, waits for its answer.
class Client {
public:
    enum Kind { Plain, BfTcp, BfUdp };
    // Plain uses the unenciphered codec; both Blowfish kinds use TKivCriptCodec, whose second
    // argument is true only for BfTcp.
    Client(Kind kind, uint16_t port, const kiv::TCriptKey& key) : Type(kind)
    {
        if (kind == Plain)
            Codec = std::make_unique<kiv::TKivComCodec>();
        else
            Codec = std::make_unique<kiv::TKivCriptCodec>(key, kind == BfTcp);
        if (kind == BfUdp) {
            // The answer comes to our address at the controller's port: take it on another loopback address.
            Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in me = Loopback(port, "127.0.0.2");
            bind(Fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
            To = Loopback(port);
        } else {
            // Both TCP kinds connect once and turn Nagle off, so each small request leaves at
            // once.
            Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa = Loopback(port);
            connect(Fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            int one = 1;
            setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    }
    ~Client() { close(Fd); }

    bool Exchange(const SLinkMsg& request, SLinkMsg& answer)
    {
        uint8_t frame[700];
        const int n = Codec->Encode(request, frame, sizeof frame);
        Codec->Reset();
        if (Type == BfUdp)
            sendto(Fd, frame, size_t(n), 0, reinterpret_cast<const sockaddr*>(&To), sizeof To);
        else
            send(Fd, frame, size_t(n), MSG_NOSIGNAL);
        for (;;) {
            pollfd p{Fd, POLLIN, 0};
            // Each read waits up to 2 s; a timeout or a closed socket returns false, and bytes
            // that do not complete an answer lead to another wait.
            if (poll(&p, 1, 2000) <= 0)
                return false;
            uint8_t in[2048];
            const ssize_t got = recv(Fd, in, sizeof in, 0);
            if (got <= 0)
                return false;
            if (Type == Plain) {
                // Byte by byte, as the answer may share a read with nothing else.
                for (ssize_t i = 0; i < got; ++i)
                    if (Codec->Decode(in + i, 1, answer))
                        return true;
            } else if (Codec->Decode(in, int(got), answer)) {
                return true;
            }
        }
    }
    // Raw bytes and an echo of the same size: the floor of any exchange.
    bool Echo(const uint8_t* bytes, size_t n)
    {
        // Sends the bytes and reads until as many have come back; the 700-byte buffer sets the
        // upper limit for n.
        send(Fd, bytes, n, MSG_NOSIGNAL);
        uint8_t in[700];
        size_t got = 0;
        while (got < n) {
            const ssize_t r = recv(Fd, in + got, sizeof in - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return true;
    }

private:
    Kind Type;
    int Fd = -1;
    sockaddr_in To{};
    std::unique_ptr<kiv::TKivCodec> Codec;
};

// Sorts in place, then takes index size/2 as the median and size*99/100, capped at the last index,
// as p99: 1000 samples give us[500] and us[990], 50 give us[25] and us[49]; with no samples
// nothing is reported.
void ReportLatency(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// One logged-on simulator serving on its own thread.
struct Sim {
    // Ctrl is declared before Server, so it is built first and Server receives a finished
    // controller; the listener is UDP for BfUdp and TCP otherwise, with the Blowfish flag set only
    // for BfTcp.
    explicit Sim(int boards, Client::Kind kind) : Ctrl(SimOptions(boards)), Server(Ctrl, BenchKey())
    {
        Port = kind == Client::BfUdp ? Server.ListenUdp(0) : Server.ListenTcp(0, kind == Client::BfTcp);
        Server.Start();
    }
    // Stops the server before its members are destroyed.
    ~Sim() { Server.Stop(); }
    kivsim::TSimController Ctrl;
    kivsim::TSimServer Server;
    uint16_t Port = 0;
};

void SimAnswer(benchmark::State& state, Client::Kind kind)
{
    // Twelve boards; the run logs on first and stops with an error if the log-on gets no answer.
    Sim sim(12, kind);
    Client client(kind, sim.Port, BenchKey());
    SLinkMsg answer{};
    // The password text ends with a zero byte, which is sent as part of the payload.
    std::vector<uint8_t> password{'7', '0', '8', '2', '1', '9', 0};
    if (!client.Exchange(Req(kiv::ccLogin, password), answer)) {
        state.SkipWithError("no answer to the log-on");
        return;
    }
    std::vector<double> us;
    uint8_t seq = 1;
    for (auto _ : state) {
        const auto start = Clock::now();
        // seq wraps past 255, but Req keeps only its low three bits, so the numbers cycle from 0
        // to 7; a status answer must carry 55 bytes.
        if (!client.Exchange(Req(kiv::ccReadStatus, {}, seq++), answer) || answer.Len != 55) {
            state.SkipWithError("no status answer");
            return;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ReportLatency(state, us);
}

void BM_SimAnswer_PlainTcp(benchmark::State& state) { SimAnswer(state, Client::Plain); }
void BM_SimAnswer_BfTcp(benchmark::State& state) { SimAnswer(state, Client::BfTcp); }
void BM_SimAnswer_BfUdp(benchmark::State& state) { SimAnswer(state, Client::BfUdp); }
BENCHMARK(BM_SimAnswer_PlainTcp)->UseRealTime();
BENCHMARK(BM_SimAnswer_BfTcp)->UseRealTime();
BENCHMARK(BM_SimAnswer_BfUdp)->UseRealTime();

// The reference: a thread that echoes the same plain status frame.
void BM_SimAnswer_RawTcpEcho(benchmark::State& state)
{
    // An echo listener on a loopback port chosen by the kernel and read back with getsockname.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(listener, 1);
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    // Serves one connection and writes every read straight back.
    std::thread echo([listener] {
        const int fd = accept(listener, nullptr, nullptr);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        uint8_t buf[700];
        for (ssize_t got; (got = recv(fd, buf, sizeof buf, 0)) > 0;)
            send(fd, buf, size_t(got), MSG_NOSIGNAL);
        close(fd);
    });
    {
        // The client lives in this block, so its socket closes before the listener shuts down; the
        // echo thread then sees recv return 0 and ends, and join returns.
        Client client(Client::Plain, ntohs(sa.sin_port), BenchKey());
        // A status answer's frame size.
        kiv::TKivComCodec codec;
        SLinkMsg m = Req(kiv::ccReadStatus);
        // Len 55 makes the encoded frame the same size as a status answer; its payload stays zero.
        m.Len = 55;
        uint8_t frame[700];
        const int n = codec.Encode(m, frame, sizeof frame);
        std::vector<double> us;
        for (auto _ : state) {
            const auto start = Clock::now();
            if (!client.Echo(frame, size_t(n))) {
                state.SkipWithError("echo failed");
                break;
            }
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        ReportLatency(state, us);
    }
    shutdown(listener, SHUT_RDWR);
    close(listener);
    echo.join();
}
BENCHMARK(BM_SimAnswer_RawTcpEcho)->UseRealTime();

// 200 boards, 100 events a second, for three seconds, fetched the way the
// engine fetches them (status, read, status, acknowledge) between unit polls,
// with its 20 ms pause between passes. delivered_per_s should match
// generated_per_s, the backlog stay near zero, and the simulator's own thread
// use a small part of one core. The second run asks for 5000 a second with no
// pause: how many the hand-shake can carry at all.
void BM_SimKeepsUp_200Boards(benchmark::State& state)
{
    // range(0) is the event rate and range(1) the pause after each pass, taken from the two Args
    // lines: 100 with 20 ms, and 5000 with none.
    const double rate = double(state.range(0));
    const auto pause = std::chrono::milliseconds(state.range(1));
    for (auto _ : state) {
        kivsim::TSimOptions o = SimOptions(200);
        o.Rate = rate;
        o.Network.Types = {1, 2, 4, 8};
        kivsim::TSimController ctrl(o);
        kivsim::TSimServer server(ctrl, BenchKey());
        const uint16_t port = server.ListenTcp(0, false);
        // The server runs on its own thread, and that thread's CPU clock gives sim_cpu_percent.
        std::thread loop([&] { server.Run(); });
        clockid_t simCpu;
        pthread_getcpuclockid(loop.native_handle(), &simCpu);
        timespec cpu0{}, cpu1{};
        clock_gettime(simCpu, &cpu0);

        Client client(Client::Plain, port, BenchKey());
        SLinkMsg a{};
        uint8_t seq = 0;
        client.Exchange(Req(kiv::ccLogin, {'7', '0', '8', '2', '1', '9', 0}, seq++), a);
        // Events raised before this point are not counted.
        const uint64_t raised0 = ctrl.Counters().EventsRaised;
        size_t maxBacklog = 0;
        uint64_t delivered = 0;
        int unit = 0;
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(3);
        while (Clock::now() < end) {
            client.Exchange(Req(kiv::ccReadStatus, {}, seq++), a);
            kiv::TCtrlStatus status;
            std::memcpy(&status, a.Data, sizeof status);
            // At most 8 events per pass: the event is read, a status must then show FlagRead
            // before the acknowledgement, which echoes the event's first 15 bytes; any other flag
            // leaves the loop without counting that event.
            for (int n = 0; status.EventFlag == kiv::FlagWaiting && n < 8; ++n) {
                SLinkMsg ev{};
                client.Exchange(Req(kiv::ccReadEvent, {}, seq++), ev);
                client.Exchange(Req(kiv::ccReadStatus, {}, seq++), a);
                std::memcpy(&status, a.Data, sizeof status);
                if (status.EventFlag != kiv::FlagRead)
                    break;
                client.Exchange(Req(kiv::ccAckEvent, std::vector<uint8_t>(ev.Data, ev.Data + 15), seq++), a);
                ++delivered;
                client.Exchange(Req(kiv::ccReadStatus, {}, seq++), a);
                std::memcpy(&status, a.Data, sizeof status);
            }
            // The backlog is sampled once per pass, after the events are fetched.
            maxBacklog = std::max(maxBacklog, ctrl.PendingEvents());
            client.Exchange(Req(kiv::ccReadUnitStatus, {uint8_t(unit)}, seq++), a);
            // Units are polled round-robin from 0 to 200, one per pass.
            unit = (unit + 1) % 201;
            std::this_thread::sleep_for(pause);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        clock_gettime(simCpu, &cpu1);
        const uint64_t raised = ctrl.Counters().EventsRaised - raised0;
        state.counters["generated_per_s"] = double(raised) / seconds;
        state.counters["delivered_per_s"] = double(delivered) / seconds;
        state.counters["backlog_max"] = double(maxBacklog);
        state.counters["backlog_end"] = double(ctrl.PendingEvents());
        // The nanosecond difference may be negative and is added to the seconds, so 0.15 s of CPU
        // over 3 s reports 5.
        state.counters["sim_cpu_percent"] =
            100.0 * (double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9) / seconds;
        // Stopped and joined inside each iteration, before ctrl and server go out of scope.
        server.Stop();
        loop.join();
    }
}
// One iteration per argument pair, reported in seconds of real time.
BENCHMARK(BM_SimKeepsUp_200Boards)
    ->ArgNames({"events_per_s", "pause_ms"})
    ->Args({100, 20})
    ->Args({5000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
