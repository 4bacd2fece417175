/*
 * Holds the PC settings and moves them between fields, an INI text and an enciphered file. The
 * constructor builds the cipher from key constants through MakeCipherKey, sets defaults and loads.
 * LoadConfig reads the file, DecodeFile deciphers it and SetFromText fills the fields; SaveConfig
 * goes the other way through PlainText and EncodeFile. LoadState remembers whether the file could
 * be read, and SaveConfig refuses to overwrite one that could not.
 */
#include "TPcConfig.h"

#include <algorithm>
#include <cstring>

#include "FieldText.h"
#include "ProgramFiles.h"
#include "TIniEditor.h"

namespace kiv {

namespace {

constexpr const char* DefaultUserNames[UserCount] = {"installatore", "service", "kiv"};
constexpr const char* DefaultUserPasswords[UserCount] = {"zum", "93kd07wq", "mirto:58"};

// Copies text into a field of size bytes like strncpy: stops at its end and
// zero-fills the rest.
void BoundedCopy(uint8_t* field, size_t size, std::string_view text)
{
    // find gives npos when there is no zero byte, so n is the shortest of size, text size and the
    // text up to its first zero: "abc" into 10 bytes copies 3 and zeroes 7, while a 12-byte text
    // copies 10 and leaves no zero.
    const size_t n = std::min(size, std::min(text.size(), text.find('\0')));
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

TBlowfish MakeCipher(const TPcCipherConstants& constants)
{
    const TCipherKey key = MakeCipherKey(constants);
    return TBlowfish(key.data(), static_cast<int>(key.size()));
}

std::string ServiceSection(int n)
{
    // Section numbers match Services indexes from 0, so board type 5 reads and writes
    // "[Service5]"; history keys likewise start at "Num_0".
    return "Service" + std::to_string(n);
}

std::string HistoryKey(int n)
{
    return "Num_" + std::to_string(n);
}

}  // namespace

TCipherKey MakeCipherKey(const TPcCipherConstants& c)
{
    // Layout of the 56-byte key: every byte starts as Fill, then Tag at 0–3, Salt at 20–29, Name3
    // at 30–39, Mark at 40–42, a zero at 43 and Name9 at 44–53. Bytes 4–19, 54 and 55 keep Fill,
    // and because the fields do not overlap, the order of the copies does not matter.
    TCipherKey key;
    key.fill(c.Fill);
    std::memcpy(&key[0], c.Tag.data(), 4);
    std::memcpy(&key[40], c.Mark.data(), 3);
    key[43] = 0;
    BoundedCopy(&key[30], 10, c.Name3);
    BoundedCopy(&key[44], 10, c.Name9);
    BoundedCopy(&key[20], 10, std::string_view(reinterpret_cast<const char*>(c.Salt.data()), c.Salt.size()));
    return key;
}

TPcConfig::TPcConfig() : TPcConfig(DefaultConfigFileName(), LoadSecuritySettings().Cipher) {}

TPcConfig::TPcConfig(std::string fileName, const TPcCipherConstants& constants)
    : Cipher(MakeCipher(constants)), FileName(std::move(fileName))
{
    // Defaults come first so every field has a value even when LoadConfig returns early.
    SetDefaults();
    LoadConfig();
}

void TPcConfig::SetDefaults()
{
    CommPort = 1;
    Services.fill({});
    for (int i = 0; i < UserCount; ++i) {
        UserNames[i] = DefaultUserNames[i];
        UserPasswords[i] = DefaultUserPasswords[i];
    }
    TelephoneHistory.fill({});
    IpHistory.fill({});
}

std::string TPcConfig::PlainText() const
{
    std::string text;
    // Every key is written, even an empty one, and values pass through SingleLine so a line break
    // inside a value cannot split an entry.
    auto section = [&](const std::string& name) { text += "[" + name + "]\r\n"; };
    auto key = [&](const std::string& name, const std::string& value) { text += name + "=" + SingleLine(value) + "\r\n"; };
    auto end = [&] { text += "\r\n"; };

    section("Setup");
    key("Comm Port", std::to_string(CommPort));
    end();
    section("Utenti");
    for (int i = 0; i < UserCount; ++i) {
        key("Ut" + std::to_string(i + 1), UserNames[i]);
        key("Ps" + std::to_string(i + 1), UserPasswords[i]);
    }
    end();
    for (int n = 0; n < ServiceCount; ++n) {
        section(ServiceSection(n));
        key("Service", Services[n].ProgramPath);
        key("UserName", Services[n].UserName);
        key("Psw", Services[n].Password);
        end();
    }
    section("TelephoneHistory");
    for (int n = 0; n < TelephoneHistoryCount; ++n)
        key(HistoryKey(n), TelephoneHistory[n]);
    end();
    section("IpHistory");
    for (int n = 0; n < IpHistoryCount; ++n)
        key(HistoryKey(n), IpHistory[n]);
    end();
    // After the last section's blank line come another blank line and then the trailer;
    // SetFromText does not look at the trailer.
    text += "\r\n";
    text += PcConfigTrailer;
    text += "\r\n";
    return text;
}

bool TPcConfig::SetFromText(std::string_view text)
{
    SetDefaults();
    const TIniEditor ini(text);
    auto read = [&](std::string_view section, std::string_view key, std::string& field) {
        if (auto v = ini.Value(section, key))
            field = FileTextToUtf8(*v);
    };
    if (auto v = ini.Value("Setup", "Comm Port"))
        CommPort = ParseInt32(*v).value_or(1);
    for (int i = 0; i < UserCount; ++i) {
        read("Utenti", "Ut" + std::to_string(i + 1), UserNames[i]);
        read("Utenti", "Ps" + std::to_string(i + 1), UserPasswords[i]);
    }
    bool anyService = false;
    for (int n = 0; n < ServiceCount; ++n) {
        const std::string name = ServiceSection(n);
        anyService = anyService || ini.SectionExists(name);
        read(name, "Service", Services[n].ProgramPath);
        read(name, "UserName", Services[n].UserName);
        read(name, "Psw", Services[n].Password);
    }
    for (int n = 0; n < TelephoneHistoryCount; ++n)
        read("TelephoneHistory", HistoryKey(n), TelephoneHistory[n]);
    for (int n = 0; n < IpHistoryCount; ++n)
        read("IpHistory", HistoryKey(n), IpHistory[n]);
    // Only the section names decide the result: one known section, even an empty one, gives true,
    // whether or not any key was found.
    return anyService || ini.SectionExists("Setup") || ini.SectionExists("Utenti") ||
           ini.SectionExists("TelephoneHistory") || ini.SectionExists("IpHistory");
}

std::vector<uint8_t> TPcConfig::EncodeFile() const
{
    const std::string text = PlainText();
    const int length = static_cast<int>(text.size());
    // The buffer is zero-padded to PaddedLength so Encrypt has room for a whole last block; it is
    // cut back afterwards, so the file is exactly as long as PlainText().
    std::vector<uint8_t> buffer(static_cast<size_t>(TBlowfish::PaddedLength(length)), 0);
    std::memcpy(buffer.data(), text.data(), text.size());
    Cipher.Encrypt(buffer.data(), buffer.data(), length);
    buffer.resize(text.size());
    return buffer;
}

std::string TPcConfig::DecodeFile(std::span<const uint8_t> bytes) const
{
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Only whole 8-byte blocks are deciphered: for 203 bytes, whole is 200 and the last 3 bytes
    // stay as stored.
    const int whole = static_cast<int>(bytes.size() / 8 * 8);
    auto* data = reinterpret_cast<uint8_t*>(text.data());
    Cipher.Decrypt(data, data, whole);
    return text;
}

void TPcConfig::LoadConfig()
{
    SetDefaults();
    std::string bytes;
    switch (ReadWholeFile(FileName, bytes)) {
    case TFileRead::Missing:
        LoadState = TPcConfigLoad::Missing;
        return;
    case TFileRead::Failed:
        LoadState = TPcConfigLoad::Unreadable;
        return;
    case TFileRead::Read:
        break;
    }
    // An empty file counts as missing, so it gets defaults and a later save writes it.
    if (bytes.empty()) {
        LoadState = TPcConfigLoad::Missing;
        return;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (SetFromText(DecodeFile({data, bytes.size()}))) {
        LoadState = TPcConfigLoad::Read;
    } else {
        // Enciphered with other constants, or damaged: keep it for whoever can read it.
        SetDefaults();
        LoadState = TPcConfigLoad::Unreadable;
    }
}

bool TPcConfig::SaveConfig()
{
    // Saving here would replace the file that could not be read with defaults.
    if (LoadState == TPcConfigLoad::Unreadable)
        return false;
    const std::vector<uint8_t> bytes = EncodeFile();
    if (!ReplaceFile(FileName, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, true))
        return false;
    // Once written, the file holds these fields, so a file that was Missing now counts as Read.
    LoadState = TPcConfigLoad::Read;
    return true;
}

int TPcConfig::UserLevel(std::string_view user, std::string_view password) const
{
    // Indexes 0 to 2 give levels 1 to 3; the first full match wins, so two users with the same
    // name and password give the lower level.
    for (int i = 0; i < UserCount; ++i)
        if (user == UserNames[i] && password == UserPasswords[i])
            return i + 1;
    return 0;
}

const SServiceEntry* TPcConfig::Service(int boardType) const
{
    // Any code outside 0 to ServiceCount - 1, negative ones included, gives nullptr instead of
    // indexing the array.
    return boardType >= 0 && boardType < ServiceCount ? &Services[boardType] : nullptr;
}

SServiceEntry* TPcConfig::Service(int boardType)
{
    return boardType >= 0 && boardType < ServiceCount ? &Services[boardType] : nullptr;
}

bool TPcConfig::operator==(const TPcConfig& o) const
{
    // Cipher, FileName and LoadState are left out; only the stored settings are compared.
    return CommPort == o.CommPort && Services == o.Services && UserNames == o.UserNames &&
           UserPasswords == o.UserPasswords && TelephoneHistory == o.TelephoneHistory && IpHistory == o.IpHistory;
}

std::string DefaultConfigFileName()
{
    return ProgramFileWithExtension(".cfg");
}

int LogonSecurityLevel(const TPcConfig& config, const TSecuritySettings& security, std::string_view user,
                       std::string_view password)
{
    // The maintenance logon is checked before the configured users, so when both match the result
    // is MaintenanceSecurityLevel.
    if (VerifyMaintenanceLogon(security, user, password))
        return MaintenanceSecurityLevel;
    return config.UserLevel(user, password);
}

void AddToHistory(const std::string& text, std::string* list, int count)
{
    if (text.empty() || count <= 0)
        return;
    int k = 0;
    while (k < count && list[k] != text)
        ++k;
    // k is the index of an equal entry, or count when there is none; an entry already first leaves
    // the list as it is.
    if (k == 0)
        return;
    if (k == count)
        k = count - 1;  // not found: the oldest drops out
    // Entries 0 to k - 1 move one place down, overwriting slot k. With A, B, C and count 3, adding
    // C gives C, A, B; adding D sets k to 2 and gives D, A, B, so C drops out.
    std::move_backward(list, list + k, list + k + 1);
    list[0] = text;
}

}  // namespace kiv
