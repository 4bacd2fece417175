/*
 * Defines the program-wide globals and puts them back to their start values.
 */
#include "ProgramState.h"

namespace kiv {

TCmdLineOptions CmdLineOptions;
std::string LogonUser;
std::string LogonPassword;
int32_t SecurityLevel = 0;
bool BoardCatalogueFailed = true;
std::string BoardCataloguePath;

void ResetProgramState()
{
    CmdLineOptions = {};
    LogonUser.clear();
    LogonPassword.clear();
    SecurityLevel = 0;
    // Starts as failed, so a start-up that never loads the catalogue reads as failed.
    BoardCatalogueFailed = true;
    BoardCataloguePath.clear();
}

}  // namespace kiv
