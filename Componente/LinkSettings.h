// Settings of the link library, kept in KivCoInt13.ini: beside the library
// (a build folder, a portable copy), else the user's copy in
// $XDG_CONFIG_HOME/KivNetController (~/.config/... when unset), else the
// defaults of an installed tree, <prefix>/share/kivnet-controller.
#ifndef KIV_LINKSETTINGS_H
#define KIV_LINKSETTINGS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

using TCriptKey = std::array<uint8_t, 56>;

// The folder of the module (library or program) that holds this code.
std::string ModuleFolder();
// Value of key in [section] of an INI text; none when absent.
std::optional<std::string> IniValue(const std::string& text, const std::string& section, const std::string& key);
// 56 bytes from 112 hexadecimal digits.
std::optional<TCriptKey> ParseCriptKey(const std::string& hex);
// CriptKey of [Link] in the text of a settings file; none when missing or malformed.
std::optional<TCriptKey> CriptKeyFromIni(const std::string& text);
// $XDG_CONFIG_HOME/KivNetController, or $HOME/.config/KivNetController; ""
// when neither variable helps.
std::string UserSettingsFolder();
// The folders that may hold KivCoInt13.ini, in the order they are tried: the
// module's folder, the user's folder, then the installed data folder as seen
// from a library folder (<prefix>/lib/<multiarch>) and from a program folder
// (<prefix>/bin), since this code runs in either.
std::vector<std::string> LinkSettingsFolders();
// The cipher key of the enciphered kinds from the settings file in folder;
// with an empty folder, from the first of LinkSettingsFolders() that has the
// file. None when the file or the value is missing.
std::optional<TCriptKey> LoadCriptKey(const std::string& folder = {});

}  // namespace kiv

#endif
