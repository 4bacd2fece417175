/*
 * Formats CSV fields and appends whole records to a caller's string. The apostrophe is added
 * before the quoting test, so it ends up inside the quotes.
 */
#include "CsvWriter.h"

namespace kiv {

std::string CsvField(std::string_view text)
{
    std::string field;
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                          text[0] == '\r'))
        field = "'";
    field += text;
    // For example, "=a,b" becomes "'=a,b", which holds a comma and is written as "\"'=a,b\"".
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void AppendCsvRecord(std::string& out, std::span<const std::string> fields)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        out += CsvField(fields[i]);
    }
    out += "\r\n";
}

}  // namespace kiv
