// Enciphered frame decoder on arbitrary bytes, as datagrams and as a TCP
// stream cut into reads chosen by the input; plus a round trip of a message
// taken from the input through a stream delivered in those same reads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "TKivCriptCodec.h"

namespace {

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

kiv::TCriptKey FuzzKey()
{
    kiv::TCriptKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 73 + 5);
    return key;
}

uint32_t Clock() { return 12345; }

void FixedSalt(uint8_t* out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(0xC0 + i);
}

// Read sizes drawn from a generator seeded by the input.
class TReads {
public:
    explicit TReads(uint32_t seed) : State(seed | 1) {}
    int Next()
    {
        State = State * 1103515245u + 12345u;
        const uint32_t r = State >> 8;
        switch (r % 4) {
        case 0: return 1;
        case 1: return 1 + static_cast<int>(r >> 4) % 16;
        case 2: return 1 + static_cast<int>(r >> 4) % 300;
        default: return 1 + static_cast<int>(r >> 4) % 3000;  // more than the buffer
        }
    }
    bool Chance(int in) { return (State >> 3) % static_cast<uint32_t>(in) == 0; }

private:
    uint32_t State;
};

void CheckDecoded(const SLinkMsg& m)
{
    Require(m.Len <= 231);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const uint8_t* bytes = data + 1;
    const int count = static_cast<int>(size - 1);
    const kiv::TCriptKey key = FuzzKey();
    SLinkMsg answer{};

    // One datagram.
    {
        kiv::TKivCriptCodec codec(key, false, Clock, FixedSalt);
        if (codec.Decode(bytes, count, answer)) {
            CheckDecoded(answer);
            Require(answer.Len <= count - 12 && (count - 6) % 8 == 0);
        }
        Require(answer.RxTime == Clock() || count == 0);
    }

    // A stream, drained after each read unless the input says otherwise.
    {
        kiv::TKivCriptCodec codec(key, true, Clock, FixedSalt);
        TReads reads(control * 2654435761u ^ static_cast<uint32_t>(size));
        const bool drain = (control & 0x80) == 0;
        int at = 0;
        while (at < count) {
            const int n = std::min(reads.Next(), count - at);
            bool ok = codec.Decode(bytes + at, n, answer);
            at += n;
            while (ok) {
                CheckDecoded(answer);
                ok = drain && codec.Decode(nullptr, 0, answer);
            }
            Require(codec.Buffered() >= 0 && codec.Buffered() <= kiv::TKivCriptCodec::StreamCapacity);
            if ((control & 0x40) && reads.Chance(7))
                codec.Reset();
        }
        while (codec.Decode(nullptr, 0, answer))
            CheckDecoded(answer);
        Require(codec.Buffered() < kiv::TKivCriptCodec::FrameLength(255));
    }

    // Round trip: the input read as a message, framed twice back to back on
    // a stream cut into reads chosen by the input, comes back twice.
    if (count >= 3) {
        SLinkMsg m{};
        m.Flags = control;
        m.Prot = bytes[0];
        m.Cmd = bytes[1];
        m.Len = static_cast<uint8_t>(std::min(count - 2, static_cast<int>(bytes[2] % 232)));
        std::memcpy(m.Data, bytes + 2, m.Len);
        kiv::TKivCriptCodec sender(key, false, Clock, FixedSalt);
        uint8_t wire[2 * 693];
        const int n = sender.Encode(m, wire, 693);
        Require(n == kiv::TKivCriptCodec::FrameLength(m.Len));
        std::memcpy(wire + n, wire, static_cast<size_t>(n));

        kiv::TKivCriptCodec receiver(key, true, Clock, FixedSalt);
        TReads reads(static_cast<uint32_t>(size) * 40503u + control);
        int at = 0, got = 0;
        while (at < 2 * n) {
            const int piece = std::min(reads.Next(), 2 * n - at);
            bool ok = receiver.Decode(wire + at, piece, answer);
            at += piece;
            while (ok) {
                Require(answer.Flags == m.Flags && answer.Prot == m.Prot && answer.Cmd == m.Cmd && answer.Len == m.Len);
                Require(std::memcmp(answer.Data, m.Data, m.Len) == 0);
                ++got;
                ok = receiver.Decode(nullptr, 0, answer);
            }
        }
        Require(got == 2);
    }
    return 0;
}
