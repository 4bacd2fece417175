/*
 * Finds the settings file KivCoInt13.ini and reads the cipher key from it. LoadCriptKey opens the
 * file in a given folder, or in the first of LinkSettingsFolders where it opens, and reads the
 * whole file. CriptKeyFromIni takes the CriptKey value of the [Link] section through IniValue, and
 * ParseCriptKey turns its hexadecimal digits into bytes. The folder list starts from ModuleFolder,
 * the folder of the loaded file that holds this code, found through dladdr.
 */
#include "LinkSettings.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Set by the build from its install directories; these are Debian's.
#ifndef KIV_BINDIR_TO_DATADIR
#define KIV_BINDIR_TO_DATADIR "../share"
#endif
#ifndef KIV_LIBDIR_TO_DATADIR
#define KIV_LIBDIR_TO_DATADIR "../../share"
#endif
#ifndef KIV_DATA_NAME
#define KIV_DATA_NAME "kivnet-controller"
#endif

namespace kiv {

std::string ModuleFolder()
{
    Dl_info info{};
    // dladdr on a function of this module gives the path of the file it was loaded from. When that
    // fails, or the path has no slash, "." is returned.
    if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || !info.dli_fname)
        return ".";
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    // Everything before the last slash, so "/usr/lib/x.so" gives "/usr/lib".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

static std::string Trim(const std::string& s)
{
    // A line of only whitespace gives an empty string.
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::optional<std::string> IniValue(const std::string& text, const std::string& section, const std::string& key)
{
    std::istringstream in(text);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        // Trimming first means indentation and the CR of CRLF files do not matter.
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // A section header must match exactly after trimming, case included, so "[ Link ]"
            // does not match. Any other header ends the wanted section.
            inSection = line == "[" + section + "]";
            continue;
        }
        const auto eq = line.find('=');
        // The key is compared case-sensitively after trimming, and the first matching line wins.
        // Lines without "=" are skipped. The trimmed value may be empty.
        if (inSection && eq != std::string::npos && Trim(line.substr(0, eq)) == key)
            return Trim(line.substr(eq + 1));
    }
    return std::nullopt;
}

std::optional<TCriptKey> ParseCriptKey(const std::string& hex)
{
    // Exactly twice the key size in digits, 112. Any other length, or any non-hex character below,
    // gives none.
    if (hex.size() != 2 * TCriptKey{}.size())
        return std::nullopt;
    TCriptKey key{};
    for (size_t i = 0; i < key.size(); ++i) {
        int v = 0;
        // Each pair is read high nibble first, so "A5" gives 0xA5. Both letter cases are accepted.
        for (char c : hex.substr(2 * i, 2)) {
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else
                return std::nullopt;
        }
        key[i] = static_cast<uint8_t>(v);
    }
    return key;
}

std::optional<TCriptKey> CriptKeyFromIni(const std::string& text)
{
    auto hex = IniValue(text, "Link", "CriptKey");
    return hex ? ParseCriptKey(*hex) : std::nullopt;
}

std::string UserSettingsFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // XDG_CONFIG_HOME is used only when it is an absolute path; otherwise HOME is tried. An empty
    // result means neither helps.
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/KivNetController";
    if (home && *home)
        return std::string(home) + "/.config/KivNetController";
    return {};
}

std::vector<std::string> LinkSettingsFolders()
{
    const std::string module = ModuleFolder();
    std::vector<std::string> folders{module};
    if (std::string user = UserSettingsFolder(); !user.empty())
        folders.push_back(std::move(user));
    // The library-relative path comes before the program-relative one, and each is normalised. For
    // example, a module in /usr/lib/x86_64-linux-gnu with "../../share" gives
    // /usr/share/kivnet-controller.
    for (const char* up : {KIV_LIBDIR_TO_DATADIR, KIV_BINDIR_TO_DATADIR})
        folders.push_back(std::filesystem::path(module + "/" + up + "/" KIV_DATA_NAME).lexically_normal().string());
    return folders;
}

std::optional<TCriptKey> LoadCriptKey(const std::string& folder)
{
    std::ifstream file;
    // When a folder is given, only that folder is tried.
    if (!folder.empty()) {
        file.open(folder + "/KivCoInt13.ini", std::ios::binary);
    } else {
        for (const std::string& f : LinkSettingsFolders()) {
            file.open(f + "/KivCoInt13.ini", std::ios::binary);
            if (file)
                break;
            // Clears the failure state of the open that failed before the next folder is tried.
            file.clear();
        }
    }
    if (!file.is_open())
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    // If the file is found but its value is missing or malformed, the result is none, and later
    // folders are not tried.
    return CriptKeyFromIni(text.str());
}

}  // namespace kiv
