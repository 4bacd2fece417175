// Helpers shared by the data-model tests.
#ifndef KIV_ENGINE_TEST_UTIL_H
#define KIV_ENGINE_TEST_UTIL_H

#include "NetData.h"

namespace kivtest {

// A serial number from its three parts, most significant first.
inline kiv::TSerialNumber Sn(uint8_t high, uint16_t mid, uint32_t low) { return kiv::TSerialNumber{low, mid, high}; }

}  // namespace kivtest

#endif
