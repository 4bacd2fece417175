/*
 * Holds the maintenance logon and the cipher constants as settings with built-in defaults,
 * overlays values from an INI text through TIniEditor, and makes or checks crypt(3) password
 * hashes. Loading reads the resolved program file first and the copy beside the program second,
 * and parses the first that reads; when neither reads, the defaults stand. Parsing always starts
 * from the defaults and replaces only keys that are present and well formed, so a bad key never
 * clears a value. Hashes are made with a random SHA-512 salt and checked by recomputing crypt_r
 * over the stored setting.
 */
#include "SecuritySettings.h"

#include <crypt.h>
#include <sys/random.h>

#include <cstring>
#include <optional>

#include "ProgramFiles.h"
#include "TIniEditor.h"

namespace kiv {

TPcCipherConstants DefaultCipherConstants()
{
    // Built-in values, kept for any PcConfig key the settings file lacks or gives malformed.
    TPcCipherConstants c;
    c.Fill = 0xA5;
    c.Tag = {'K', 'I', 'V', 'P'};
    c.Mark = {0x4B, 0x13, 0x7E};
    c.Name3 = "CFG";
    c.Name9 = "controlla";
    c.Salt = {0xF5, 0xDA, 0x0E, 0xE2, 0x31, 0x14, 0x6E, 0xD5, 0xEB, 0xF3};
    return c;
}

TSecuritySettings DefaultSecuritySettings()
{
    TSecuritySettings s;
    s.MaintenanceUser = "MUQ";
    s.MaintenancePasswordHash =
        "$6$kQ7vN2xRb9LmT4ud$aZ694WknfzdEw2kTMaOSEMSULiGb/utQ9nSpnbWF0QweirA47rjPaT5f9RgGknDpvpV.w357U3k7pZqObmO1j.";
    s.Cipher = DefaultCipherConstants();
    return s;
}

namespace {

template <size_t N>
bool ParseHexBytes(std::string_view hex, std::array<uint8_t, N>& out)
{
    // Exactly two hex digits per byte are required, in either case. On any other length or
    // character, out keeps its old value, because bytes is copied over only at the end.
    if (hex.size() != 2 * N)
        return false;
    std::array<uint8_t, N> bytes{};
    for (size_t i = 0; i < 2 * N; ++i) {
        const char c = hex[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else
            return false;
        // Each digit shifts the previous nibble up. "0aFF" gives 0x00 then 0x0A for byte 0, and
        // 0x0F then 0xFF for byte 1.
        bytes[i / 2] = static_cast<uint8_t>(bytes[i / 2] << 4 | v);
    }
    out = bytes;
    return true;
}

}  // namespace

TSecuritySettings ParseSecuritySettings(std::string_view iniText)
{
    TSecuritySettings s = DefaultSecuritySettings();
    const TIniEditor ini(iniText);
    // An empty User or PasswordHash keeps the default, so a file cannot blank the maintenance
    // logon.
    if (auto v = ini.Value("Maintenance", "User"); v && !v->empty())
        s.MaintenanceUser = *v;
    if (auto v = ini.Value("Maintenance", "PasswordHash"); v && !v->empty())
        s.MaintenancePasswordHash = *v;
    if (auto v = ini.Value("PcConfig", "KeyFill")) {
        std::array<uint8_t, 1> fill{};
        if (ParseHexBytes(*v, fill))
            s.Cipher.Fill = fill[0];
    }
    // KeyTag is four raw bytes, taken only when the value is exactly four bytes long. KeyFill,
    // KeyMark and KeySalt are hex, with two digits per byte.
    if (auto v = ini.Value("PcConfig", "KeyTag"); v && v->size() == 4)
        std::memcpy(s.Cipher.Tag.data(), v->data(), 4);
    if (auto v = ini.Value("PcConfig", "KeyMark"))
        ParseHexBytes(*v, s.Cipher.Mark);
    // Name3 and Name9 are taken at any non-empty length; their lengths are not checked here.
    if (auto v = ini.Value("PcConfig", "KeyName3"); v && !v->empty())
        s.Cipher.Name3 = *v;
    if (auto v = ini.Value("PcConfig", "KeyName9"); v && !v->empty())
        s.Cipher.Name9 = *v;
    if (auto v = ini.Value("PcConfig", "KeySalt"))
        ParseHexBytes(*v, s.Cipher.Salt);
    return s;
}

std::string SecuritySettingsFileName()
{
    return ResolveProgramFile(SecuritySettingsName);
}

TSecuritySettings LoadSecuritySettings(const std::string& path)
{
    std::string text;
    if (ReadWholeFile(path, text) != TFileRead::Read)
        return DefaultSecuritySettings();
    return ParseSecuritySettings(text);
}

TSecuritySettings LoadSecuritySettings()
{
    // The user's copy first; an installed one beside the program after it.
    std::string text;
    // When the user's copy is missing or unreadable, the copy beside the program is tried; if that
    // also fails, the defaults are returned.
    if (ReadWholeFile(SecuritySettingsFileName(), text) == TFileRead::Read)
        return ParseSecuritySettings(text);
    return LoadSecuritySettings(ProgramFolder() + "/" + SecuritySettingsName);
}

std::string MakePasswordHash(std::string_view password)
{
    char random[16];
    // Anything short of 16 random bytes counts as a failure and gives "".
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return {};
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Count 0 asks for the default number of rounds of the "$6$" (SHA-512) method.
    if (!crypt_gensalt_rn("$6$", 0, random, sizeof random, salt, sizeof salt))
        return {};
    crypt_data data{};
    const std::string clear(password);
    const char* hash = crypt_r(clear.c_str(), salt, &data);
    // A result that does not start with "$" is treated as a failure. The crypt_data work area is
    // wiped afterwards, since it held state derived from the password.
    std::string out = hash && hash[0] == '$' ? std::string(hash) : std::string();
    explicit_bzero(&data, sizeof data);
    return out;
}

bool VerifyPasswordHash(std::string_view hash, std::string_view password)
{
    // An empty hash, or one not in the "$id$" form, never matches. A password with an embedded
    // zero byte is refused, because crypt_r would stop at that byte.
    if (hash.empty() || hash.front() != '$' || password.find('\0') != std::string_view::npos)
        return false;
    crypt_data data{};
    const std::string clear(password), setting(hash);
    const char* computed = crypt_r(clear.c_str(), setting.c_str(), &data);
    bool same = false;
    // Lengths are compared first. The byte loop then ORs every XOR difference without stopping
    // early, so the time taken does not depend on where the first mismatch is.
    if (computed && computed[0] == '$' && std::strlen(computed) == hash.size()) {
        unsigned char diff = 0;
        for (size_t i = 0; i < hash.size(); ++i)
            diff |= static_cast<unsigned char>(computed[i] ^ hash[i]);
        same = diff == 0;
    }
    explicit_bzero(&data, sizeof data);
    return same;
}

bool VerifyMaintenanceLogon(const TSecuritySettings& settings, std::string_view user, std::string_view password)
{
    // An empty configured user is refused outright, and the name must match exactly, case
    // included.
    return !settings.MaintenanceUser.empty() && user == settings.MaintenanceUser &&
           VerifyPasswordHash(settings.MaintenancePasswordHash, password);
}

}  // namespace kiv
