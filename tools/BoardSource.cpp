/*
 * Turns a text catalogue of boards into a boards file image. BuildBoardsFile reads the catalogue
 * and parses its [board] blocks of key = value lines with ParseBoardSource, then checks the set of
 * codes with CheckCatalogue. It loads each board's picture either as a bitmap file or as a text
 * pixel map encoded into a palette bitmap, packs every board into a fixed record, and writes a
 * header followed by the records. Every stage appends "file:line: " messages to a shared error
 * list and reports failure only by the errors it added itself. Output parameters are assigned only
 * when a stage succeeds.
 */
#include "BoardSource.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "BmpImage.h"
#include "LittleEndian.h"

namespace kiv {

namespace {

// Strips only spaces, tabs and carriage returns, so lines ending in CRLF come out clean.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Splits on '\n' and keeps any '\r'. A final newline adds no empty line: "a\n\nb" gives {"a", "",
// "b"}, while "a\n" gives {"a"}, and empty text gives no lines.
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Gives a message prefix such as "boards.txt:12: ".
std::string Where(const std::string& fileName, int line) { return fileName + ":" + std::to_string(line) + ": "; }

// The whole text must be a decimal number, with no sign '+', spaces or trailing characters. For
// "12x", value is set to 12 but the call returns false.
bool ParseInt(std::string_view s, int& value)
{
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

// Reads the file as raw bytes and leaves text untouched when opening or reading fails.
bool ReadFile(const std::filesystem::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return false;
    text = content.str();
    return true;
}

// The member pointer lets one table-driven branch parse and range-check all four count keys.
struct TField {
    const char* Key;
    int TBoardSourceEntry::*Member;
    int Max;
};
constexpr TField CountFields[] = {
    {"lines", &TBoardSourceEntry::Lines, MaxBoardLines},
    {"inputs", &TBoardSourceEntry::Inputs, MaxBoardInputs},
    {"relays", &TBoardSourceEntry::Relays, MaxBoardRelays},
    {"expansions", &TBoardSourceEntry::Expansions, MaxBoardExpansions},
};

// Words may be separated by commas or spaces, so "service, atm" sets both flags. An empty value
// gives 0 and succeeds. Any unknown word fails, and so does "none" combined with any other flag.
bool ParseFlags(std::string_view value, uint8_t& flags)
{
    flags = 0;
    bool none = false;
    std::string words(value);
    std::replace(words.begin(), words.end(), ',', ' ');
    std::istringstream in(words);
    std::string word;
    while (in >> word) {
        if (word == "service")
            flags |= SBoardInfoFileData::HasServiceProgramFlag;
        else if (word == "selectable")
            flags |= SBoardInfoFileData::UserSelectableFlag;
        else if (word == "atm")
            flags |= SBoardInfoFileData::AtmSourceFlag;
        else if (word == "none")
            none = true;
        else
            return false;
    }
    return !(none && flags != 0);
}

}  // namespace

// Earlier errors already in the list do not make this call fail, because only messages added since
// errorsBefore count. On failure, entries keeps its previous contents.
bool ParseBoardSource(std::string_view text, const std::string& fileName, std::vector<TBoardSourceEntry>& entries,
                      std::vector<std::string>& errors)
{
    const size_t errorsBefore = errors.size();
    std::vector<TBoardSourceEntry> parsed;
    std::set<std::string> seenKeys;
    // Checks the required keys of the block just closed. It must run before seenKeys is cleared
    // for the next [board] and once more after the last line. A key that was present but had a bad
    // value counts as present, since its own error has already been reported.
    auto finish = [&]() {
        if (parsed.empty())
            return;
        const auto& e = parsed.back();
        if (!seenKeys.count("code"))
            errors.push_back(Where(fileName, e.SourceLine) + "board without a code");
        if (!seenKeys.count("name"))
            errors.push_back(Where(fileName, e.SourceLine) + "board without a name");
        if (!seenKeys.count("picture"))
            errors.push_back(Where(fileName, e.SourceLine) + "board without a picture");
    };
    int lineNo = 0;
    for (std::string_view raw : Lines(text)) {
        ++lineNo;
        std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#')
            continue;
        if (line == "[board]") {
            finish();
            parsed.emplace_back();
            parsed.back().SourceLine = lineNo;
            seenKeys.clear();
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            errors.push_back(Where(fileName, lineNo) + "expected [board] or key = value");
            continue;
        }
        // Any key = value line before the first [board] is rejected, so parsed.back() below always
        // exists.
        if (parsed.empty()) {
            errors.push_back(Where(fileName, lineNo) + "key outside a [board] block");
            continue;
        }
        const std::string key(Trim(line.substr(0, eq)));
        const std::string_view value = Trim(line.substr(eq + 1));
        TBoardSourceEntry& e = parsed.back();
        // A repeated key is reported and skipped, so the first value of the key is the one kept.
        if (!seenKeys.insert(key).second) {
            errors.push_back(Where(fileName, lineNo) + "repeated key '" + key + "'");
            continue;
        }
        if (key == "code") {
            if (!ParseInt(value, e.Code) || e.Code < 0 || e.Code >= MaxCatalogueCodes)
                errors.push_back(Where(fileName, lineNo) + "code must be 0.." + std::to_string(MaxCatalogueCodes - 1));
        } else if (key == "name") {
            const bool printable = std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
            // The name must be strictly shorter than the record's Name field, so the zeroed record
            // keeps a terminating zero after it.
            if (value.empty() || value.size() >= sizeof(SBoardInfoFileData::Name) || !printable)
                errors.push_back(Where(fileName, lineNo) + "name must be 1..39 printable ASCII characters");
            e.Name = value;
        } else if (key == "flags") {
            if (!ParseFlags(value, e.Flags))
                errors.push_back(Where(fileName, lineNo) + "flags are words among service, selectable, atm, or none");
        } else if (key == "picture") {
            if (value.empty())
                errors.push_back(Where(fileName, lineNo) + "empty picture name");
            e.Picture = value;
        } else {
            // Any other key must be one of the count fields. An unknown key is still recorded in
            // seenKeys, so repeating it is reported as a repeat.
            const auto* field = std::find_if(std::begin(CountFields), std::end(CountFields),
                                             [&](const TField& f) { return key == f.Key; });
            if (field == std::end(CountFields)) {
                errors.push_back(Where(fileName, lineNo) + "unknown key '" + key + "'");
                continue;
            }
            int& target = e.*(field->Member);
            if (!ParseInt(value, target) || target < 0 || target > field->Max)
                errors.push_back(Where(fileName, lineNo) + key + " must be 0.." + std::to_string(field->Max));
        }
    }
    // Closes the last block, which no following [board] line closes.
    finish();
    if (errors.size() != errorsBefore)
        return false;
    entries = std::move(parsed);
    return true;
}

// Codes must be unique and contiguous from 0, boards with a service program must keep to the
// service code limit, and the controller's type must be present. When a code is repeated, byCode
// keeps the first entry, and the error names that entry's line.
bool CheckCatalogue(const std::vector<TBoardSourceEntry>& entries, const std::string& fileName,
                    std::vector<std::string>& errors)
{
    const size_t errorsBefore = errors.size();
    std::map<int, const TBoardSourceEntry*> byCode;
    for (const auto& e : entries) {
        auto [it, fresh] = byCode.emplace(e.Code, &e);
        if (!fresh)
            errors.push_back(Where(fileName, e.SourceLine) + "code " + std::to_string(e.Code) +
                             " already used at line " + std::to_string(it->second->SourceLine));
        if ((e.Flags & SBoardInfoFileData::HasServiceProgramFlag) && e.Code > MaxServiceCode)
            errors.push_back(Where(fileName, e.SourceLine) + "a service program needs a code up to " +
                             std::to_string(MaxServiceCode));
    }
    // Readers walk the codes from 0 and stop at the first gap.
    int expected = 0;
    // Walks the codes in ascending order and reports only the first gap. For codes {0, 1, 3}, the
    // error falls at code 3's line and says code 2 is missing. If code 0 is absent, the smallest
    // code is reported.
    for (const auto& [code, entry] : byCode) {
        if (code != expected) {
            errors.push_back(Where(fileName, entry->SourceLine) + "code " + std::to_string(code) + " follows a gap: code " +
                             std::to_string(expected) + " is missing");
            break;
        }
        ++expected;
    }
    if (!byCode.count(ControllerBoardType))
        errors.push_back(fileName + ": the controller's type " + std::to_string(ControllerBoardType) + " is missing");
    return errors.size() == errorsBefore;
}

// Colour lines come first. After the line "pixels", every line is taken verbatim as a row of
// pixels (only a trailing '\r' is removed), so '#' and blank lines count as pixels there. Each
// legend character maps to its palette index in order of definition, up to 16 colours.
bool ParsePixelMap(std::string_view text, const std::string& fileName, TPixelMap& map, std::vector<std::string>& errors)
{
    const size_t errorsBefore = errors.size();
    std::map<char, uint8_t> legend;
    TPixelMap result;
    bool inPixels = false;
    std::vector<std::string_view> rows;
    int firstRow = 0;
    int lineNo = 0;
    for (std::string_view raw : Lines(text)) {
        ++lineNo;
        if (inPixels) {
            std::string_view row = raw;
            if (!row.empty() && row.back() == '\r')
                row.remove_suffix(1);
            rows.push_back(row);
            continue;
        }
        std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#')
            continue;
        if (line == "pixels") {
            inPixels = true;
            firstRow = lineNo + 1;
            continue;
        }
        // colour <char> RRGGBB
        if (line.substr(0, 7) != "colour ") {
            errors.push_back(Where(fileName, lineNo) + "expected 'colour <char> RRGGBB' or 'pixels'");
            continue;
        }
        std::string_view rest = Trim(line.substr(7));
        uint32_t rgb = 0;
        // The rest of the line must be exactly one character, a space, and six hex digits. For
        // example, "# 1A2B3C" maps '#' to the next index with colour 0x1A2B3C.
        const bool valid = rest.size() == 8 && rest[1] == ' ' &&
                           std::from_chars(rest.data() + 2, rest.data() + 8, rgb, 16).ptr == rest.data() + 8;
        if (!valid) {
            errors.push_back(Where(fileName, lineNo) + "expected 'colour <char> RRGGBB'");
            continue;
        }
        const char c = rest[0];
        if (legend.count(c)) {
            errors.push_back(Where(fileName, lineNo) + "colour '" + std::string(1, c) + "' given twice");
            continue;
        }
        if (result.Palette.size() == 16) {
            errors.push_back(Where(fileName, lineNo) + "more than 16 colours");
            continue;
        }
        legend[c] = uint8_t(result.Palette.size());
        result.Palette.push_back(rgb);
    }
    // Drops trailing rows that are empty or hold only spaces, tabs or carriage returns.
    while (!rows.empty() && Trim(rows.back()).empty())
        rows.pop_back();
    if (!inPixels || rows.empty()) {
        errors.push_back(fileName + ": no pixels");
        return false;
    }
    // The first row sets the width that every other row must match.
    result.Width = int(rows.front().size());
    result.Height = int(rows.size());
    if (result.Width < 1 || result.Width > MaxPictureSide || result.Height > MaxPictureSide)
        errors.push_back(fileName + ": pictures are 1.." + std::to_string(MaxPictureSide) + " pixels on each side");
    // Stops at the first error, including a size error found above, so a broken map produces a
    // single row message.
    for (size_t y = 0; y < rows.size() && errors.size() == errorsBefore; ++y) {
        const int line = firstRow + int(y);
        if (int(rows[y].size()) != result.Width) {
            errors.push_back(Where(fileName, line) + "row of " + std::to_string(rows[y].size()) + " pixels, expected " +
                             std::to_string(result.Width));
            break;
        }
        for (char c : rows[y]) {
            auto it = legend.find(c);
            if (it == legend.end()) {
                errors.push_back(Where(fileName, line) + "pixel '" + std::string(1, c) + "' has no colour");
                break;
            }
            result.Indices.push_back(it->second);
        }
    }
    if (errors.size() != errorsBefore)
        return false;
    map = std::move(result);
    return true;
}

// An empty result means the encoded bitmap is larger than a record's picture field;
// BuildBoardsFile reports it.
std::vector<uint8_t> PixelMapToBmp(const TPixelMap& map)
{
    std::vector<uint8_t> bmp = EncodePaletteBmp(map.Width, map.Height, map.Palette, map.Indices);
    if (bmp.size() > BoardPictureSize)
        return {};
    return bmp;
}

// Checks are made in order: the picture size first, then whether it is a readable bitmap, then the
// name. Zeroing the record first leaves the name terminated and the unused picture bytes zero.
bool MakeBoardRecord(const TBoardSourceEntry& entry, std::span<const uint8_t> picture, SBoardInfoFileData& record,
                     std::string& error)
{
    TBmpInfo info;
    if (picture.size() > BoardPictureSize) {
        error = "picture '" + entry.Picture + "' has " + std::to_string(picture.size()) + " bytes, at most " +
                std::to_string(BoardPictureSize) + " fit";
        return false;
    }
    if (!ReadBmpInfo(picture, info)) {
        error = "picture '" + entry.Picture + "' is not a readable uncompressed bitmap";
        return false;
    }
    if (entry.Name.empty() || entry.Name.size() >= sizeof record.Name) {
        error = "bad name";
        return false;
    }
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.Name, entry.Name.data(), entry.Name.size());
    record.TypeCode = entry.Code;
    record.LineCount = entry.Lines;
    record.InputCount = entry.Inputs;
    // Relay and expansion counts are bounded by their parse limits before being narrowed here.
    record.BoardRelayCount = uint16_t(entry.Relays);
    record.ExpansionCount = uint16_t(entry.Expansions);
    record.CapFlags = entry.Flags;
    std::memcpy(record.Picture, picture.data(), picture.size());
    return true;
}

// The header holds a 16-byte magic followed by the record count as little-endian 32 bits at offset
// 16; any header bytes after the count stay zero. Any version other than 1.0 gets the 1.1 layout.
// For 1.0, only the leading BoardRecordSize10 bytes of each record are written.
std::vector<uint8_t> WriteBoardsFile(const std::vector<SBoardInfoFileData>& records, uint32_t version)
{
    const bool v10 = version == BoardFileVersion10;
    const size_t recordSize = v10 ? BoardRecordSize10 : BoardRecordSize11;
    std::vector<uint8_t> out(BoardFileHeaderSize);
    std::memcpy(out.data(), v10 ? BoardFileMagic10 : BoardFileMagic11, 16);
    PutLe32(out.data() + 16, uint32_t(records.size()));
    for (const auto& record : records) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        out.insert(out.end(), bytes, bytes + recordSize);
    }
    return out;
}

