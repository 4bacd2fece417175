// Plain frame decoder on arbitrary bytes: whole delivery must agree with one
// byte at a time, every decoded frame must be well formed, and any message
// must come back from its own frame.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "TKivComCodec.h"

namespace {

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

void CheckDecoded(const SLinkMsg& m)
{
    Require(m.Flags <= 1);
    Require(m.Len <= 230);
    Require(m.Flags == 1 || m.Prot == 0);
    for (size_t i = m.Len; i < sizeof m.Data; ++i)
        Require(m.Data[i] == 0);
}

bool SameMessage(const SLinkMsg& a, const SLinkMsg& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int count = static_cast<int>(size);

    kiv::TKivComCodec whole;
    SLinkMsg wholeAnswer{};
    const bool wholeOk = whole.Decode(data, count, wholeAnswer);

    kiv::TKivComCodec single;
    SLinkMsg answer{};
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if (single.Decode(data + i, 1, answer)) {
            CheckDecoded(answer);
            if (first)
                Require(wholeOk && SameMessage(answer, wholeAnswer));
            first = false;
            // A decoded frame encodes and decodes back to itself, but for
            // the acknowledgement bit, which the encoder sends as length 0.
            if (answer.Flags == 1 && (answer.Prot & 0x10))
                continue;
            uint8_t frame[693];
            kiv::TKivComCodec again;
            SLinkMsg back{};
            const int n = again.Encode(answer, frame, sizeof frame);
            Require(n > 0 && again.Decode(frame, n, back) && SameMessage(back, answer));
        }
    }
    if (first)
        Require(!wholeOk);
    Require(!single.Decode(nullptr, 0, answer));

    // The input read as a message must survive its own frame.
    if (size >= 4) {
        SLinkMsg m{};
        m.Flags = data[0];
        m.Prot = data[1];
        m.Cmd = data[2];
        m.Len = static_cast<uint8_t>(std::min<size_t>(size - 3, data[3] % 231));
        std::memcpy(m.Data, data + 3, m.Len);
        const int mode = m.Flags & 7;
        const bool extended = mode == 1 || mode == 2;
        if (extended)
            m.Prot &= ~0x10;  // an acknowledgement frame is refused by design
        uint8_t frame[693];
        kiv::TKivComCodec codec;
        const int n = codec.Encode(m, frame, sizeof frame);
        Require(n > 0);
        SLinkMsg back{};
        Require(codec.Decode(frame, n, back));
        Require(back.Cmd == m.Cmd && back.Len == m.Len && back.Flags == (extended ? 1 : 0));
        Require(back.Prot == (extended ? m.Prot : 0));
        Require(std::memcmp(back.Data, m.Data, m.Len) == 0);
    }
    return 0;
}
