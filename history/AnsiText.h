// Texts that files keep in the Windows ANSI code page (1252, Western
// European), converted to and from the UTF-8 the program works in.
#ifndef KIV_ANSITEXT_H
#define KIV_ANSITEXT_H

#include <string>
#include <string_view>

namespace kiv {

// One byte per character; characters without a code in 1252 and broken
// UTF-8 sequences become '?'.
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace kiv

#endif
