// An INI text that is edited in place: reading follows the usual INI rules
// (trimmed lines, ";" comments, names matched without regard to letter
// case), writing changes only the line of the key it writes, so comments,
// unknown keys, key positions, letter case and line endings stay as found.
#ifndef KIV_TINIEDITOR_H
#define KIV_TINIEDITOR_H

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace kiv {

class TIniEditor {
public:
    TIniEditor() = default;
    // Splits text into lines at CR, LF or CR LF; a zero byte ends the text.
    explicit TIniEditor(std::string_view text);

    void SetText(std::string_view text);
    void Clear();
    // Every line again with its own ending; lines added here end with CR LF.
    std::string Text() const;
    bool Empty() const { return Lines.empty(); }

    bool SectionExists(std::string_view section) const;
    // The trimmed value of the first key of that name in the first section of
    // that name; none when the section or key is missing. A present empty
    // value is an empty text, not none.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, const std::string& def) const;

    // Sets the value. An existing key keeps its line and its spelling; a new
    // key goes after the last non-blank line of its section; a new section
    // goes at the end, after an empty line when the text has content.
    // Writing the value a key already holds leaves its line untouched.
    // Line breaks in value become blanks.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

private:
    struct Line {
        std::string Text;    // without its ending
        std::string Ending;  // "\r\n", "\n", "\r" or empty on a last line without one
    };
    std::vector<Line> Lines;
    // What each line is, and the first header of each section name, rebuilt
    // whenever lines change so lookups do not parse again. Names and values
    // are kept as places in the line's text.
    struct LineInfo {
        enum { Other, Header, Key } Kind = Other;
        uint32_t NameAt = 0, NameLength = 0;
        uint32_t ValueAt = 0, ValueLength = 0;
    };
    struct NameHash {
        size_t operator()(std::string_view name) const;
    };
    struct NameEqual {
        bool operator()(std::string_view a, std::string_view b) const;
    };
    std::vector<LineInfo> Info;
    std::unordered_map<std::string_view, int, NameHash, NameEqual> Headers;  // views into Lines
    std::string_view NameOf(size_t line) const;
    std::string_view ValueOf(size_t line) const;
    void Reindex();
    void IndexLine(size_t i);

    // Index of the header of the first section named so, or -1.
    int FindSection(std::string_view section) const;
    // Index of the key's line inside the section that starts at header, or -1.
    int FindKey(int header, std::string_view key) const;
    // One past the last line of the section that starts at header.
    int SectionEnd(int header) const;
};

// Blanks as the INI rules see them: every byte up to and including space.
std::string_view TrimBlanks(std::string_view text);
// value with CR, LF and zero bytes made blanks, so it stays on one line.
std::string SingleLine(std::string_view value);
// ASCII letters compared without regard to case; other bytes exactly.
bool SameName(std::string_view a, std::string_view b);

}  // namespace kiv

#endif
