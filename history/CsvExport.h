// Rows as CSV (RFC 4180) in UTF-8, for a spreadsheet: comma-separated,
// CRLF line ends, fields quoted where they hold a quote, a comma, a line
// break or blanks at either end; a byte-order mark first so spreadsheets
// take the file as UTF-8.
#ifndef KIV_CSVEXPORT_H
#define KIV_CSVEXPORT_H

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

std::string CsvField(std::string_view text);
// One record with its CRLF.
std::string CsvRecord(std::span<const std::string> fields);
// The whole file: the mark, the title record, then the rows.
std::string CsvText(std::span<const std::string> titles, std::span<const std::vector<std::string>> rows);
// Replaces path; false with the reason.
bool WriteCsvFile(const std::string& path, std::span<const std::string> titles,
                  std::span<const std::vector<std::string>> rows, std::string& error);

}  // namespace kiv

#endif
