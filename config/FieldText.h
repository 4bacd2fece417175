// Texts and numbers at the edges of the program: the 8-bit code page of the
// controller's fixed byte fields and of files brought from a Windows PC,
// numbers in settings files, ports and typed passwords.
#ifndef KIV_FIELDTEXT_H
#define KIV_FIELDTEXT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// UTF-8 to Windows-1252; a character the code page lacks becomes "?", and so
// does a byte that is not valid UTF-8.
std::string Utf8ToCodePage(std::string_view utf8);
// Windows-1252 to UTF-8; the five unassigned bytes (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) become the control characters U+0081 ... U+009D, and
// Utf8ToCodePage gives them back, so a text survives both ways. The one
// way from the controller's texts (names, phone numbers) and from the
// 8-bit texts of files to what the program shows: every display path,
// kivnet-cli included, goes through it (or FieldToUtf8 below).
std::string CodePageToUtf8(std::string_view bytes);
bool IsValidUtf8(std::string_view text);
// One character of UTF-8 at text[i] (i < text.size()); i moves past it.
// False for an invalid, overlong or surrogate sequence; i has then moved
// past at least its first byte.
bool NextUtf8(std::string_view text, size_t& i, char32_t& c);
// A text read from a settings file: kept when it is valid UTF-8, otherwise
// taken as Windows-1252 (a file written on a Windows PC).
std::string FileTextToUtf8(std::string_view bytes);
// True when every character of text has a place in Windows-1252.
bool FitsCodePage(std::string_view utf8);

// Puts a UTF-8 text into a fixed byte field of size bytes: converted to
// Windows-1252, cut to size - 1 bytes, zero-terminated, the rest zero-filled.
// Returns the number of text bytes stored. Nothing is written when size is 0.
size_t CopyToField(std::string_view utf8, char* field, size_t size);
template <size_t N>
size_t CopyToField(std::string_view utf8, char (&field)[N])
{
    return CopyToField(utf8, field, N);
}
// The UTF-8 text of a zero-terminated (or full) fixed byte field.
std::string FieldToUtf8(const char* field, size_t size);

// A port typed or read as text: a decimal number 1 to 65535 (blanks around
// it allowed); none otherwise.
std::optional<uint16_t> ParsePort(std::string_view text);
constexpr bool ValidPort(long long port) { return port >= 1 && port <= 65535; }

// Whole decimal integer with an optional sign, blanks around it allowed;
// none when it is not one or does not fit 32 bits.
std::optional<int32_t> ParseInt32(std::string_view text);
// Decimal number with an optional fraction; "." and "," both mark the
// fraction. None when it is not a number (no exponent, "inf" or "nan"); a
// number past the float's range gives the largest float of its sign.
std::optional<float> ParseDecimal(std::string_view text);
// The shortest decimal text that reads back as the same value, with "." as
// the decimal mark and no exponent (60 -> "60", 0.5 -> "0.5").
std::string FormatDecimal(float value);

// Settings files trim their values, so a password that begins or ends with
// a blank could never be matched again: the password boxes refuse it.
bool HasOuterBlanks(std::string_view text);
// A typed password that can be stored and matched again: no outer blanks
// and no control characters (a line break would split its settings line).
// Where it goes into a controller's fixed field, check FitsCodePage too.
bool AcceptablePassword(std::string_view utf8);

}  // namespace kiv

#endif
