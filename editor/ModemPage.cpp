/*
 * Moves the modem settings of the "Varie" page between the configuration and the page's values.
 * Reading and storing both clamp the rings into 0..8, NormalizedModemValues passes the number
 * through a field-sized buffer to show what storing will keep, and the flags are written apart
 * from the number and rings by their own function.
 */
#include "ModemPage.h"

#include <algorithm>
#include <memory>

#include "FieldText.h"

namespace kiv {

TModemValues ModemValuesOf(const TNetConfig& cfg)
{
    TModemValues values;
    values.CanCall = (cfg.Flags & TNetConfig::ModemCanCall) != 0;
    values.CanAnswer = (cfg.Flags & TNetConfig::ModemCanAnswer) != 0;
    values.Phone = FieldToUtf8(cfg.Phone, PhoneMaxChars);
    values.Rings = std::clamp<int>(cfg.Rings, RingsMin, RingsMax);
    return values;
}

TModemValues DefaultModemValues()
{
    // The defaults are built in a full configuration by SetDefaults, so the default number is the
    // one a fresh configuration gets.
    auto defaults = std::make_unique<TNetConfig>();
    SetDefaults(*defaults);
    TModemValues values;
    values.CanCall = false;
    values.CanAnswer = true;
    values.Phone = FieldToUtf8(defaults->Phone, PhoneMaxChars);
    values.Rings = 8;
    return values;
}

TModemValues NormalizedModemValues(TModemValues values)
{
    // The round trip through a 15-byte field cuts the number as storing would, so the page shows
    // what it will keep.
    char field[PhoneMaxChars + 1];
    CopyToField(values.Phone, field);
    values.Phone = FieldToUtf8(field, sizeof field);
    values.Rings = std::clamp(values.Rings, RingsMin, RingsMax);
    return values;
}

void ApplyModemFlags(TNetConfig& cfg, const TModemValues& values)
{
    // Both bits are cleared first, so an unchecked box clears its bit; every other bit of Flags
    // stays.
    cfg.Flags &= ~(TNetConfig::ModemCanCall | TNetConfig::ModemCanAnswer);
    if (values.CanCall)
        cfg.Flags |= TNetConfig::ModemCanCall;
    if (values.CanAnswer)
        cfg.Flags |= TNetConfig::ModemCanAnswer;
}

void ApplyModemValues(TNetConfig& cfg, const TModemValues& values)
{
    CopyToField(values.Phone, cfg.Phone);
    cfg.Rings = uint8_t(std::clamp(values.Rings, RingsMin, RingsMax));
}

}  // namespace kiv
