// The simulator's options that keep tests quick, for gtest and QtTest alike.
#ifndef KIV_TEST_SIM_OPTIONS_H
#define KIV_TEST_SIM_OPTIONS_H

#include <string>

#include "SimController.h"

namespace kivtest {

// No boot phases, short learn and restart, six boards of different kinds.
inline kivsim::TSimOptions FastOptions(const std::string& dir)
{
    kivsim::TSimOptions o;
    o.StateDir = dir;
    o.BuiltInBoards = true;
    o.BootSeconds = 0;
    o.LearnSeconds = 0.3;
    o.RestartSeconds = 0.6;
    o.Network.Count = 6;
    o.Network.Types = {1, 2, 4, 6, 8};  // lines, inputs, relays, weather, mixed
    return o;
}

}  // namespace kivtest

#endif
