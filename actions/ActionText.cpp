/*
 * Text helpers shared by the device actions: numbered placeholder filling, device labels built
 * from the board catalogue, CR LF line joining, and right alignment that counts UTF-8 characters
 * instead of bytes.
 */
#include "ActionText.h"

#include "FieldText.h"
#include "TBoardsInfoFile.h"

namespace kiv {

std::string NoTranslation(const char* text) { return text; }

std::string FillArgs(std::string_view pattern, std::initializer_list<std::string> args)
{
    std::string out;
    out.reserve(pattern.size() + 32);
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Only '%' followed by a digit 1 to 9 is a placeholder, so "%0" and a trailing '%' are
        // copied as they are. Example: "%1 di %2" with {"3", "5"} gives "3 di 5".
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const size_t n = static_cast<size_t>(pattern[i + 1] - '1');
            // A placeholder with no matching argument, such as "%3" with two arguments, stays in
            // the output as written.
            if (n < args.size()) {
                out += *(args.begin() + n);
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

std::string TypeNameText(int code, const TBoardsInfoFile& boards) { return FileTextToUtf8(boards.TypeName(code)); }

std::string DeviceLabel(const TDeviceEntry& entry, const TBoardsInfoFile& boards)
{
    const std::string name = FieldToUtf8(entry.Name, sizeof entry.Name);
    if (name.empty())
        return TypeNameText(entry.BoardType, boards) + " " + FormatSerialNumber(entry.SerialNumber);
    return name + " - " + FormatSerialNumber(entry.SerialNumber);
}

std::string JoinTextLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

size_t TextWidth(std::string_view utf8)
{
    size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string RightAligned(std::string_view utf8, size_t width)
{
    const size_t w = TextWidth(utf8);
    // Example: "ab" at width 5 gets three leading blanks. Text at or past the width gets none.
    return std::string(w < width ? width - w : 0, ' ') + std::string(utf8);
}

}  // namespace kiv
