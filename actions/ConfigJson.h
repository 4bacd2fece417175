// Configurations as text: a configuration file's record as JSON that people
// can read and version control can diff (stable order, one value per line),
// and back. The JSON names units by serial number and board types by their
// catalogue names; whatever a person does not edit (reserved bytes, bytes
// behind a name's end, entries not in use) rides along under "raw", so an
// export read back gives the same bytes. The password is never exported.
#ifndef KIV_CONFIGJSON_H
#define KIV_CONFIGJSON_H

#include <string>
#include <string_view>

#include "NetData.h"

namespace kiv {

class TBoardsInfoFile;

inline constexpr const char* ConfigJsonFormat = "KivNetController configuration";
constexpr int ConfigJsonVersion = 1;
// Larger texts are refused before they are parsed.
constexpr size_t MaxConfigJsonBytes = 16u << 20;

// The JSON text (ends with a line break). The record's password is left out.
std::string ExportConfigJson(const TNetConfig& cfg, const TBoardsInfoFile& boards);

// Reads a JSON text into out (the password zero, as in a file). The text must
// have the shape ExportConfigJson writes, with every value in the range of
// its field; refused with error naming the field ("devices[3].serial: ...")
// and out untouched otherwise. This checks the form only: whether the
// configuration keeps the editor's rules is for the caller to ask.
bool ImportConfigJson(std::string_view text, TNetConfig& out, std::string& error);

}  // namespace kiv

#endif
