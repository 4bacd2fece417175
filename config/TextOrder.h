// The order in which trees list their nodes: letters before case, numbers by
// value, so "KN-16I 9" comes before "KN-16I 19".
#ifndef KIV_TEXTORDER_H
#define KIV_TEXTORDER_H

#include <string_view>

namespace kiv {

// Compares two UTF-8 texts: -1, 0 or 1. Runs of digits compare by their
// value; letters compare without case and accents first (a, A, à side by
// side), then lower case before upper case and finally byte by byte, so
// only equal texts compare equal.
int NaturalCompare(std::string_view a, std::string_view b);
inline bool NaturalLess(std::string_view a, std::string_view b) { return NaturalCompare(a, b) < 0; }

}  // namespace kiv

#endif
