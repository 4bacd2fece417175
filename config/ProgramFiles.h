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

// Where the file called name (no folder) lives: programFolder/name when that
// folder is writable, otherwise userFolder/name (the folder is created,
// owner-only, when it is missing). The two-argument form is for tests.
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
