#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Appends each piece before an occurrence of Separator (empty pieces kept),
// then the rest after the last one (also when empty).
void SplitText(std::string_view text, std::vector<std::string>& list, char separator);

// Digits = the run of decimal digits at the very end of Text; Prefix = the rest.
void SplitTrailingNumber(std::string_view text, std::string& digits, std::string& prefix);

// The integer of Text; EConvertError for a text that is no integer, and with
// PositiveOnly for a negative value ("Допустимо только положительное число").
int64_t StrToIntChecked(std::string_view text, bool positiveOnly);

// Decimal text in the ANSI code page and back (digits are the same bytes).
std::string IntToAnsiStr(int64_t value);
int64_t AnsiStrToInt(std::string_view text); // EConvertError

} // namespace quarn
