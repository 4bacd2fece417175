// Comma-separated values as RFC 4180 lays them out (CR LF line ends,
// fields quoted when they hold a comma, a quote or a line break, quotes
// doubled), in UTF-8 with its byte-order mark so that spreadsheets take the
// accented letters as they are.
#ifndef KIV_CSVWRITER_H
#define KIV_CSVWRITER_H

#include <span>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// One field. A text that a spreadsheet would take for a formula (it starts
// with = + - @ or a tab or CR) gets a leading apostrophe, so opening the
// file never runs anything.
std::string CsvField(std::string_view text);
// The fields joined by commas, ended by CR LF, appended to out.
void AppendCsvRecord(std::string& out, std::span<const std::string> fields);

}  // namespace kiv

#endif
