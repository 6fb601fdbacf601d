#include "foundation/CsvText.h"

namespace quarn {

std::string CsvField(std::string_view text)
{
    if (text.find_first_of(";\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string CsvLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ';';
        line += CsvField(fields[i]);
    }
    return line;
}

bool TCsvReader::ReadRecord(std::vector<std::string>& fields)
{
    fields.clear();
    if (FPos >= FText.size())
        return false;
    std::string field;
    bool quoted = false; // inside quotes
    while (FPos < FText.size()) {
        const char c = FText[FPos++];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (FPos < FText.size() && FText[FPos] == '"') {
                field += '"';
                ++FPos;
            } else {
                quoted = false;
            }
            continue;
        }
        if (c == '"' && field.empty()) {
            quoted = true;
        } else if (c == ';') {
            fields.push_back(std::move(field));
            field.clear();
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && FPos < FText.size() && FText[FPos] == '\n')
                ++FPos;
            break;
        } else {
            field += c;
        }
    }
    fields.push_back(std::move(field));
    return true;
}

} // namespace quarn
