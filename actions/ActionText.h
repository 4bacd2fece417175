// Texts of the device actions' cores. The cores are Qt-free: they mark their
// Italian texts with N_ and hand them to a translate function given by the
// caller (the windows pass their catalogue lookup, kivnet-cli its own).
#ifndef KIV_ACTIONTEXT_H
#define KIV_ACTIONTEXT_H

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "NetData.h"

namespace kiv {

class TBoardsInfoFile;

// Italian text (UTF-8) in, the text to show out.
using TTranslate = std::function<std::string(const char*)>;
// Leaves every text Italian.
std::string NoTranslation(const char* text);

// "%1".."%9" of pattern replaced by args, in one pass (an argument that
// itself holds "%2" is not replaced again).
std::string FillArgs(std::string_view pattern, std::initializer_list<std::string> args);

// A device as the program names it, with its serial number, in UTF-8: the
// name from the controller's code page, or the type name when unnamed.
std::string DeviceLabel(const TDeviceEntry& entry, const TBoardsInfoFile& boards);
// A catalogue type name in UTF-8.
std::string TypeNameText(int code, const TBoardsInfoFile& boards);

// Lines joined, each ended by CR LF, as the program's text files are.
std::string JoinTextLines(const std::vector<std::string>& lines);

// The width of a UTF-8 text in characters.
size_t TextWidth(std::string_view utf8);
// Blanks put in front of text up to width characters; longer texts stay whole.
std::string RightAligned(std::string_view utf8, size_t width);

}  // namespace kiv

#endif
