// The link's answer judging and its drain loop, over the codec of each
// connection kind: the received bytes are cut into reads as the input says
// and drained read by read, as an exchange does, until an answer is accepted
// or refused.
//
// - The verdict is the judgement of the answer handed back (no later frame
//   of the same read overwrites it), and the judging follows its table.
// - Enciphered TCP: the frames judged, and where the exchange stops, do not
//   depend on how the stream was cut into reads; the frames after the
//   verdict stay in the codec.
// - Enciphered UDP: each read is one datagram, decoded on its own.
// - Plain frames: at most one frame per read (the rest of a read that
//   completes one is dropped).
//
// Input: kind, the request's Flags, Prot, Cmd; then items: a frame encoded
// from the input, raw bytes, the end of a read, or a changed byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "LinkParams.h"
#include "TKivComCodec.h"
#include "TKivCriptCodec.h"
#include "TKivLink.h"

namespace {

using namespace kiv;

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

TCriptKey FuzzKey()
{
    TCriptKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 73 + 5);
    return key;
}

uint32_t Clock() { return 777; }

void FixedSalt(uint8_t* out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(0x31 + 3 * i);
}

// Counts the frames a codec hands out.
class TCounting : public TKivCodec {
public:
    explicit TCounting(std::unique_ptr<TKivCodec> inner) : Inner(std::move(inner)) {}
    bool Decode(const uint8_t* bytes, int count, SLinkMsg& answer) override
    {
        const bool complete = Inner->Decode(bytes, count, answer);
        Frames += complete;
        return complete;
    }
    int Encode(const SLinkMsg& message, uint8_t* buffer, int size) override
    {
        return Inner->Encode(message, buffer, size);
    }
    void Reset() override { Inner->Reset(); }

    int Frames = 0;

private:
    std::unique_ptr<TKivCodec> Inner;
};

std::unique_ptr<TKivCodec> MakeCodec(int kind)
{
    if (kind == lkBfTcp || kind == lkBfUdp)
        return std::make_unique<TKivCriptCodec>(FuzzKey(), kind == lkBfTcp, Clock, FixedSalt);
    return std::make_unique<TKivComCodec>();
}

