/*
 * Converts text between UTF-8 and the Windows-1252 code page, and parses and formats decimal,
 * integer, port and password text. NextUtf8 is the one strict decoder that validity checks,
 * conversion and fit tests all step through, while High1252 and CodePageByte map the 0x80 to 0x9F
 * range both ways so every byte survives a round trip. Fixed-size char fields hold code-page text
 * zero-filled after its end. The parsers trim blanks first and reject any text not wholly
 * consumed.
 */
#include "FieldText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "TIniEditor.h"

namespace kiv {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 marks the five unassigned ones, which
// stand for the control characters of the same number (as Windows reads
// them), so that every byte comes back as it was.
constexpr char32_t High1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void AppendUtf8(std::string& out, char32_t c)
{
    // Its only caller passes bytes or table entries; e.g. 0x20AC becomes E2 82 AC.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The Windows-1252 byte of c; none (-1) when the code page lacks it.
int CodePageByte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    // Code points 0x80 to 0x9F map to themselves only where the table has a gap, e.g. U+0081 to
    // 0x81; the rest fall through and, matching no entry, give -1.
    if (c < 0xA0 && High1252[c - 0x80] == 0)
        return static_cast<int>(c);
    // E.g. U+20AC is found at index 0 and gives 0x80.
    for (int k = 0; k < 32; ++k)
        if (High1252[k] != 0 && High1252[k] == c)
            return 0x80 + k;
    return -1;
}

}  // namespace

// i must be below text.size() and is advanced past what was read even on failure. Overlong forms,
// surrogates and values above 0x10FFFF are refused: C0 80 decodes to 0, below its minimum 0x80.
bool NextUtf8(std::string_view text, size_t& i, char32_t& c)
{
    const auto b0 = static_cast<unsigned char>(text[i++]);
    if (b0 < 0x80) {
        c = b0;
        return true;
    }
    int more;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        more = 1, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        more = 2, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        more = 3, c = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    for (int k = 0; k < more; ++k) {
        // A truncated sequence stops before the offending byte, so that byte is decoded afresh on
        // the next call.
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    return c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

bool IsValidUtf8(std::string_view text)
{
    char32_t c;
    for (size_t i = 0; i < text.size();)
        if (!NextUtf8(text, i, c))
            return false;
    return true;
}

std::string Utf8ToCodePage(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    char32_t c;
    for (size_t i = 0; i < utf8.size();) {
        const int b = NextUtf8(utf8, i, c) ? CodePageByte(c) : -1;
        // One '?' per failed decode or unmappable character; a bad lead byte costs one byte.
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

std::string CodePageToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        char32_t c = b;
        if (b >= 0x80 && b < 0xA0)
            c = High1252[b - 0x80] ? High1252[b - 0x80] : b;
        AppendUtf8(out, c);
    }
    return out;
}

std::string FileTextToUtf8(std::string_view bytes)
{
    // Valid UTF-8 is kept as is and anything else is read as code-page bytes; pure ASCII gives the
    // same result either way.
    return IsValidUtf8(bytes) ? std::string(bytes) : CodePageToUtf8(bytes);
}

bool FitsCodePage(std::string_view utf8)
{
    char32_t c;
    for (size_t i = 0; i < utf8.size();)
        if (!NextUtf8(utf8, i, c) || CodePageByte(c) < 0)
            return false;
    return true;
}

// Returns the bytes copied, at most size-1, so the field always ends in zero and the rest is
// zero-filled. E.g. size 4 and "héllo" gives h, 0xE9, l, then a zero.
size_t CopyToField(std::string_view utf8, char* field, size_t size)
{
    if (size == 0)
        return 0;
    std::string bytes = Utf8ToCodePage(utf8);
    // A zero inside the text would end it early anyway.
    if (const auto zero = bytes.find('\0'); zero != std::string::npos)
        bytes.resize(zero);
    const size_t n = std::min(bytes.size(), size - 1);
    std::memcpy(field, bytes.data(), n);
    std::memset(field + n, 0, size - n);
    return n;
}

std::string FieldToUtf8(const char* field, size_t size)
{
    // The field need not hold a zero; without one all size bytes are read.
    const void* zero = std::memchr(field, 0, size);
    const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : size;
    return CodePageToUtf8(std::string_view(field, n));
}

std::optional<int32_t> ParseInt32(std::string_view text)
{
    text = TrimBlanks(text);
    // One leading plus is allowed; a second one is refused.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<uint16_t> ParsePort(std::string_view text)
{
    text = TrimBlanks(text);
    // Digits only, so no sign; six digits keep the value below a million before ValidPort judges
    // it.
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (!ValidPort(value))
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<float> ParseDecimal(std::string_view text)
{
    std::string s(TrimBlanks(text));
    if (!s.empty() && s.front() == '+')
        s.erase(0, 1);
    if (s.empty() || s.size() > 64)
        return std::nullopt;
    for (char& c : s) {
        // A comma is taken as the decimal mark, so "2,5" reads as 2.5.
        if (c == ',')
            c = '.';
        // Digits, sign and one mark only: no exponent, no "inf" or "nan".
        else if (!(c >= '0' && c <= '9') && c != '.' && c != '-')
            return std::nullopt;
    }
    float value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
    // A stray minus or second mark stops from_chars early, e.g. "1-2" or "1.2.3".
    if (end != s.data() + s.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too many digits for a float, or too few past the mark: the
        // largest float of its sign, or zero, so a caller that limits the
        // value gets its limit. At most 64 characters always fit a double.
        double wide = 0;
        const auto [wideEnd, wideEc] = std::from_chars(s.data(), s.data() + s.size(), wide, std::chars_format::fixed);
        if (wideEc != std::errc{} || wideEnd != s.data() + s.size())
            return std::nullopt;
        // Below 1 in magnitude the float underflowed; otherwise it overflowed.
        if (std::fabs(wide) < 1.0)
            return 0.0f;
        return wide < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    }
    if (ec != std::errc{} || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string FormatDecimal(float value)
{
    char buffer[64];
    // Fixed notation without a precision gives the shortest digits that read back to the same
    // float, e.g. 2.5f as "2.5".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc{})
        return "0";
    std::string out(buffer, end);
    // Negative zero would otherwise print as "-0".
    if (out == "-0")
        out = "0";
    return out;
}

bool HasOuterBlanks(std::string_view text)
{
    return TrimBlanks(text).size() != text.size();
}

bool AcceptablePassword(std::string_view utf8)
{
    if (HasOuterBlanks(utf8) || !IsValidUtf8(utf8))
        return false;
    // Bytes below space and DEL are refused; bytes from 0x80 up compare as unsigned and pass,
    // having been checked as UTF-8 already.
    for (char c : utf8)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F)
            return false;
    return true;
}

}  // namespace kiv
