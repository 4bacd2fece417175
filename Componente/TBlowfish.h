// Blowfish block cipher (16 rounds), used by the enciphered link frames and
// by the program's PC configuration file.
//
// A block in memory is two 32-bit halves, L then R, each stored
// little-endian. Published test vectors use big-endian halves, so their
// bytes differ from ours within each half.
#ifndef KIV_TBLOWFISH_H
#define KIV_TBLOWFISH_H

#include <cstdint>

namespace kiv {

class TBlowfish {
public:
    // Runs the key schedule over count key bytes (taken in a cycle).
    TBlowfish(const uint8_t* key, int count);

    void EncryptBlock(uint32_t& L, uint32_t& R) const;
    void DecryptBlock(uint32_t& L, uint32_t& R) const;

    // count rounded up to a multiple of 8; 0 stays 0.
    static int PaddedLength(int count);

    // ECB over count bytes; the last block is completed with zeros. source
    // and target may be the same buffer; target holds PaddedLength(count)
    // bytes. Returns PaddedLength(count).
    int Encrypt(const uint8_t* source, uint8_t* target, int count) const;
    // ECB over PaddedLength(count) bytes of whole blocks; in place allowed.
    void Decrypt(const uint8_t* source, uint8_t* target, int count) const;

private:
    uint32_t S[4 * 256];  // the four boxes, one after the other
    uint32_t P[18];
};

}  // namespace kiv

#endif
