#include "ProgramFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kiv {

std::string ProgramPath()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

std::string ProgramFolder()
{
    const std::string path = ProgramPath();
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
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name.empty() ? std::string(ConfigSubfolder) : name;
}

std::string UserConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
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
    if (!folder.empty() && folder.back() == '/')
        return folder + std::string(name);
    return folder + "/" + std::string(name);
}

std::string ResolveProgramFile(std::string_view name, const std::string& programFolder, const std::string& userFolder)
{
    if (access(programFolder.c_str(), W_OK | X_OK) == 0)
        return Join(programFolder, name);
    // Creates the user folder and its parent (~/.config) when missing.
    if (const auto slash = userFolder.rfind('/'); slash != std::string::npos && slash > 0)
        mkdir(userFolder.substr(0, slash).c_str(), 0700);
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
    if (ReadWholeFile("/proc/self/status", status) == TFileRead::Read) {
        if (const auto at = status.find("\nUmask:"); at != std::string::npos)
            return static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8) & 0777);
    }
    return 022;
}

static bool WriteAll(int fd, std::string_view bytes)
{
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
    if (char real[PATH_MAX]; realpath(path.c_str(), real))
        target = real;
    mode_t mode;
    struct stat old {};
    if (ownerOnly) {
        mode = 0600;
    } else if (stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode = 0666 & ~CurrentUmask();
    }
    std::string temp = target + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), target.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}

TFileRead ReadWholeFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    // Non-blocking, so a pipe or device in the file's place cannot hang the read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? TFileRead::Missing : TFileRead::Failed;
    struct stat st {};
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
            bytes.clear();
            return TFileRead::Failed;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return TFileRead::Read;
}

}  // namespace kiv
