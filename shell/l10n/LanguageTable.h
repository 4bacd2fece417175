// The languages the program can name: a code as the catalogues are named and
// its English name. Rows are fixed; their index is what a language list item
// carries.
#ifndef KIV_LANGUAGETABLE_H
#define KIV_LANGUAGETABLE_H

#include <string_view>

namespace kiv {

struct TLanguageRow {
    const char *Code;
    const char *Name;  // English, passed through the translate call when shown
};

inline constexpr int LanguageCount = 193;
extern const TLanguageRow LanguageTable[LanguageCount];

// The row whose code equals code exactly, or -1.
int LanguageRowIndex(std::string_view code);

}  // namespace kiv

#endif
