/*
 * Finds where the program and its files live, and reads and replaces those files. All paths start
 * from /proc/self/exe: ProgramFolder and ProgramBaseName derive from ProgramPath,
 * InstalledDataFolder tests for an installed tree beside it, and ResolveProgramFile picks either
 * the program folder or the user's configuration folder for writable files. ReplaceFile saves
 * through a temporary file and a rename in the target's own folder. ReadWholeFile returns a file's
 * bytes with a three-way result that tells a missing file from an unreadable one. No function
 * keeps state between calls; each recomputes its paths.
 */
#include "ProgramFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

// Set by the build from its install directories; these are Debian's.
#ifndef KIV_BINDIR_TO_DATADIR
#define KIV_BINDIR_TO_DATADIR "../share"
#endif
#ifndef KIV_DATA_NAME
#define KIV_DATA_NAME "kivnet-controller"
#endif

namespace kiv {

std::string ProgramPath()
{
    char self[PATH_MAX];
    // readlink does not zero-terminate, so the length n builds the string. One buffer byte is kept
    // spare, and a failure (n = -1) gives "".
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

std::string ProgramFolder()
{
    const std::string path = ProgramPath();
    // /opt/kiv/KivNetController gives /opt/kiv. A program directly in the root gives "/", and a
    // path without a slash (only "" here) gives ".".
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ProgramBaseName()
{
    std::string name = ProgramPath();
    if (const auto slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    // dot > 0 leaves a name that only starts with a dot whole. "KivNetController.bin" becomes
    // "KivNetController", and an empty result falls back to ConfigSubfolder.
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name.empty() ? std::string(ConfigSubfolder) : name;
}

std::string UserConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // Only an absolute XDG_CONFIG_HOME is used; a relative or empty one falls back to
    // $HOME/.config. Without HOME the path becomes ./.config/KivNetController.
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.config";
    }
    return base + "/" + ConfigSubfolder;
}

static std::string Join(const std::string& folder, std::string_view name)
{
    // Avoids a doubled slash when folder is the root "/".
    if (!folder.empty() && folder.back() == '/')
        return folder + std::string(name);
    return folder + "/" + std::string(name);
}

static bool IsFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static bool IsFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// programFolder/relative, without "." and ".." steps (the program's folder
// comes from /proc/self/exe, so it holds no links to resolve).
static std::string Beside(const std::string& programFolder, const std::string& relative)
{
    // With the default relative path, /usr/bin gives /usr/bin/../share/kivnet-controller, which
    // normalises to /usr/share/kivnet-controller. A trailing slash left by normalising is removed
    // unless the path is just "/".
    std::string path = std::filesystem::path(programFolder + "/" + relative).lexically_normal().string();
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string InstalledDataFolder(const std::string& programFolder)
{
    const std::string folder = Beside(programFolder, std::string(KIV_BINDIR_TO_DATADIR) + "/" + KIV_DATA_NAME);
    // The folder's existence is the sign of an installed tree; a build or portable folder has
    // none, so "" comes back.
    return IsFolder(folder) ? folder : std::string();
}

std::string InstalledDataFolder() { return InstalledDataFolder(ProgramFolder()); }

std::string InstalledLocaleFolder()
{
    // The locale folder itself is not checked. It is only offered when the data folder shows an
    // installed tree.
    if (InstalledDataFolder().empty())
        return {};
    return Beside(ProgramFolder(), std::string(KIV_BINDIR_TO_DATADIR) + "/locale");
}

std::string ProductDataFile(std::string_view name)
{
    // A copy beside the program wins over the installed one, so a build or portable folder uses
    // its own data.
    const std::string beside = Join(ProgramFolder(), name);
    if (IsFile(beside))
        return beside;
    if (const std::string installed = InstalledDataFolder(); !installed.empty() && IsFile(Join(installed, name)))
        return Join(installed, name);
    return beside;
}

std::string ResolveProgramFile(std::string_view name, const std::string& programFolder, const std::string& userFolder)
{
    // Both write and search permission on the folder are needed, because saving creates a
    // temporary file there before renaming it. An installed tree is excluded even when it is
    // writable, as it is for root.
    if (InstalledDataFolder(programFolder).empty() && access(programFolder.c_str(), W_OK | X_OK) == 0)
        return Join(programFolder, name);
    // Creates the user folder and its parent (~/.config) when missing.
    if (const auto slash = userFolder.rfind('/'); slash != std::string::npos && slash > 0)
        mkdir(userFolder.substr(0, slash).c_str(), 0700);
    // Errors from both mkdir calls are ignored, so an existing folder is no failure. If a folder
    // above the parent is missing, both calls fail silently and the later save fails instead.
    mkdir(userFolder.c_str(), 0700);
    return Join(userFolder, name);
}

std::string ResolveProgramFile(std::string_view name)
{
    return ResolveProgramFile(name, ProgramFolder(), UserConfigFolder());
}

std::string ProgramFileWithExtension(std::string_view extension)
{
    return ResolveProgramFile(ProgramBaseName() + std::string(extension));
}

// The process's umask, read without changing it (umask() would, for a
// moment, for every thread).
static mode_t CurrentUmask()
{
    std::string status;
    // The status file holds a line such as "Umask:\t0022". strtoul skips the tab and reads octal
    // after the 7 characters of "\nUmask:". Without that line or the file, 022 is assumed.
    if (ReadWholeFile("/proc/self/status", status) == TFileRead::Read) {
        if (const auto at = status.find("\nUmask:"); at != std::string::npos)
            return static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8) & 0777);
    }
    return 022;
}

static bool WriteAll(int fd, std::string_view bytes)
{
    // write may store fewer bytes than asked, or be interrupted by a signal. The loop resumes from
    // what is left and fails only on another error.
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool ReplaceFile(const std::string& path, std::string_view bytes, bool ownerOnly)
{
    // A link is followed, so the file it names is replaced and the link kept.
    std::string target = path;
    // When path does not exist yet, realpath fails and path itself becomes the target.
    if (char real[PATH_MAX]; realpath(path.c_str(), real))
        target = real;
    mode_t mode;
    struct stat old {};
    // ownerOnly gives 0600 even for an existing 0644 file. An existing file otherwise keeps its
    // permission bits, setuid and sticky included. A new file under umask 022 gets 0666 & ~022 =
    // 0644.
    if (ownerOnly) {
        mode = 0600;
    } else if (stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode = 0666 & ~CurrentUmask();
    }
    std::string temp = target + ".XXXXXX";
    // The temporary name sits beside the target so that rename stays within one file system.
    // mkstemp replaces XXXXXX and opens the file with mode 0600, hence the fchmod.
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    // fsync puts the data on disk before the name switches. close is checked too, since it can
    // report a delayed write error, and it runs even when an earlier step failed.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), target.c_str()) == 0)
        return true;
    // Any failure removes the temporary file, so the target is left as it was.
    unlink(temp.c_str());
    return false;
}

TFileRead ReadWholeFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    // Non-blocking, so a pipe or device in the file's place cannot hang the read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Only ENOENT counts as Missing; a refused permission or any other open error is Failed.
    if (fd < 0)
        return errno == ENOENT ? TFileRead::Missing : TFileRead::Failed;
    struct stat st {};
    // A folder opens fine with O_RDONLY, so this check turns a folder, and any device or pipe,
    // into Failed.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return TFileRead::Failed;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            // A read error discards what was read so far, so the caller never gets part of a file.
            bytes.clear();
            return TFileRead::Failed;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return TFileRead::Read;
}

}  // namespace kiv
