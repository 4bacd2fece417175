// Enciphered frames of kinds 4 (TCP) and 5 (UDP):
//   salt[6] | Blowfish( Flags Prot Check 0 Len Cmd Data... zero padding )
// The enciphered part is Len + 6 rounded up to whole 8-byte blocks. The key
// is the 56-byte link key with its bytes 49..54 replaced by the frame's salt.
#ifndef KIV_TKIVCRIPTCODEC_H
#define KIV_TKIVCRIPTCODEC_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "LinkSettings.h"
#include "TBlowfish.h"
#include "TKivCodec.h"
#include "Ticks.h"

namespace kiv {

class TKivCriptCodec : public TKivCodec {
public:
    using TTicks = std::function<uint32_t()>;
    using TRandom = std::function<void(uint8_t*, size_t)>;

    // stream: frames arrive on a TCP stream and are reassembled across
    // reads (a read may end inside a frame or hold several); Decode with
    // count 0 hands out a further frame already buffered, Reset drops what
    // is buffered. Otherwise each Decode call is one datagram.
    TKivCriptCodec(const TCriptKey& key, bool stream, TTicks ticks = TickCount, TRandom random = OsRandom);

    bool Decode(const uint8_t* bytes, int count, SLinkMsg& answer) override;
    int Encode(const SLinkMsg& message, uint8_t* buffer, int size) override;
    void Reset() override;

    // Fills out with bytes from the operating system's random source.
    static void OsRandom(uint8_t* out, size_t count);

    static constexpr int SaltOffset = 49;  // salt position inside the key
    static constexpr int SaltSize = 6;
    static constexpr uint32_t SaltLifeMs = 60000;
    static constexpr int HeaderSize = 12;   // salt + Flags Prot Check 0 Len Cmd
    static constexpr int MinBuffer = 49;    // Encode refuses smaller buffers
    static constexpr int MaxFrame = SaltSize + 264;  // Len 255
    static constexpr int StreamCapacity = 2048;

    // Frame length for a given Len.
    static int FrameLength(int len);

    // Bytes waiting in the stream buffer.
    int Buffered() const { return Fill; }

private:
    // One complete frame of count bytes, as a datagram is decoded; keyed,
    // when given, is the cipher already keyed with this frame's salt.
    bool DecodeFrame(const uint8_t* bytes, int count, SLinkMsg& answer, const TBlowfish* keyed = nullptr);
    // Hands out the first valid complete frame of the stream buffer,
    // dropping invalid ones on the way.
    bool NextStreamFrame(SLinkMsg& answer);
    // Length of the frame at the head of the stream buffer; 0 while fewer
    // than 14 bytes are there.
    int HeadFrameLength();
    void Append(const uint8_t* bytes, int count);
    void Consume(int count);

    TCriptKey DecodeKey;
    TCriptKey EncodeKey;
    uint32_t SaltTimer;
    bool Stream;
    TTicks Ticks;
    TRandom Random;

    // Stream reassembly.
    uint8_t StreamBuf[StreamCapacity];
    int Fill = 0;
    int HeadLength = 0;  // length of the head frame once known
    std::optional<TBlowfish> HeadCipher;  // keyed for the head frame
};

}  // namespace kiv

#endif
