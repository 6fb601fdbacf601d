/*
 * Writes and reads CSV records with quoted fields, and turns a file's bytes into UTF-8 text.
 * TCsvReader moves one position through the text, a record per call, so a quoted field may span
 * several lines.
 */
#include "foundation/CsvText.h"

#include "platform/TextEncoding.h"


namespace quarn {

std::string CsvQuoteField(std::string_view field)
{
    // These are the characters that would end a field or a record, or open quotes, on reading. The
    // field a"b becomes "a""b".
    if (field.find_first_of(";\"\r\n") == std::string_view::npos)
        return std::string(field);
    std::string quoted;
    quoted.reserve(field.size() + 2);
    quoted += '"';
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string CsvJoinFields(const std::vector<std::string>& fields)
{
    std::string record;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            record += kCsvSeparator;
        record += CsvQuoteField(fields[i]);
    }
    return record;
}

std::string CsvFileText(std::string_view bytes)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // The byte order mark alone decides: with it the bytes are UTF-8, without it they are in the
    // ANSI code page.
    if (bytes.starts_with(kByteOrderMark))
        return SanitizeUtf8(bytes.substr(kByteOrderMark.size()));
    return AnsiToUtf8(bytes);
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
        // A quote opens quoting only at the start of a field; in ab"c it is an ordinary character.
        if (c == '"' && field.empty()) {
            quoted = true;
        } else if (c == kCsvSeparator) {
            fields.push_back(std::move(field));
            field.clear();
        } else if (c == '\r' || c == '\n') {
            // CR LF ends one record, not two.
            if (c == '\r' && FPos < FText.size() && FText[FPos] == '\n')
                ++FPos;
            break;
        } else {
            field += c;
        }
    }
    // Adds the last field, also when the text stops without a line break; a blank line gives one
    // empty field.
    fields.push_back(std::move(field));
    return true;
}

} // namespace quarn
