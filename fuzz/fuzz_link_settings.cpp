// The link library's own settings files: KivCoInt13.ini (the cipher key of
// the enciphered kinds) and the serial port map (ports.conf), read from
// arbitrary text.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "LinkSettings.h"
#include "SerialPorts.h"

namespace {

using namespace kiv;

// Aborting turns any failed check into a crash that the fuzzer reports together with the input
// that caused it.
void Require(bool ok)
{
    if (!ok)
        std::abort();
}

// Only the two ends are checked for space, tab, CR or LF, so blanks inside the string still pass.
bool Trimmed(const std::string& s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    return s.empty() || (!blank(s.front()) && !blank(s.back()));
}

// Writes two lower-case digits per key byte, high nibble first; a byte 0xA3 becomes "a3".
std::string Hex(const TCriptKey& key)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : key) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Lower(std::string s)
{
    // The char goes through unsigned char first, because passing a negative value to tolower is
    // undefined.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    // KivCoInt13.ini
    const auto value = IniValue(text, "Link", "CriptKey");
    if (value)
        Require(Trimmed(*value) && value->find('\n') == std::string::npos);
    const auto key = CriptKeyFromIni(text);
    // A key is read exactly when the CriptKey value exists and parses on its own.
    Require(key.has_value() == (value && ParseCriptKey(*value).has_value()));
    if (key)
        Require(Lower(*value) == Hex(*key));
    if (!value) {
        // Absent: a key written after the text is the one read.
        TCriptKey written{};
        for (size_t i = 0; i < written.size(); ++i)
            written[i] = static_cast<uint8_t>(i < size ? data[i] : i);
        const auto back = CriptKeyFromIni(text + "\n[Link]\nCriptKey = " + Hex(written) + "\r\n");
        Require(back && *back == written);
    }
    if (size >= 1) {
        // Any section and key: the value is one trimmed line.
        const std::string name = text.substr(0, std::min<size_t>(size, data[0] % 8));
        const auto other = IniValue(text, name, name);
        if (other)
            Require(Trimmed(*other) && other->find('\n') == std::string::npos);
    }

    // ports.conf
    const TPortMap map = ParsePortMap(text);
    std::string written;
    for (const auto& [n, path] : map) {
        Require(n >= 1 && !path.empty() && Trimmed(path) && path.find('\n') == std::string::npos);
        Require(SerialPortPath(n, map) == path);
        // Written back as COMn=path lines, the map must parse to the same map.
        written += "COM" + std::to_string(n) + "=" + path + "\n";
    }
    Require(ParsePortMap(written) == map);
    for (int n : {1, 2, 256}) {
        if (!map.count(n))
            Require(SerialPortPath(n, map) == "/dev/ttyS" + std::to_string(n - 1));
    }
    return 0;
}
