/*
 * Enciphers link messages with Blowfish for the TCP and UDP cipher links and deciphers them again.
 * Encode keeps a salt in the sending key, renews it after SaltLifeMs and sends it in the clear
 * before each frame. DecodeFrame copies each received frame's salt into the receiving key and keys
 * the cipher from it. In stream mode, reads are appended to StreamBuf. HeadFrameLength deciphers
 * only the first block to learn the head frame's size, and NextStreamFrame decodes and consumes
 * whole frames from the front, reusing the cipher HeadFrameLength keyed.
 */
#include "TKivCriptCodec.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace kiv {

namespace {

constexpr int MaxLen = 231;  // room in SLinkMsg::Data
// Deciphering stops after the blocks that can hold the header and MaxLen data bytes.
constexpr int MaxPlain = 240;
// The header takes 6 bytes, so 240 bytes, 30 blocks, hold the largest accepted Len of 231.
static_assert(MaxPlain >= 6 + MaxLen && MaxPlain % 8 == 0);

// The mode 2 check byte is the XOR of the six salt bytes and the four header fields, so it changes
// with every salt.
uint8_t CheckByte(const uint8_t* salt, uint8_t flags, uint8_t prot, uint8_t len, uint8_t cmd)
{
    uint8_t x = flags ^ prot ^ len ^ cmd;
    for (int i = 0; i < TKivCriptCodec::SaltSize; ++i)
        x ^= salt[i];
    return x;
}

}  // namespace

void TKivCriptCodec::OsRandom(uint8_t* out, size_t count)
{
    // getrandom may return fewer bytes than asked or be interrupted; the loop repeats until count
    // bytes are written.
    while (count > 0) {
        ssize_t got = getrandom(out, count, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // No getrandom (very old kernel): the library's device source.
            std::random_device device;
            for (; count > 0; --count)
                *out++ = static_cast<uint8_t>(device());
            return;
        }
        out += got;
        count -= static_cast<size_t>(got);
    }
}

TKivCriptCodec::TKivCriptCodec(const TCriptKey& key, bool stream, TTicks ticks, TRandom random)
    : DecodeKey(key), EncodeKey(key), Stream(stream), Ticks(std::move(ticks)), Random(std::move(random))
{
    // The first salt is random even before any frame is sent; Encode replaces it once SaltLifeMs
    // have passed.
    Random(EncodeKey.data() + SaltOffset, SaltSize);
    SaltTimer = Ticks();
}

// This is the salt plus Len + 6 rounded up to blocks. Len 0 gives 6 + 8 = 14, Len 10 gives 6 + 16
// = 22, and Len 255 gives MaxFrame, 270.
int TKivCriptCodec::FrameLength(int len) { return SaltSize + TBlowfish::PaddedLength(len + 6); }

int TKivCriptCodec::Encode(const SLinkMsg& message, uint8_t* buffer, int size)
{
    if (size < MinBuffer)
        return 0;
    // Zeroing the buffer first supplies the zero padding of the last block.
    std::memset(buffer, 0, static_cast<size_t>(size));

    // The salt is renewed by the first frame sent once it is old enough.
    const uint32_t now = Ticks();
    // The renewal happens before the length checks, so a refused message may still renew the salt.
    if (TicksBetween(now, SaltTimer) >= SaltLifeMs) {
        SaltTimer = now;
        Random(buffer, SaltSize);
        std::memcpy(EncodeKey.data() + SaltOffset, buffer, SaltSize);
    } else {
        std::memcpy(buffer, EncodeKey.data() + SaltOffset, SaltSize);
    }

    if (message.Len > MaxLen)
        return 0;
    const int n = TBlowfish::PaddedLength(message.Len + 6);
    // Example: Len 20 needs 26 bytes, padded to 32, so size must be at least 38, beside MinBuffer.
    if (n + SaltSize > size)
        return 0;

    uint8_t* plain = buffer + SaltSize;
    plain[0] = message.Flags;
    plain[1] = message.Prot;
    plain[2] = 0;
    plain[3] = 0;
    plain[4] = message.Len;
    plain[5] = message.Cmd;
    // Only mode 2 frames carry a check byte. The others send 0 there, which DecodeFrame requires
    // of them.
    if ((message.Flags & 7) == 2)
        plain[2] = CheckByte(buffer, message.Flags, message.Prot, message.Len, message.Cmd);
    std::memcpy(plain + 6, message.Data, message.Len);

    const TBlowfish cipher(EncodeKey.data(), static_cast<int>(EncodeKey.size()));
    // Enciphered in place, leaving the salt before it in the clear.
    cipher.Encrypt(plain, plain, n);
    return n + SaltSize;
}