bool Same(const SLinkMsg& a, const SLinkMsg& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The judging table, read row by row from the other end.
void CheckJudgement(int kind, const SLinkMsg& sent, const SLinkMsg& answer)
{
    const char* text = "unset";
    const TAnswerVerdict v = JudgeAnswer(kind, sent, answer, &text);
    const bool sameCmd = answer.Cmd == sent.Cmd;
    const int mode = FrameMode(sent.Flags);
    Require(v == TAnswerVerdict::Ignored || text != nullptr);
    if (kind == lkBfTcp || mode == 0) {
        Require(v == (sameCmd ? TAnswerVerdict::Accepted : TAnswerVerdict::Ignored));
    } else if (mode != 1 && mode != 2) {
        Require(v == TAnswerVerdict::Ignored && text == nullptr);
    } else if (v == TAnswerVerdict::Accepted) {
        Require(FrameMode(answer.Flags) != 0 && (answer.Prot & 7) == (sent.Prot & 7));
        Require(sameCmd || (answer.Prot & 0x10));
    } else if (v == TAnswerVerdict::Ignored) {
        Require(FrameMode(answer.Flags) != 0 && (answer.Prot & 7) != (sent.Prot & 7) && text != nullptr);
    }
}

struct TOutcome {
    TAnswerVerdict Verdict = TAnswerVerdict::Ignored;
    SLinkMsg Answer{};
    int Frames = 0;  // handed out by the codec up to the verdict
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int kind = data[0] % 5 + 1;
    SLinkMsg sent{};
    sent.Flags = data[1];
    sent.Cmd = data[3];
    const int mode = FrameMode(sent.Flags);
    sent.Prot = (mode == 1 || mode == 2) ? data[2] : 0;  // as the link sends it

    // The far end's frames and the reads they arrive in.
    std::vector<std::vector<uint8_t>> reads(1);
    std::vector<uint8_t> stream;
    auto far = MakeCodec(kind);
    int encoded = 0;
    size_t at = 4;
    while (at < size) {
        const uint8_t tag = data[at++];
        auto& read = reads.back();
        switch (tag % 4) {
        case 0: {  // a frame: Flags Prot Cmd Len Data
            if (at + 4 > size || encoded == 8)  // each enciphered frame costs a key schedule
                break;
            SLinkMsg m{};
            m.Flags = data[at];
            m.Prot = data[at + 1];
            m.Cmd = data[at + 2];
            m.Len = static_cast<uint8_t>(std::min<size_t>(data[at + 3] % 32, size - at - 4));
            std::memcpy(m.Data, data + at + 4, m.Len);
            at += 4 + m.Len;
            uint8_t frame[LinkBufferSize];
            const int n = far->Encode(m, frame, sizeof frame);
            read.insert(read.end(), frame, frame + n);
            ++encoded;
            break;
        }
        case 1: {  // raw bytes
            const size_t n = at < size ? std::min<size_t>(data[at] % 64, size - at - 1) : 0;
            read.insert(read.end(), data + at + 1, data + at + 1 + n);
            at += 1 + n;
            break;
        }
        case 2:  // the end of a read
            if (!read.empty())
                reads.emplace_back();
            break;
        default:  // a changed byte
            if (at < size && !read.empty())
                read[data[at] % read.size()] ^= static_cast<uint8_t>(1u << (tag >> 5));
            ++at;
            break;
        }
        // A device hands out at most one buffer's worth per read.
        if (reads.back().size() > static_cast<size_t>(LinkBufferSize)) {
            std::vector<uint8_t> rest(reads.back().begin() + LinkBufferSize, reads.back().end());
            reads.back().resize(LinkBufferSize);
            reads.push_back(std::move(rest));
        }
    }
    for (const auto& read : reads)
        stream.insert(stream.end(), read.begin(), read.end());

    // The exchange: read by read until a verdict.
    TOutcome got;
    TCounting codec(MakeCodec(kind));
    codec.Reset();
    for (const auto& read : reads) {
        if (read.empty())
            continue;
        const int before = codec.Frames;
        got.Verdict = DrainAnswers(kind, sent, codec, read.data(), static_cast<int>(read.size()), got.Answer);
        if (kind != lkBfTcp)
            Require(codec.Frames - before <= 1);
        if (got.Verdict != TAnswerVerdict::Ignored)
            break;
    }
    got.Frames = codec.Frames;
    if (got.Verdict != TAnswerVerdict::Ignored) {
        const char* text = nullptr;
        Require(JudgeAnswer(kind, sent, got.Answer, &text) == got.Verdict);
    }

    // The same bytes judged frame by frame, as they would come one at a time
    // (enciphered TCP) or one datagram at a time (enciphered UDP).
    if (kind == lkBfTcp || kind == lkBfUdp) {
        TOutcome want;
        auto ref = MakeCodec(kind);
        SLinkMsg m{};
        auto judge = [&](const SLinkMsg& answer) {
            ++want.Frames;
            CheckJudgement(kind, sent, answer);
            const char* text = nullptr;
            want.Verdict = JudgeAnswer(kind, sent, answer, &text);
            if (want.Verdict != TAnswerVerdict::Ignored)
                want.Answer = answer;
            return want.Verdict != TAnswerVerdict::Ignored;
        };
        bool decided = false;
        if (kind == lkBfTcp) {
            for (size_t i = 0; i < stream.size() && !decided; ++i)
                for (bool ok = ref->Decode(&stream[i], 1, m); ok && !decided; ok = ref->Decode(nullptr, 0, m))
                    decided = judge(m);
        } else {
            for (const auto& read : reads)
                if (!read.empty() && !decided && ref->Decode(read.data(), static_cast<int>(read.size()), m))
                    decided = judge(m);
        }
        Require(got.Verdict == want.Verdict && got.Frames == want.Frames);
        if (decided)
            Require(Same(got.Answer, want.Answer));
    } else {
        // Every frame of a plain stream delivered a byte at a time is judged.
        TKivComCodec ref;
        SLinkMsg m{};
        for (uint8_t b : stream)
            if (ref.Decode(&b, 1, m))
                CheckJudgement(kind, sent, m);
    }
    return 0;
}
