// The names the event log's rows take from a controller engine.
#ifndef KIV_TCONTROLLERUNITNAMES_H
#define KIV_TCONTROLLERUNITNAMES_H

#include <cstdint>
#include <memory>

#include "EventLogRows.h"

namespace kiv {

class TKivNetController;

class TControllerUnitNames : public TLogUnitNames {
public:
    explicit TControllerUnitNames(TKivNetController& engine) : Engine(engine) {}
    std::string UnitDisplayName(const TSerialNumber& serial) override;
    TSerialNumber DeviceSerial(int index) override;

private:
    TKivNetController& Engine;
    // The engine's configuration as last learned; taken again when the
    // engine has learned it anew.
    std::unique_ptr<TNetConfig> Config;
    uint64_t Generation = 0;
};

}  // namespace kiv

#endif
