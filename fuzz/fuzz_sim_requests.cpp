// The simulator's request handling under arbitrary input: plain and
// enciphered byte streams through its decoders, sequences of requests with any
// code, length and data, and control lines. It must neither crash nor hang,
// and every answer must fit the message record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CtrlProtocol.h"
#include "SimController.h"
#include "TKivComCodec.h"
#include "SimCriptCodec.h"

using namespace kivsim;

namespace {

kiv::TCriptKey FuzzKey()
{
    kiv::TCriptKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 37 + 11);
    return key;
}

TSimOptions Options(uint8_t selector)
{
    static const kiv::FirmwareVersion versions[] = {0x03000100, 0x03000301, 0x03000400, 0x03000600, 0x03000701};
    TSimOptions o;
    o.BuiltInBoards = true;
    o.BootSeconds = 0;
    o.LearnSeconds = 0;
    o.RestartSeconds = 0;
    o.Network.Count = 1 + selector % 8;
    o.Version = versions[(selector >> 3) % 5];
    o.HistoryCapacity = 4096;
    o.EventCapacity = 64;
    o.RequestLogSize = 16;
    return o;
}

// Every answer must fit the message record and frame in both kinds.
void Check(const TSimReply& reply)
{
    if (!reply.Answer)
        return;
    if (reply.Answer->Len > sizeof reply.Answer->Data)
        std::abort();
    static kiv::TKivComCodec plain;
    static TSimCriptCodec enciphered(FuzzKey(), true, [](uint8_t* out, size_t n) { std::memset(out, 7, n); },
                                     [] { return uint64_t(0); });
    uint8_t frame[693];
    if (plain.Encode(*reply.Answer, frame, sizeof frame) == 0 || enciphered.Encode(*reply.Answer, frame, sizeof frame) == 0)
        std::abort();
}

void Serve(TSimController& c, TSimSession& session, const SLinkMsg& request)
{
    Check(c.Handle(session, request, "fuzz"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    TSimController c(Options(data[1]));
    TSimSession session;
    // Logged on first, so that every request is handled.
    SLinkMsg login{};
    login.Cmd = kiv::ccLogin;
    login.Flags = 2;
    std::memcpy(login.Data, "708219", 7);
    login.Len = 7;
    Serve(c, session, login);

    const uint8_t* p = data + 2;
    const size_t n = size - 2;
    switch (data[0] % 4) {
    case 0: {  // a plain byte stream, byte by byte as the TCP endpoint feeds it
        kiv::TKivComCodec codec;
        SLinkMsg m{};
        for (size_t i = 0; i < n; ++i)
            if (codec.Decode(p + i, 1, m)) {
                Serve(c, session, m);
                m = {};
            }
        break;
    }
    case 1: {  // an enciphered stream, in chunks, through the endpoints' own reader
        uint64_t ms = 0;
        TSimCriptCodec codec(FuzzKey(), true, {}, [&ms] { return ms; });
        SLinkMsg m{};
        for (size_t at = 0; at < n;) {
            const size_t chunk = std::min<size_t>(n - at, 1 + p[at] % 64);
            for (bool done = codec.Decode(p + at, static_cast<int>(chunk), m); done; done = codec.Decode(nullptr, 0, m))
                Serve(c, session, m);
            ms += p[at] & 0x80 ? 1000 : 1;  // now and then a pause between reads
            at += chunk;
        }
        break;
    }
    case 2: {  // requests: code, flags and protocol byte, length, data
        for (size_t at = 0; at + 3 <= n;) {
            SLinkMsg m{};
            m.Cmd = p[at];
            m.Flags = p[at + 1] & 7;
            m.Prot = static_cast<uint8_t>(0x80 | (p[at + 1] >> 3));
            m.Len = static_cast<uint8_t>(std::min<size_t>({p[at + 2], sizeof m.Data, n - at - 3}));
            std::memcpy(m.Data, p + at + 3, m.Len);
            Serve(c, session, m);
            at += 3u + m.Len;
            if (m.Cmd == kiv::ccFirmwareEnd || m.Cmd == kiv::ccSetOnline)
                Serve(c, session, login);  // a restart or a closed link logs off
        }
        break;
    }
    case 3: {  // control lines, each followed by a request read
        std::string text(reinterpret_cast<const char*>(p), n);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            if (line.rfind("rate", 0) == 0)
                continue;  // a steady source of events is not what is under test here
            c.Control(line);
            SLinkMsg status{};
            status.Cmd = static_cast<uint8_t>(line.empty() ? kiv::ccReadStatus : line[0]);
            status.Flags = 2;
            Serve(c, session, status);
        }
        break;
    }
    }
    c.Tick();
    return 0;
}