// A failed catalogue parse skips CheckCatalogue. Picture errors do not stop the loop, so every
// board's problems are collected before giving up, and image is written only when no new errors
// were added.
bool BuildBoardsFile(const std::string& sourcePath, uint32_t version, std::vector<uint8_t>& image,
                     std::vector<std::string>& errors)
{
    const size_t errorsBefore = errors.size();
    std::string text;
    if (!ReadFile(sourcePath, text)) {
        errors.push_back(sourcePath + ": cannot read");
        return false;
    }
    std::vector<TBoardSourceEntry> entries;
    if (!ParseBoardSource(text, sourcePath, entries, errors) || !CheckCatalogue(entries, sourcePath, errors))
        return false;
    // CheckCatalogue has proved the codes unique and gapless from 0, so after sorting, records[i]
    // holds the board with code i.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Code < b.Code; });

    // Picture names are taken relative to the catalogue's folder.
    const std::filesystem::path folder = std::filesystem::path(sourcePath).parent_path();
    std::vector<SBoardInfoFileData> records(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const std::filesystem::path picturePath = folder / e.Picture;
        std::string pictureText;
        if (!ReadFile(picturePath, pictureText)) {
            errors.push_back(Where(sourcePath, e.SourceLine) + "cannot read picture " + picturePath.string());
            continue;
        }
        std::vector<uint8_t> bmp;
        // Only the exact lowercase extension ".bmp" is read as a ready-made bitmap; any other file
        // is parsed as a text pixel map.
        if (picturePath.extension() == ".bmp") {
            bmp.assign(pictureText.begin(), pictureText.end());
        } else {
            TPixelMap map;
            if (!ParsePixelMap(pictureText, picturePath.string(), map, errors))
                continue;
            bmp = PixelMapToBmp(map);
            if (bmp.empty()) {
                errors.push_back(picturePath.string() + ": the bitmap would not fit in " +
                                 std::to_string(BoardPictureSize) + " bytes");
                continue;
            }
        }
        std::string error;
        if (!MakeBoardRecord(e, bmp, records[i], error))
            errors.push_back(Where(sourcePath, e.SourceLine) + error);
    }
    if (errors.size() != errorsBefore)
        return false;
    image = WriteBoardsFile(records, version);
    return true;
}

}  // namespace kiv
