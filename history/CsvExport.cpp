/*
 * Builds CSV text in memory and writes it out. CsvField quotes one field, and CsvRecord joins
 * fields with commas and ends them with CRLF. CsvText puts the UTF-8 byte-order mark and the title
 * record before the rows. WriteCsvFile passes the finished text to WriteWholeFile.
 */
#include "CsvExport.h"

#include <span>

#include "HistoryFile.h"

namespace kiv {

std::string CsvField(std::string_view text)
{
    // A field that starts or ends with a space or a tab is quoted as well. For example, " a" gives
    // "\" a\"", and a"b gives "\"a\"\"b\"".
    const bool quote = text.find_first_of("\",\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' ||
                                          text.back() == '\t'));
    if (!quote)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string CsvRecord(std::span<const std::string> fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += ',';
        line += CsvField(fields[i]);
    }
    line += "\r\n";
    return line;
}

std::string CsvText(std::span<const std::string> titles, std::span<const std::vector<std::string>> rows)
{
    std::string text = "\xEF\xBB\xBF";
    text += CsvRecord(titles);
    for (const auto& row : rows)
        text += CsvRecord(row);
    return text;
}

bool WriteCsvFile(const std::string& path, std::span<const std::string> titles,
                  std::span<const std::vector<std::string>> rows, std::string& error)
{
    const std::string text = CsvText(titles, rows);
    return WriteWholeFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), {}, error);
}

}  // namespace kiv
