/*
 * Cuts texts at a separator or before their trailing digits, and converts integers to decimal text
 * and back.
 */
#include "foundation/TextRoutines.h"

#include "platform/Formats.h"
#include "platform/Exception.h"

namespace quarn {

void SplitText(std::string_view text, std::vector<std::string>& list, char separator)
{
    size_t start = 0;
    // With ';' the text "a;;b" gives "a", "" and "b"; an empty text gives one empty piece.
    for (size_t pos = text.find(separator); pos != std::string_view::npos; pos = text.find(separator, start)) {
        list.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    list.emplace_back(text.substr(start));
}

void SplitTrailingNumber(std::string_view text, std::string& digits, std::string& prefix)
{
    size_t start = text.size();
    // "AI012" gives the digits "012" and the prefix "AI"; the digits stay text, so leading zeros
    // survive.
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
        --start;
    digits = std::string(text.substr(start));
    prefix = std::string(text.substr(0, start));
}

int64_t StrToIntChecked(std::string_view text, bool positiveOnly)
{
    const int64_t value = StrToInt64(text);
    // Zero passes; only values below it are refused.
    if (positiveOnly && value < 0)
        throw EConvertError("Допустимо только положительное число");
    return value;
}

std::string IntToAnsiStr(int64_t value) { return std::to_string(value); }

int64_t AnsiStrToInt(std::string_view text) { return StrToInt64(text); }

} // namespace quarn
