/*
 * Gives the event log unit names and device serial numbers from a controller engine, keeping a
 * copy of the engine's configuration.
 */
#include "TControllerUnitNames.h"

#include "TKivNetController.h"

namespace kiv {

std::string TControllerUnitNames::UnitDisplayName(const TSerialNumber& serial)
{
    return Engine.UnitDisplayName(serial);
}

TSerialNumber TControllerUnitNames::DeviceSerial(int index)
{
    const uint64_t generation = Engine.ConfigGeneration();
    // The copy is taken on the first call and again whenever the engine's configuration generation
    // has moved on.
    if (!Config || generation != Generation) {
        Config = std::make_unique<TNetConfig>(Engine.GetConfig());
        Generation = generation;
    }
    return Config->Devices[index].SerialNumber;
}

}  // namespace kiv
