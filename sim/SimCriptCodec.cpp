/*
 * Makes and reads salted, Blowfish-enciphered link frames: six plain salt bytes, then an
 * enciphered block of flags, protocol, check byte, a zero byte, length, command and data, padded
 * by TBlowfish::PaddedLength. The salt is written into a copy of the key at SaltOffset to key the
 * cipher. CipherFor keeps one keyed cipher for reading and one for writing, and rebuilds a cipher
 * only when its salt changes. Encode keeps its own salt until SaltLifeMs has passed. Decode reads
 * either one whole frame per call or, in stream mode, collects bytes in Buffer and takes off one
 * frame per call.
 */
#include "SimCriptCodec.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "TKivCriptCodec.h"

namespace kivsim {

using namespace kiv;

namespace {

constexpr int SaltSize = 6;
constexpr int SaltOffset = 49;
// Salt plus the six enciphered header bytes; whatever lies beyond them in a frame is data and
// padding.
constexpr int HeaderSize = 12;
// Longest data part accepted by both directions; Len is one byte, so larger values up to 255 are
// refused rather than wrapped.
constexpr int MaxLen = 231;

uint64_t NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// XOR of the four header fields and all six salt bytes; it fills header byte 2 only in frames
// whose low three flag bits equal 2.
uint8_t CheckByte(const uint8_t* salt, uint8_t flags, uint8_t prot, uint8_t len, uint8_t cmd)
{
    uint8_t x = flags ^ prot ^ len ^ cmd;
    for (int i = 0; i < SaltSize; ++i)
        x ^= salt[i];
    return x;
}

// Whole frame size for a data length, e.g. len 10: salt 6 plus the padded length of 16 header and
// data bytes.
int FrameLength(int len) { return SaltSize + TBlowfish::PaddedLength(len + 6); }

}  // namespace

// Empty random or tick functions fall back to the OS source and a steady millisecond clock; the
// first salt is drawn and stamped here, so the first minute's frames share it.
TSimCriptCodec::TSimCriptCodec(const TCriptKey& key, bool stream, TRandom random, TTicks ticks)
    : Key(key), Stream(stream), Random(random ? std::move(random) : TRandom(TKivCriptCodec::OsRandom)),
      Ticks(ticks ? std::move(ticks) : TTicks(NowMs))
{
    Random(Salt, SaltSize);
    SaltSince = Ticks();
}

// A keyed cipher is rebuilt only when the slot is empty or its salt differs; the returned
// reference stays valid until the next rebuild of the same slot.
const TBlowfish& TSimCriptCodec::CipherFor(TKeyed& slot, const uint8_t* salt)
{
    if (!slot.Cipher || std::memcmp(slot.Salt, salt, SaltSize) != 0) {
        TCriptKey k = Key;
        std::memcpy(k.data() + SaltOffset, salt, SaltSize);
        slot.Cipher.emplace(k.data(), static_cast<int>(k.size()));
        std::memcpy(slot.Salt, salt, SaltSize);
    }
    return *slot.Cipher;
}

int TSimCriptCodec::Encode(const SLinkMsg& m, uint8_t* buffer, int size)
{
    if (size < TKivCriptCodec::MinBuffer || m.Len > MaxLen)
        return 0;
    const int n = TBlowfish::PaddedLength(m.Len + 6);
    if (n + SaltSize > size)
        return 0;
    // Its own salt, renewed by the first frame a minute after the last renewal.
    const uint64_t now = Ticks();
    // Unsigned difference on a steady clock; frames in the first SaltLifeMs reuse the salt drawn
    // by the constructor.
    if (now - SaltSince >= SaltLifeMs) {
        Random(Salt, SaltSize);
        SaltSince = now;
    }
    // Zeroing leaves header byte 3, the padding and, without a check byte, byte 2 at zero, which
    // DecodeFrame requires.
    std::memset(buffer, 0, static_cast<size_t>(n + SaltSize));
    std::memcpy(buffer, Salt, SaltSize);
    uint8_t* plain = buffer + SaltSize;
    plain[0] = m.Flags;
    plain[1] = m.Prot;
    plain[4] = m.Len;
    plain[5] = m.Cmd;
    if ((m.Flags & 7) == 2)
        plain[2] = CheckByte(buffer, m.Flags, m.Prot, m.Len, m.Cmd);
    std::memcpy(plain + 6, m.Data, m.Len);
    // Enciphers in place, leaving the salt before it in clear.
    CipherFor(Writing, Salt).Encrypt(plain, plain, n);
    return n + SaltSize;
}

bool TSimCriptCodec::DecodeFrame(const uint8_t* bytes, int count, SLinkMsg& answer)
{
    const int body = count - SaltSize;
    if (count <= SaltSize || body % 8 != 0)
        return false;
    uint8_t plain[6 + 256] = {};
    // At most 256 bytes are deciphered, the plain buffer rounded down to whole blocks; a longer
    // body's tail is ignored.
    const int take = std::min(body, static_cast<int>(sizeof plain) / 8 * 8);
    CipherFor(Reading, bytes).Decrypt(bytes + SaltSize, plain, take);
    SLinkMsg m{};
    m.Flags = plain[0];
    m.Prot = plain[1];
    m.Len = plain[4];
    m.Cmd = plain[5];
    bool valid = (m.Flags & 7) == 2 ? plain[2] == CheckByte(bytes, plain[0], plain[1], plain[4], plain[5])
                                    : plain[2] == 0 && plain[3] == 0;
    // Len may not claim more bytes than follow the header, e.g. a 22-byte frame carries at most
    // 10.
    if (m.Len > MaxLen || m.Len > count - HeaderSize)
        valid = false;
    if (!valid)
        return false;
    std::memcpy(m.Data, plain + 6, m.Len);
    answer = m;
    return true;
}

bool TSimCriptCodec::Decode(const uint8_t* bytes, int count, SLinkMsg& answer)
{
    if (!Stream)
        return count > 0 && DecodeFrame(bytes, count, answer);
    if (count > 0) {
        const uint64_t now = Ticks();
        // A half frame older than StaleMs is thrown away before the new bytes are added.
        if (!Buffer.empty() && now - LastBytes > StaleMs)
            Buffer.clear();
        LastBytes = now;
        Buffer.insert(Buffer.end(), bytes, bytes + count);
    }
    // Frames lie back to back; the first block tells each one's length.
    while (Buffer.size() >= HeaderSize + 2) {
        uint8_t first[8];
        // Only the first block is deciphered, to read the length byte and size the frame.
        CipherFor(Reading, Buffer.data()).Decrypt(Buffer.data() + SaltSize, first, 8);
        const size_t length = static_cast<size_t>(FrameLength(first[4]));
        if (Buffer.size() < length)
            break;
        if (!DecodeFrame(Buffer.data(), static_cast<int>(length), answer)) {
            // Out of step: what follows cannot be trusted; the next read starts afresh.
            Buffer.clear();
            return false;
        }
        // One frame per call; the bytes after it stay in Buffer, so a call with count 0 reads the
        // next one.
        Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<long>(length));
        return true;
    }
    return false;
}

void TSimCriptCodec::Reset() { Buffer.clear(); }

}  // namespace kivsim
