// Program-wide state fixed at start-up and by the logon check. Read and
// written on the user-interface thread only.
#ifndef KIV_PROGRAMSTATE_H
#define KIV_PROGRAMSTATE_H

#include <cstdint>
#include <string>

#include "CmdLineOptions.h"

namespace kiv {

// Security levels: 0 no valid user, 1..3 a user of the PC configuration,
// 99 the maintenance user.
constexpr int32_t MaintenanceLevel = 99;

extern TCmdLineOptions CmdLineOptions;
extern std::string LogonUser;
extern std::string LogonPassword;
extern int32_t SecurityLevel;
// Cleared once the board catalogue has loaded.
extern bool BoardCatalogueFailed;
// The board catalogue that start-up tried to load (for diagnostics).
extern std::string BoardCataloguePath;

// Back to the values before start-up (tests run several start-ups in one process).
void ResetProgramState();

}  // namespace kiv

#endif
