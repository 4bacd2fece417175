// Finding and loading the board catalogue at start-up.
#ifndef KIV_BOARDCATALOGUE_H
#define KIV_BOARDCATALOGUE_H

#include <string>
#include <vector>

#include "TBoardsInfoFile.h"

namespace kiv {

// KivBoards.brd in the program's folder, the current folder, the installed
// data folder (InstalledDataFolder()), then each PATH folder; when none has
// it, the program's path with the extension ".brd".
std::string FindBoardCatalogue();
std::string FindBoardCatalogue(const std::vector<std::string>& folders, const std::string& fallback);

struct TProgramState;

// Loads the catalogue into boards and sets the state's BoardCatalogueFailed
// from the outcome and its BoardCataloguePath; true when it loaded.
bool LoadBoardCatalogue(TBoardsInfoFile& boards, TProgramState& state, const std::string& path = FindBoardCatalogue());

// Board types whose service program can be set: codes from 0 while the
// catalogue holds them, with a service program, and with a row in the
// service table (codes 0 to 39).
std::vector<int> ServiceProgramTypes(const TBoardsInfoFile& boards);

}  // namespace kiv

#endif
