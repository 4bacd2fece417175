#include "TextOrder.h"

#include <cstddef>
#include <cstdint>

namespace kiv {

namespace {

// Base letters of U+00C0..U+00FF; '-' keeps the character itself (×, ÷, Þ, þ).
constexpr char Latin1Base[65] = "aaaaaaaceeeeiiiidnooooo-ouuuuy-s"
                                "aaaaaaaceeeeiiiidnooooo-ouuuuy-y";

// One character: UTF-8 decoded leniently (a stray byte stands for itself).
char32_t Next(std::string_view s, size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80)
        return b0;
    int more = (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : 0;
    char32_t c = more == 1 ? b0 & 0x1F : more == 2 ? b0 & 0x0F : b0 & 0x07;
    size_t j = i;
    for (int k = 0; k < more; ++k, ++j) {
        if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80)
            return b0;
        c = (c << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    if (more == 0)
        return b0;
    i = j;
    return c;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What a character counts as at first: its letter without case or accent.
char32_t Primary(char32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c + ('a' - 'A');
    if (c >= 0xC0 && c <= 0xFF && Latin1Base[c - 0xC0] != '-')
        return static_cast<unsigned char>(Latin1Base[c - 0xC0]);
    return c;
}

// Between characters with the same letter: plain before accented, lower
// before upper case.
int Secondary(char32_t c)
{
    const bool accented = c >= 0xC0 && c <= 0xFF && Latin1Base[c - 0xC0] != '-';
    const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
    return (accented ? 2 : 0) + (upper ? 1 : 0);
}

int Sign(long long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

int NaturalCompare(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    int second = 0;  // first difference of case or accent
    int zeros = 0;   // first difference of leading zeros
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t za = i, zb = j;
            while (za < a.size() && a[za] == '0')
                ++za;
            while (zb < b.size() && b[zb] == '0')
                ++zb;
            size_t ea = za, eb = zb;
            while (ea < a.size() && IsDigit(a[ea]))
                ++ea;
            while (eb < b.size() && IsDigit(b[eb]))
                ++eb;
            // More significant digits: the larger number.
            if (ea - za != eb - zb)
                return ea - za < eb - zb ? -1 : 1;
            const int digits = a.substr(za, ea - za).compare(b.substr(zb, eb - zb));
            if (digits != 0)
                return Sign(digits);
            if (zeros == 0)
                zeros = Sign(static_cast<long long>(za - i) - static_cast<long long>(zb - j));
            i = ea;
            j = eb;
            continue;
        }
        const char32_t ca = Next(a, i);
        const char32_t cb = Next(b, j);
        const char32_t pa = Primary(ca), pb = Primary(cb);
        if (pa != pb)
            return pa < pb ? -1 : 1;
        if (second == 0 && ca != cb)
            second = Sign(Secondary(ca) - Secondary(cb));
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    if (second != 0)
        return second;
    if (zeros != 0)
        return zeros;
    return Sign(a.compare(b));
}

}  // namespace kiv
