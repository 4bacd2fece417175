// Settings of the link library, kept in KivCoInt13.ini beside the library.
#ifndef KIV_LINKSETTINGS_H
#define KIV_LINKSETTINGS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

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
// The cipher key of the enciphered kinds from the settings file in folder
// (ModuleFolder() when empty); none when the file or the value is missing.
std::optional<TCriptKey> LoadCriptKey(const std::string& folder = {});

}  // namespace kiv

#endif
