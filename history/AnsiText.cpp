/*
 * Converts text between UTF-8 and code page 1252 one character at a time. Utf8ToAnsi decodes each
 * UTF-8 sequence to a code point and maps it to a byte with ToAnsi. AnsiToUtf8 maps each byte to a
 * code point and encodes it with PutUtf8. Both directions share the 32-entry table for bytes
 * 0x80..0x9F; every other byte value equals its code point, so only that range needs a lookup.
 */
#include "AnsiText.h"

#include <cstdint>

namespace kiv {

namespace {

// Code points of 0x80..0x9F; the five unassigned bytes keep their C1 value.
constexpr char32_t High1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char ToAnsi(char32_t c)
{
    // The five C1 values the table keeps, such as 0x81, are not caught here and reach the loop,
    // where they find themselves at their own index and come back as the same byte.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (High1252[i] == c)
            return static_cast<char>(0x80 + i);
    // Code point 0x80 also lands here, because table slot 0 holds the euro sign instead.
    return '?';
}

// Its only caller passes values no higher than 0x2122, so three bytes always suffice and no
// four-byte form is written.
void PutUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string Utf8ToAnsi(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<uint8_t>(s[i]);
        int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t c = more == 0 ? b : more == 1 ? b & 0x1F : more == 2 ? b & 0x0F : b & 0x07;
        // A sequence cut off by the end of the text fails here, so a lone trailing "\xC3" becomes
        // '?'.
        bool ok = more >= 0 && i + static_cast<size_t>(more) < s.size();
        for (int k = 1; ok && k <= more; ++k) {
            const auto t = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
            ok = (t & 0xC0) == 0x80;
            c = c << 6 | (t & 0x3F);
        }
        if (!ok) {
            out += '?';
            // Only the bad lead byte is skipped, so each following continuation byte is tried as a
            // lead of its own and also yields '?'.
            ++i;
            continue;
        }
        out += ToAnsi(c);
        i += static_cast<size_t>(more) + 1;
    }
    return out;
}

std::string AnsiToUtf8(std::string_view s)
{
    std::string out;
    for (char ch : s) {
        const auto b = static_cast<uint8_t>(ch);
        PutUtf8(out, b >= 0x80 && b < 0xA0 ? High1252[b - 0x80] : b);
    }
    return out;
}

}  // namespace kiv
