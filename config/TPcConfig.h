// What the program keeps about the PC it runs on: the three local users, the
// serial port, the service program of each board type and the recent
// connection targets. One enciphered INI text file beside the program.
#ifndef KIV_TPCCONFIG_H
#define KIV_TPCCONFIG_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SecuritySettings.h"
#include "TBlowfish.h"

namespace kiv {

constexpr int ServiceCount = 40;            // board type codes 0 to 39
constexpr int UserCount = 3;
constexpr int TelephoneHistoryCount = 5;
constexpr int IpHistoryCount = 10;
constexpr int MaintenanceSecurityLevel = 99;
inline constexpr const char* PcConfigTrailer = "---END FILE--";

struct SServiceEntry {
    std::string ProgramPath;  // empty: no service program for the type
    std::string UserName;
    std::string Password;
    bool operator==(const SServiceEntry&) const = default;
};

using TCipherKey = std::array<uint8_t, 56>;
TCipherKey MakeCipherKey(const TPcCipherConstants& constants);

// How the last LoadConfig went.
enum class TPcConfigLoad {
    Missing,     // no file (or an empty one): defaults, saving creates it
    Read,        // settings taken from the file
    Unreadable,  // the file exists but could not be read or deciphered:
                 // defaults in memory, and SaveConfig leaves the file alone
};

class TPcConfig {
public:
    // Keyed with the constants of the security settings; loads ConfigFileName().
    TPcConfig();
    // For tests and tools: another file and other key constants.
    TPcConfig(std::string fileName, const TPcCipherConstants& constants);

    TBlowfish Cipher;
    int32_t CommPort = 1;
    std::array<SServiceEntry, ServiceCount> Services;
    std::array<std::string, UserCount> UserNames;
    std::array<std::string, UserCount> UserPasswords;
    std::array<std::string, TelephoneHistoryCount> TelephoneHistory;
    std::array<std::string, IpHistoryCount> IpHistory;

    // Every field from the file or from its default; never fails.
    void LoadConfig();
    // Writes the file (owner-only, through a temporary file and a rename).
    // False when it could not, or when the file was unreadable at load and
    // is kept as it is. Callers may ignore the result.
    bool SaveConfig();
    const std::string& ConfigFileName() const { return FileName; }
    TPcConfigLoad LoadResult() const { return LoadState; }

    // Security level 1 to 3 of the first user whose name and password both
    // match exactly; 0 when none does.
    int UserLevel(std::string_view user, std::string_view password) const;
    // The service entry of a board type; nullptr for a code outside 0 to 39.
    const SServiceEntry* Service(int boardType) const;
    SServiceEntry* Service(int boardType);

    // The file's INI text: CR LF lines, every key, the trailer.
    std::string PlainText() const;
    // Every field from an INI text (defaults for what it lacks). False when
    // the text holds no section at all.
    bool SetFromText(std::string_view text);
    // The file bytes of the current fields: as long as PlainText().
    std::vector<uint8_t> EncodeFile() const;
    // The text of file bytes: whole blocks deciphered, the rest as stored.
    std::string DecodeFile(std::span<const uint8_t> bytes) const;

    bool operator==(const TPcConfig& other) const;

private:
    std::string FileName;
    TPcConfigLoad LoadState = TPcConfigLoad::Missing;
    void SetDefaults();
};

// The PC configuration file of this program: its name with ".cfg".
std::string DefaultConfigFileName();

// The logon's check: the PC configuration's users first, then the
// maintenance user, who wins over them (99). 0 when nobody matches.
int LogonSecurityLevel(const TPcConfig& config, const TSecuritySettings& security,
                       std::string_view user, std::string_view password);

// Puts text first in a most-recent-first list of count texts without
// duplicates (exact comparison). An empty text changes nothing.
void AddToHistory(const std::string& text, std::string* list, int count);
template <size_t N>
void AddToHistory(const std::string& text, std::array<std::string, N>& list)
{
    AddToHistory(text, list.data(), static_cast<int>(N));
}

}  // namespace kiv

#endif