bool TKivCriptCodec::DecodeFrame(const uint8_t* bytes, int count, SLinkMsg& answer, const TBlowfish* keyed)
{
    // RxTime is stamped even when the frame is rejected.
    answer.RxTime = Ticks();
    if (count < SaltSize)
        return false;
    std::memcpy(DecodeKey.data() + SaltOffset, bytes, SaltSize);

    const int body = count - SaltSize;
    // A frame with no enciphered part, or one not made of whole blocks, is rejected before any
    // deciphering.
    if (body <= 0 || body % 8 != 0)
        return false;

    std::optional<TBlowfish> own;
    if (!keyed)
        keyed = &own.emplace(DecodeKey.data(), static_cast<int>(DecodeKey.size()));
    uint8_t plain[MaxPlain];
    // Blocks past MaxPlain are left enciphered. They can only hold bytes beyond the data of any
    // Len that is accepted.
    keyed->Decrypt(bytes + SaltSize, plain, std::min(body, MaxPlain));

    answer.Flags = plain[0];
    answer.Prot = plain[1];
    answer.Len = plain[4];
    answer.Cmd = plain[5];

    bool valid;
    if ((answer.Flags & 7) == 2)
        valid = plain[2] == CheckByte(bytes, plain[0], plain[1], plain[4], plain[5]);
    else
        valid = plain[2] == 0 && plain[3] == 0;
    // Len must fit both SLinkMsg::Data and the frame; a 22-byte frame allows at most Len 10.
    if (answer.Len > MaxLen || answer.Len > count - HeaderSize)
        valid = false;

    // Data is copied only for a valid frame, but the header fields of answer are set either way.
    if (valid && answer.Len != 0)
        std::memcpy(answer.Data, plain + 6, answer.Len);
    return valid;
}

bool TKivCriptCodec::Decode(const uint8_t* bytes, int count, SLinkMsg& answer)
{
    // In datagram mode nothing is kept between calls, so an empty call yields no frame.
    if (!Stream)
        return count > 0 && DecodeFrame(bytes, count, answer);
    if (count > 0)
        Append(bytes, count);
    return NextStreamFrame(answer);
}

void TKivCriptCodec::Reset()
{
    if (Stream) {
        Fill = 0;
        HeadLength = 0;
        HeadCipher.reset();
    }
}

int TKivCriptCodec::HeadFrameLength()
{
    // The length is computed once per head frame; Consume clears the cached length and cipher.
    if (HeadLength == 0 && Fill >= HeaderSize + 2) {
        // Len sits in the first block, at offset 10 of the frame.
        std::memcpy(DecodeKey.data() + SaltOffset, StreamBuf, SaltSize);
        // The head frame's cipher is kept, so NextStreamFrame does not key Blowfish again for that
        // frame.
        const TBlowfish& cipher = HeadCipher.emplace(DecodeKey.data(), static_cast<int>(DecodeKey.size()));
        uint8_t first[8];
        cipher.Decrypt(StreamBuf + SaltSize, first, 8);
        HeadLength = FrameLength(first[4]);
    }
    return HeadLength;
}

void TKivCriptCodec::Consume(int count)
{
    std::memmove(StreamBuf, StreamBuf + count, static_cast<size_t>(Fill - count));
    Fill -= count;
    // The cached length and cipher belonged to the dropped frame.
    HeadLength = 0;
    HeadCipher.reset();
}

// A caller that feeds more than it drains loses the oldest whole frames, so
// the stream keeps its frame boundaries.
void TKivCriptCodec::Append(const uint8_t* bytes, int count)
{
    static_assert(StreamCapacity >= 2 * MaxFrame);
    while (count > 0) {
        // Whole frames are dropped from the front only when the head frame is known and completely
        // buffered. A head frame is at most MaxFrame bytes and StreamCapacity is at least twice
        // that, so whenever this drop is refused there is free room and take below is above 0.
        while (StreamCapacity - Fill < count) {
            const int head = HeadFrameLength();
            if (head == 0 || head > Fill)
                break;
            Consume(head);
        }
        // A chunk larger than the free room is taken in pieces, with old frames dropped before
        // each piece.
        const int take = std::min(StreamCapacity - Fill, count);
        std::memcpy(StreamBuf + Fill, bytes, static_cast<size_t>(take));
        Fill += take;
        bytes += take;
        count -= take;
    }
}

bool TKivCriptCodec::NextStreamFrame(SLinkMsg& answer)
{
    for (;;) {
        const int length = HeadFrameLength();
        // Stops while the head frame's length is unknown or its bytes have not all arrived; they
        // stay buffered for the next call.
        if (length == 0 || length > Fill)
            return false;
        // HeadCipher is set here, since HeadFrameLength just returned a non-zero length.
        const bool valid = DecodeFrame(StreamBuf, length, answer, &*HeadCipher);
        // Invalid frames are consumed too, so the loop moves on to the next one.
        Consume(length);
        if (valid)
            return true;
    }
}

}  // namespace kiv
