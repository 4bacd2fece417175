/*
 * Parses INI text into Lines, each kept with its own ending so Text() gives the input back byte
 * for byte. It also builds a parallel Info vector that records, as offsets into each line, whether
 * the line is a header or a key and where its name and value lie. Reindex rebuilds Info and the
 * Headers map after any change to the set of lines; IndexLine alone suffices when one non-header
 * line changes in place. Lookups go through FindSection to the first header of a name, then
 * FindKey scans only up to the next header.
 */
#include "TIniEditor.h"

namespace kiv {

std::string_view TrimBlanks(std::string_view text)
{
    // Bytes are compared as unsigned, so every control byte and space counts as blank while bytes
    // of 0x80 and above are kept; a text of blanks only gives an empty view.
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}

std::string SingleLine(std::string_view value)
{
    std::string line(value);
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return line;
}

bool SameName(std::string_view a, std::string_view b)
{
    // Only ASCII A to Z are folded, so names that differ in any other byte never match.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

namespace {

bool IsHeader(std::string_view trimmed, std::string_view& name)
{
    // The test runs on the trimmed line, so "  [Setup]  " is a header named "Setup" and "[]" one
    // with an empty name, while "[a]b" is not a header.
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']')
        return false;
    name = TrimBlanks(trimmed.substr(1, trimmed.size() - 2));
    return true;
}

// Key part and value part of a key line; false for comments and lines without "=".
bool IsKeyLine(std::string_view trimmed, std::string_view& key, std::string_view& value)
{
    // Only ";" marks a comment here, so "#x=1" is a key line whose key is "#x".
    if (trimmed.empty() || trimmed.front() == ';')
        return false;
    const auto eq = trimmed.find('=');
    if (eq == std::string_view::npos)
        return false;
    // The split is at the first "=", so "a = b=c" has key "a" and value "b=c", and "=x" gives an
    // empty key.
    key = TrimBlanks(trimmed.substr(0, eq));
    value = TrimBlanks(trimmed.substr(eq + 1));
    return true;
}

}  // namespace

TIniEditor::TIniEditor(std::string_view text)
{
    SetText(text);
}

void TIniEditor::Clear()
{
    Lines.clear();
    Reindex();
}

void TIniEditor::SetText(std::string_view text)
{
    Lines.clear();
    if (const auto zero = text.find('\0'); zero != std::string_view::npos)
        text = text.substr(0, zero);
    size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            // A text that ends in a line break adds no empty line after it; "a\r\nb\nc" gives
            // three lines ending "\r\n", "\n" and "".
            Lines.push_back({std::string(text.substr(start)), {}});
            break;
        }
        size_t next = end + 1;
        // CR LF is one ending, but LF CR is two, so "a\n\rb" yields an empty line between a and b.
        if (text[end] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        Lines.push_back({std::string(text.substr(start, end - start)), std::string(text.substr(end, next - end))});
        start = next;
    }
    Reindex();
}

