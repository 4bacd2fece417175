// The "Varie" page: what the controller's modem may do, the service
// centre's number and the rings before answering.
#ifndef KIV_MODEMPAGE_H
#define KIV_MODEMPAGE_H

#include <string>

#include "NetData.h"

namespace kiv {

struct TModemValues {
    bool CanAnswer = true;  // ModemRispondeCb "Rispondere"
    bool CanCall = false;   // ModemChiamaCb "Chiamare"
    std::string Phone;      // TelefonoEb (UTF-8)
    int Rings = 8;          // SquilliSb

    friend bool operator==(const TModemValues&, const TModemValues&) = default;
};
constexpr int PhoneMaxChars = 14;
constexpr int RingsMin = 0;
constexpr int RingsMax = 8;

TModemValues ModemValuesOf(const TNetConfig& cfg);
// "Default": calling off, answering on, the defaults' number, 8 rings.
TModemValues DefaultModemValues();
// What the page's fields hold: the number as 14 bytes of the 8-bit code
// page at most, the rings within 0..8.
TModemValues NormalizedModemValues(TModemValues values);
// Flags bits 0 and 1; the other bits stay.
void ApplyModemFlags(TNetConfig& cfg, const TModemValues& values);
// Phone (zero-filled) and Rings.
void ApplyModemValues(TNetConfig& cfg, const TModemValues& values);

}  // namespace kiv

#endif
