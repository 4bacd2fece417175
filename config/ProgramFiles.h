// Where the program's own files live. A file "beside the program" stays
// beside it when the program's folder is writable (a portable install);
// otherwise it lives under the same name in the user's configuration folder,
// $XDG_CONFIG_HOME/KivNetController or ~/.config/KivNetController.
// Saving goes through a temporary file in the same folder and a rename, so
// a failed save never leaves a half-written file behind.
#ifndef KIV_PROGRAMFILES_H
#define KIV_PROGRAMFILES_H

#include <string>
#include <string_view>
#include <sys/types.h>

namespace kiv {

inline constexpr const char* ConfigSubfolder = "KivNetController";

// Full path of the running program (from /proc/self/exe); "" when unknown.
std::string ProgramPath();
// Folder of the running program, without a trailing "/"; "." when unknown.
std::string ProgramFolder();
// Program file name without folder and without extension ("KivNetController").
std::string ProgramBaseName();
// $XDG_CONFIG_HOME/KivNetController, or $HOME/.config/KivNetController.
std::string UserConfigFolder();

// The product's shared data of an installed tree (board catalogue, the link
// settings' defaults): <program folder>/../share/kivnet-controller, as the
// build configured it; "" when that folder does not exist, i.e. the program
// does not run from an installed tree (a build folder, a portable copy).
std::string InstalledDataFolder();
std::string InstalledDataFolder(const std::string& programFolder);
// The message catalogues of an installed tree, <program folder>/../share/locale,
// where they are named kivnet-controller.mo; "" outside an installed tree.
std::string InstalledLocaleFolder();
// Name of the product's data folder and of its installed message catalogues.
inline constexpr const char* InstalledDataName = "kivnet-controller";

// A data file of the product (e.g. KivBoards.brd): beside the program when
// it is there, else in the installed data folder when it is there, else the
// path beside the program (which then fails to open).
std::string ProductDataFile(std::string_view name);

// Where the file called name (no folder) lives: programFolder/name when that
// folder is writable and not part of an installed tree, otherwise
// userFolder/name (the folder is created, owner-only, when it is missing).
// An installed program never writes beside itself, also not when run by
// root. The two-argument form is for tests.
std::string ResolveProgramFile(std::string_view name);
std::string ResolveProgramFile(std::string_view name, const std::string& programFolder, const std::string& userFolder);

// The program's path with its extension replaced by extension (".cfg"),
// then resolved as above.
std::string ProgramFileWithExtension(std::string_view extension);

// Replaces path with bytes: writes a temporary file beside it, flushes it to
// disk and renames it over path. A new file gets mode (before the umask for
// 0644-like modes; exactly 0600 for owner-only files); an existing file keeps
// its mode unless ownerOnly, which always makes it 0600. False on any
// failure, with path left as it was.
bool ReplaceFile(const std::string& path, std::string_view bytes, bool ownerOnly);

enum class TFileRead { Read, Missing, Failed };
// Reads a whole file. Missing: it does not exist; Failed: it exists but
// could not be read (no permission, a folder, an I/O error).
TFileRead ReadWholeFile(const std::string& path, std::string& bytes);

}  // namespace kiv

#endif
