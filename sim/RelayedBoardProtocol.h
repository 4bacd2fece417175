// What a board answers while the controller relays the link to it (phase
// "Relaying"): the simulator's boards know one request of their own, which
// the sample service program (kivnet-service-demo) sends. Any other request
// comes back as it was sent.
#ifndef KIV_RELAYEDBOARDPROTOCOL_H
#define KIV_RELAYEDBOARDPROTOCOL_H

#include <cstdint>

namespace kiv {

// Identify: no data. Answer: the board's type code (1 byte), its serial
// number (7 bytes, as TSerialNumber), its name (11 bytes, zero-filled) and
// its own firmware version (4 bytes, little-endian).
constexpr uint8_t BoardIdentify = 0x49;
constexpr int BoardIdentitySize = 23;
constexpr uint32_t SimBoardFirmware = 0x01020000;  // 1.2.0.0

}  // namespace kiv

#endif
