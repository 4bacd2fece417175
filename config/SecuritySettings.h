// The program's built-in secrets as settings: the maintenance user and the
// constants from which the PC configuration's cipher key is built. They are
// read from KivNetSecurity.ini (found like the other program files, then
// beside the program); whatever the file does not give keeps its default.
// The maintenance password is kept only as a salted hash (crypt(3) format,
// e.g. "$6$salt$..." from `openssl passwd -6`).
#ifndef KIV_SECURITYSETTINGS_H
#define KIV_SECURITYSETTINGS_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr const char* SecuritySettingsName = "KivNetSecurity.ini";

// The six constants of the PC configuration's cipher key.
struct TPcCipherConstants {
    uint8_t Fill = 0;                     // every byte not set below
    std::array<uint8_t, 4> Tag{};         // bytes 0 to 3, four uppercase letters
    std::array<uint8_t, 3> Mark{};        // bytes 40 to 42 (byte 43 zero)
    std::string Name3;                    // three uppercase letters, bytes 30 to 39
    std::string Name9;                    // nine lowercase letters, bytes 44 to 53
    std::array<uint8_t, 10> Salt{};       // ten non-zero bytes, bytes 20 to 29
};
TPcCipherConstants DefaultCipherConstants();

struct TSecuritySettings {
    std::string MaintenanceUser;          // default "MUQ"
    std::string MaintenancePasswordHash;  // default: a salted hash of the built-in password
    TPcCipherConstants Cipher;            // default DefaultCipherConstants()
};
TSecuritySettings DefaultSecuritySettings();

// Settings from an INI text; keys missing or malformed keep their defaults.
//   [Maintenance]  User=  PasswordHash=
//   [PcConfig]     KeyFill=A5  KeyTag=KIVN  KeyMark=4B137E  KeyName3=CFG
//                  KeyName9=controlla  KeySalt=<20 hex digits>
TSecuritySettings ParseSecuritySettings(std::string_view iniText);
// From the file where the program keeps it (see above); defaults when none.
TSecuritySettings LoadSecuritySettings();
TSecuritySettings LoadSecuritySettings(const std::string& path);
std::string SecuritySettingsFileName();

// A fresh salted hash of password ("$6$..."); "" if the system cannot make one.
std::string MakePasswordHash(std::string_view password);
// True when password matches hash (compared in constant time).
bool VerifyPasswordHash(std::string_view hash, std::string_view password);
// The logon's maintenance check: exact name and matching password.
bool VerifyMaintenanceLogon(const TSecuritySettings& settings, std::string_view user, std::string_view password);

}  // namespace kiv

#endif
