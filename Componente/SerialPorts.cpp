/*
 * Maps port numbers COMn to serial device files and lists the serial devices present. ParsePortMap
 * reads mapping lines, and LoadPortMap merges several files so that an earlier file's entry wins.
 * SerialPortPath returns a mapped path or falls back to /dev/ttyS(n-1). ListSerialPorts first
 * takes the mapped devices that exist, then scans the device folder for ttyS, ttyUSB and ttyACM
 * names. It skips any device already listed under another name and any ttyS without a UART, then
 * orders numbered ports before unnumbered ones.
 */
#include "SerialPorts.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "LinkSettings.h"

namespace kiv {

namespace {

std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// n of "COMn" (any case), or 0.
int PortNumber(const std::string& name)
{
    // Needs "COM" in any letter case and at least one more character; "com12" gives 12.
    if (name.size() < 4 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm')
        return 0;
    long n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        // Any non-digit, or a value about to overflow, gives 0, as does "COM0". "COM05" gives 5.
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > INT_MAX / 10)
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n >= 1 && n <= INT_MAX ? static_cast<int>(n) : 0;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a dangling link counts as missing.
    return stat(path.c_str(), &st) == 0;
}

// The same device file under two names (a by-id link and its target) counts once.
std::string Canonical(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    // A path that cannot be resolved, such as a missing one, is kept as given.
    if (!real)
        return path;
    std::string out = real;
    free(real);
    return out;
}

std::string ReadFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    // Only the first line is read, trimmed; a missing file gives "".
    std::getline(in, line);
    return Trim(line);
}

// A ttyS device file exists for every possible 8250 port; only those with a
// UART behind them are ports.
bool HasUart(const std::string& name, const std::string& path, const TPortRoots& roots)
{
    const std::string type = ReadFirstLine(roots.SysTty + "/" + name + "/type");
    // The sysfs type is checked first, and "0" there means no UART.
    if (!type.empty())
        return type != "0";
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;  // cannot tell; the port window's own open test decides
    serial_struct info{};
    // Only a successful TIOCGSERIAL that reports PORT_UNKNOWN rules the port out; a failing ioctl
    // keeps it.
    const bool unknown = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
    close(fd);
    return !unknown;
}

// Trailing number of a device name such as ttyUSB12, for ordering.
long NameNumber(const std::string& name, size_t prefix)
{
    // At least one character must follow the prefix, and it must be all digits, otherwise -1. For
    // example, ttyUSB12 with prefix 6 gives 12.
    if (name.size() <= prefix)
        return -1;
    long n = 0;
    for (size_t i = prefix; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > INT_MAX / 10)
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

}  // namespace

TPortMap ParsePortMap(const std::string& text)
{
    TPortMap map;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const auto eq = line.find('=');
        // Lines without "=" are dropped.
        if (eq == std::string::npos)
            continue;
        const int n = PortNumber(Trim(line.substr(0, eq)));
        const std::string path = Trim(line.substr(eq + 1));
        // The key must be COMn with n at least 1 and the path must not be empty; otherwise the
        // line is skipped silently.
        if (n > 0 && !path.empty())
            map[n] = path;  // a later line of the same file wins
    }
    return map;
}

std::vector<std::string> PortMapFiles()
{
    std::vector<std::string> files;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // The same rule as UserSettingsFolder: an absolute XDG_CONFIG_HOME, else HOME, giving at most
    // one user file.
    if (xdg && *xdg == '/')
        files.push_back(std::string(xdg) + "/KivNetController/ports.conf");
    else if (home && *home)
        files.push_back(std::string(home) + "/.config/KivNetController/ports.conf");
    files.push_back(ModuleFolder() + "/ports.conf");
    return files;
}

TPortMap LoadPortMap(const std::vector<std::string>& files)
{
    TPortMap merged;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        // A file that cannot be opened is skipped.
        if (!in)
            continue;
        std::stringstream text;
        text << in.rdbuf();
        for (auto& [n, path] : ParsePortMap(text.str()))
            merged.emplace(n, path);  // keeps an earlier file's entry
    }
    return merged;
}

std::string SerialPortPath(int comPort, const TPortMap& map)
{
    if (auto it = map.find(comPort); it != map.end())
        return it->second;
    // COM1 gives /dev/ttyS0. The subtraction is done in long.
    return "/dev/ttyS" + std::to_string(static_cast<long>(comPort) - 1);
}

std::string DeniedSerialDevice(const std::string& path)
{
    // An empty path or a missing device gives "".
    if (path.empty() || access(path.c_str(), F_OK) != 0)
        return {};
    // The path is returned only when the read-write check fails with EACCES; other failures, such
    // as a read-only file system, give "".
    return access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES ? path : std::string();
}

std::vector<TSerialPortInfo> ListSerialPorts(const TPortMap& map, const TPortRoots& roots)
{
    std::vector<TSerialPortInfo> ports;
    std::set<std::string> listed;  // canonical paths

    for (const auto& [n, path] : map) {
        // A mapped device whose file is missing is left out. The canonical path is recorded so the
        // scan below skips the same device.
        if (!Exists(path))
            continue;
        ports.push_back({n, "COM" + std::to_string(n), path});
        listed.insert(Canonical(path));
    }

    struct Found {
        std::string Name;
        size_t Prefix;
    };
    std::vector<Found> found;
    if (DIR* dir = opendir(roots.Dev.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            // The first prefix that matches is taken, and the prefix length stored with the name
            // tells the families apart: 4 is ttyS, 6 is ttyUSB or ttyACM.
            for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
                const size_t len = std::char_traits<char>::length(prefix);
                if (name.compare(0, len, prefix) == 0 && NameNumber(name, len) >= 0) {
                    found.push_back({name, len});
                    break;
                }
            }
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        // Names from different families sort as text. Within one family they sort by number, so
        // ttyUSB2 comes before ttyUSB10.
        if (a.Prefix != b.Prefix || a.Name.compare(0, a.Prefix, b.Name, 0, b.Prefix) != 0)
            return a.Name < b.Name;
        return NameNumber(a.Name, a.Prefix) < NameNumber(b.Name, b.Prefix);
    });

    for (const auto& f : found) {
        const std::string path = roots.Dev + "/" + f.Name;
        // Skips a device already listed, whether it was mapped or reached through another name.
        if (listed.count(Canonical(path)))
            continue;
        const bool isS = f.Prefix == 4;
        if (isS && !HasUart(f.Name, path, roots))
            continue;
        int n = 0;
        if (isS) {
            const long k = NameNumber(f.Name, f.Prefix) + 1;
            // A ttyS gets number k+1 only if no mapping line claims that number for another
            // device. For example, ttyS0 is COM1 unless COM1 is mapped elsewhere, in which case it
            // is listed with 0.
            if (k <= INT_MAX && !map.count(static_cast<int>(k)))
                n = static_cast<int>(k);  // reached by the default mapping
        }
        ports.push_back({n, n ? "COM" + std::to_string(n) : std::string(), path});
        listed.insert(Canonical(path));
    }

    // Numbered ports come first in ascending order. The stable sort keeps the unnumbered devices
    // in scan order.
    std::stable_sort(ports.begin(), ports.end(), [](const TSerialPortInfo& a, const TSerialPortInfo& b) {
        if ((a.ComPort == 0) != (b.ComPort == 0))
            return a.ComPort != 0;  // numbered ports first
        return a.ComPort < b.ComPort;
    });
    return ports;
}

}  // namespace kiv