size_t TIniEditor::NameHash::operator()(std::string_view name) const
{
    size_t h = 14695981039346656037ull;
    for (char c : name) {
        // Letters are lowered before mixing so names that SameName calls equal always hash alike,
        // which the Headers map relies on.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return h;
}

bool TIniEditor::NameEqual::operator()(std::string_view a, std::string_view b) const
{
    return SameName(a, b);
}

std::string_view TIniEditor::NameOf(size_t line) const
{
    return std::string_view(Lines[line].Text).substr(Info[line].NameAt, Info[line].NameLength);
}

std::string_view TIniEditor::ValueOf(size_t line) const
{
    return std::string_view(Lines[line].Text).substr(Info[line].ValueAt, Info[line].ValueLength);
}

void TIniEditor::IndexLine(size_t i)
{
    const std::string_view text = Lines[i].Text;
    // Offsets rather than views are stored, so Info stays right when Lines grows and its strings
    // move; only Headers holds views, and it is rebuilt in that case.
    auto at = [&](std::string_view part) { return static_cast<uint32_t>(part.data() - text.data()); };
    auto length = [](std::string_view part) { return static_cast<uint32_t>(part.size()); };
    const std::string_view trimmed = TrimBlanks(text);
    std::string_view name, value;
    LineInfo& info = Info[i];
    // The header test comes first, so "[a=b]" is a header, not a key.
    if (IsHeader(trimmed, name))
        info = {LineInfo::Header, at(name), length(name), 0, 0};
    else if (IsKeyLine(trimmed, name, value))
        info = {LineInfo::Key, at(name), length(name), at(value), length(value)};
    else
        info = {};
}

void TIniEditor::Reindex()
{
    // Info is sized to Lines so index i of both always refers to the same line.
    Info.assign(Lines.size(), {});
    Headers.clear();
    for (size_t i = 0; i < Lines.size(); ++i) {
        IndexLine(i);
        if (Info[i].Kind == LineInfo::Header)
            Headers.emplace(NameOf(i), static_cast<int>(i));  // the first one stays
    }
}

std::string TIniEditor::Text() const
{
    std::string out;
    for (const auto& line : Lines)
        out += line.Text + line.Ending;
    return out;
}

int TIniEditor::FindSection(std::string_view section) const
{
    const auto it = Headers.find(section);
    return it == Headers.end() ? -1 : it->second;
}

int TIniEditor::SectionEnd(int header) const
{
    size_t i = static_cast<size_t>(header) + 1;
    while (i < Info.size() && Info[i].Kind != LineInfo::Header)
        ++i;
    return static_cast<int>(i);
}

int TIniEditor::FindKey(int header, std::string_view key) const
{
    // The first matching key wins; a repeat of it later in the same section is ignored.
    for (size_t i = static_cast<size_t>(header) + 1; i < Info.size() && Info[i].Kind != LineInfo::Header; ++i)
        if (Info[i].Kind == LineInfo::Key && SameName(NameOf(i), key))
            return static_cast<int>(i);
    return -1;
}

bool TIniEditor::SectionExists(std::string_view section) const
{
    return FindSection(section) >= 0;
}

std::optional<std::string> TIniEditor::Value(std::string_view section, std::string_view key) const
{
    const int header = FindSection(section);
    if (header < 0)
        return std::nullopt;
    const int line = FindKey(header, key);
    if (line < 0)
        return std::nullopt;
    return std::string(ValueOf(static_cast<size_t>(line)));
}

std::string TIniEditor::ReadString(std::string_view section, std::string_view key, const std::string& def) const
{
    auto value = Value(section, key);
    return value ? *value : def;
}

void TIniEditor::WriteString(std::string_view section, std::string_view key, std::string_view rawValue)
{
    const std::string value = SingleLine(rawValue);
    const std::string keyLine = std::string(key) + "=" + value;
    int header = FindSection(section);
    if (header < 0) {
        // The last line gets an ending if it lacked one, and a blank line is added unless it is
        // already blank: "a=1" with no ending becomes "a=1\r\n\r\n[S]\r\nk=v\r\n".
        if (!Lines.empty()) {
            if (Lines.back().Ending.empty())
                Lines.back().Ending = "\r\n";
            if (!TrimBlanks(Lines.back().Text).empty())
                Lines.push_back({{}, "\r\n"});
        }
        Lines.push_back({"[" + std::string(section) + "]", "\r\n"});
        Lines.push_back({keyLine, "\r\n"});
        Reindex();
        return;
    }
    if (const int line = FindKey(header, key); line >= 0) {
        std::string& text = Lines[line].Text;
        // ValueOf gives the trimmed stored value; when it equals the new value, the line and its
        // spacing stay exactly as they are.
        if (ValueOf(static_cast<size_t>(line)) == value)
            return;
        // Keep the key as it is written there, indentation included.
        std::string_view before(text);
        // The found line is a key line and so holds "="; the part before it loses only its
        // trailing blanks: "  Name = old" becomes "  Name=new".
        before = before.substr(0, before.find('='));
        while (!before.empty() && static_cast<unsigned char>(before.back()) <= ' ')
            before.remove_suffix(1);
        text = std::string(before) + "=" + value;
        // Only this non-header line's text changed and the line count did not, so Headers' views
        // into header lines stay valid and reindexing this one line is enough.
        IndexLine(static_cast<size_t>(line));
        return;
    }
    int at = SectionEnd(header);
    // at never moves above header + 1, so Lines[at - 1] is at worst the header itself. Example:
    // header at 3, "a=1" at 4, a blank at 5 and the next header at 6; SectionEnd gives 6, at stops
    // at 5, and the key goes right after "a=1".
    while (at > header + 1 && TrimBlanks(Lines[at - 1].Text).empty())
        --at;
    if (Lines[at - 1].Ending.empty())
        Lines[at - 1].Ending = "\r\n";
    Lines.insert(Lines.begin() + at, Line{keyLine, "\r\n"});
    // Insertion shifts every later line, so the whole index is rebuilt.
    Reindex();
}

}  // namespace kiv
