// The enciphered frames of kinds 4 and 5, as the controller side makes and
// reads them: the same bytes as the link library's codec, but the keyed
// cipher is kept while the salt stays the same (a salt lives a minute), so
// the simulator does not run the key schedule for every frame it reads or
// writes.
#ifndef KIVSIM_SIMCRIPTCODEC_H
#define KIVSIM_SIMCRIPTCODEC_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "LinkSettings.h"
#include "TBlowfish.h"
#include "TKivCodec.h"

namespace kivsim {

class TSimCriptCodec : public kiv::TKivCodec {
public:
    using TRandom = std::function<void(uint8_t*, size_t)>;
    using TTicks = std::function<uint64_t()>;  // milliseconds
    // stream: frames follow each other on a TCP stream; else one per Decode.
    TSimCriptCodec(const kiv::TCriptKey& key, bool stream, TRandom random = {}, TTicks ticks = {});

    bool Decode(const uint8_t* bytes, int count, SLinkMsg& answer) override;
    int Encode(const SLinkMsg& message, uint8_t* buffer, int size) override;
    void Reset() override;

    static constexpr uint32_t SaltLifeMs = 60000;
    // A partial frame older than this is dropped when new bytes come: the
    // link sends whole requests, so a gap means the rest is never coming.
    static constexpr uint32_t StaleMs = 100;

private:
    struct TKeyed {
        uint8_t Salt[6] = {};
        std::optional<kiv::TBlowfish> Cipher;
    };
    const kiv::TBlowfish& CipherFor(TKeyed& slot, const uint8_t* salt);
    bool DecodeFrame(const uint8_t* bytes, int count, SLinkMsg& answer);

    kiv::TCriptKey Key;
    bool Stream;
    TRandom Random;
    TTicks Ticks;
    TKeyed Reading, Writing;
    uint8_t Salt[6] = {};
    uint64_t SaltSince = 0;
    std::vector<uint8_t> Buffer;  // stream bytes not yet decoded
    uint64_t LastBytes = 0;
};

}  // namespace kivsim

#endif
