/*
 * Locates the board catalogue file by searching a list of folders, loads it and records the
 * outcome in the program state. It also lists the board types that have a service program.
 * FindBoardCatalogue() builds the folder list and LoadBoardCatalogue uses its result as the
 * default path.
 */
#include "BoardCatalogue.h"

#include <cstdlib>
#include <sys/stat.h>

#include "ProgramFiles.h"
#include "ProgramContext.h"
#include "TPcConfig.h"

namespace kiv {

namespace {

bool IsFile(const std::string& path)
{
    // Only a regular file counts, so a directory with the catalogue's name is passed over.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FindBoardCatalogue(const std::vector<std::string>& folders, const std::string& fallback)
{
    for (const std::string& folder : folders) {
        // An empty folder means the current one, so "" is checked as "./" plus the file name.
        const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + BoardFileName;
        if (IsFile(path))
            return path;
    }
    return fallback;
}

std::string FindBoardCatalogue()
{
    // Where Windows looks in its system folders, an installed program looks
    // in its own data folder (/usr/share/kivnet-controller).
    std::vector<std::string> folders{ProgramFolder(), "."};
    if (std::string data = InstalledDataFolder(); !data.empty())
        folders.push_back(std::move(data));
    if (const char* path = std::getenv("PATH")) {
        std::string all(path);
        size_t start = 0;
        // Using <= keeps empty entries: PATH "/usr/bin::/bin:" yields "/usr/bin", "", "/bin" and
        // "", and each empty entry is searched as ".".
        while (start <= all.size()) {
            const size_t end = all.find(':', start);
            folders.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    // The fallback is returned without checking that it exists, so loading it may still fail.
    return FindBoardCatalogue(folders, ProgramFolder() + "/" + ProgramBaseName() + ".brd");
}

bool LoadBoardCatalogue(TBoardsInfoFile& boards, TProgramState& state, const std::string& path)
{
    const bool ok = boards.LoadFromFile(path);
    state.BoardCatalogueFailed = !ok;
    // The path is kept even on failure, so the state can name the file that did not load.
    state.BoardCataloguePath = path;
    return ok;
}

std::vector<int> ServiceProgramTypes(const TBoardsInfoFile& boards)
{
    std::vector<int> codes;
    // The scan stops at the first code the catalogue lacks, so types after a gap are never listed.
    // Codes at or above ServiceCount are skipped even when they have a program.
    for (int code = 0; boards.Contains(code); ++code)
        if (boards.HasServiceProgram(code) && code < ServiceCount)
            codes.push_back(code);
    return codes;
}

}  // namespace kiv
