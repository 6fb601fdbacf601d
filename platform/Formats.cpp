/*
 * Converts numbers, dates and times to text and back in one fixed notation that does not depend on
 * the process locale. The TryStrTo functions answer false for bad text, and the throwing forms
 * wrap them and raise EConvertError. Date and time parsing moves a shared position through the
 * text: the small readers advance it, and the public function requires that it ends exactly at the
 * end of the text. The readers check only the syntax; whether the parts form a real date or time
 * is left to TryEncodeDateTime.
 */
#include "platform/Formats.h"

#include "platform/Clock.h"
#include "platform/Exception.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quarn {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimView(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Reads an unsigned decimal number of at most MaxDigits digits at pos.
bool ReadNumber(std::string_view text, size_t& pos, int maxDigits, int& value)
{
    const size_t start = pos;
    value = 0;
    // The digit limit keeps the value small and leaves further digits unread: "123:00" read as a
    // time takes 12 as the hour, and the colon expected next meets "3" and fails.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && static_cast<int>(pos - start) < maxDigits)
        value = value * 10 + (text[pos++] - '0');
    return pos > start;
}

bool Expect(std::string_view text, size_t& pos, char c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// "h:mm[:ss[.zzz]]" at pos; hours 0..23.
bool ReadTime(std::string_view text, size_t& pos, TDateTimeParts& p)
{
    if (!ReadNumber(text, pos, 2, p.Hour) || !Expect(text, pos, ':') || !ReadNumber(text, pos, 2, p.Minute))
        return false;
    p.Second = p.Millisecond = 0;
    if (Expect(text, pos, ':')) {
        if (!ReadNumber(text, pos, 2, p.Second))
            return false;
        if (Expect(text, pos, '.')) {
            const size_t start = pos;
            if (!ReadNumber(text, pos, 3, p.Millisecond))
                return false;
            // The digits are a decimal fraction of a second, so short ones are scaled up: ".5"
            // becomes 500 and ".05" becomes 50.
            for (size_t digits = pos - start; digits < 3; ++digits)
                p.Millisecond *= 10;
        }
    }
    return true;
}

// "d.M.yyyy" at pos; a one- or two-digit year is taken in the current century.
bool ReadDate(std::string_view text, size_t& pos, TDateTimeParts& p)
{
    if (!ReadNumber(text, pos, 2, p.Day) || !Expect(text, pos, '.') || !ReadNumber(text, pos, 2, p.Month) ||
        !Expect(text, pos, '.'))
        return false;
    const size_t start = pos;
    if (!ReadNumber(text, pos, 4, p.Year))
        return false;
    // The count of digits decides, not the value: when the current year is 2025, "24" gives 2024
    // and "99" gives 2099, while "0024" stays the year 24.
    if (pos - start <= 2)
        p.Year += DecodeDateTime(Now()).Year / 100 * 100;
    return true;
}

} // namespace

const TFormatSettings& FormatSettings()
{
    static const TFormatSettings settings;
    return settings;
}

void SetFixedFormatSettings()
{
    // Nothing to do: no routine of the program reads the process locale.
}

std::string FloatToStr(double value, int precision)
{
    // Handled before to_chars, which would write these in lower case; TryStrToFloat reads all
    // three names back.
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // to_chars, unlike printf, never looks at the process locale.
    char buffer[64];
    // Precision counts significant digits, not decimals: 1234.5678 with precision 6 gives
    // "1234.57".
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, precision);
    std::string text(buffer, result.ptr);
    // The general form writes "1.5e-05"; the fixed form is "1.5E-5".
    const size_t e = text.find('e');
    if (e == std::string::npos)
        return text;
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        negative = exponent[0] == '-';
        exponent.erase(0, 1);
    }
    // Drops leading zeros, so "05" becomes "5". For an exponent of zeros alone the search gives
    // npos, and the minimum then keeps the last digit.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "E" + (negative ? "-" : "") + exponent;
}

bool TryStrToFloat(std::string_view text, double& value)
{
    text = TrimView(text);
    if (text.empty())
        return false;
    const std::string upper = UpperCaseAscii(text);
    if (upper == "NAN") {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (upper == "INF" || upper == "+INF" || upper == "-INF") {
        value = upper[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    // from_chars knows no "+" and no locale; the decimal separator is always ".".
    if (text.front() == '+') {
        // A second sign must be refused here, since from_chars takes a minus itself and would read
        // "+-5" as -5.
        text.remove_prefix(1);
        if (text.empty() || text.front() == '+' || text.front() == '-')
            return false;
    }
    double parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
    // The end check refuses trailing text such as "1.5kg", and ec refuses a number outside the
    // range of double such as "1e999". The caller's value is untouched in both cases.
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    value = parsed;
    return true;
}

double StrToFloat(std::string_view text)
{
    double value = 0;
    if (!TryStrToFloat(text, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

bool TryStrToInt64(std::string_view text, int64_t& value)
{
    // Only leading blanks are skipped: " 42" is read, but "42 " fails at the end check below.
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The prefix is looked for after the sign, so "-$10" is -16.
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    // Parsed as unsigned so that the full 64 bits fit; from_chars takes no minus for an unsigned
    // type, so "--5" fails.
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    if (base == 16 && !negative) {
        value = static_cast<int64_t>(magnitude); // "$FFFFFFFFFFFFFFFF" is -1, as hex texts are bit patterns
        return true;
    }
    // The negative range reaches one further: 9223372036854775808 passes only with a minus. Signed
    // hex is held to the same limits, so "-$FFFFFFFFFFFFFFFF" is refused.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit)
        return false;
    // Negating in unsigned arithmetic wraps without overflow, so a magnitude of 2^63 gives the
    // smallest int64_t.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

int64_t StrToInt64(std::string_view text)
{
    int64_t value = 0;
    if (!TryStrToInt64(text, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

int StrToInt(std::string_view text)
{
    int64_t value = 0;
    // Hex texts are bit patterns of 64 bits, not 32: "$FFFFFFFF" is 4294967295 and raises here
    // instead of giving -1.
    if (!TryStrToInt64(text, value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return static_cast<int>(value);
}

std::string DateToStr(TDateTime value)
{
    const TDateTimeParts p = DecodeDateTime(value);
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%02d.%02d.%04d", p.Day, p.Month, p.Year);
    return buffer;
}

std::string TimeToStr(TDateTime value)
{
    const TDateTimeParts p = DecodeDateTime(value);
    char buffer[32];
    // The hour has no leading zero, and milliseconds are dropped, not rounded: 7:05:09.900 gives
    // "7:05:09".
    std::snprintf(buffer, sizeof(buffer), "%d:%02d:%02d", p.Hour, p.Minute, p.Second);
    return buffer;
}

std::string DateTimeToStr(TDateTime value)
{
    const TDateTimeParts p = DecodeDateTime(value);
    // Exact midnight is written as the date alone, which TryStrToDateTime reads back as midnight.
    // Milliseconds count too, so half a second past midnight still gets "0:00:00".
    if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.Millisecond == 0)
        return DateToStr(value);
    return DateToStr(value) + " " + TimeToStr(value);
}

bool TryStrToDate(std::string_view text, TDateTime& value)
{
    text = TrimView(text);
    TDateTimeParts p;
    size_t pos = 0;
    return ReadDate(text, pos, p) && pos == text.size() && TryEncodeDateTime(p, value);
}

bool TryStrToTime(std::string_view text, TDateTime& value)
{
    text = TrimView(text);
    TDateTimeParts p;
    size_t pos = 0;
    if (!ReadTime(text, pos, p) || pos != text.size())
        return false;
    // This is day zero of TDateTime, so the result is the bare fraction of a day: "12:00" gives
    // 0.5.
    p.Year = 1899, p.Month = 12, p.Day = 30;
    return TryEncodeDateTime(p, value);
}

bool TryStrToDateTime(std::string_view text, TDateTime& value)
{
    text = TrimView(text);
    TDateTimeParts p;
    size_t pos = 0;
    // A text with no date may be a time alone. In "7:30" the day reads as 7 and the missing dot
    // fails, so the whole text is parsed again from its start as a time.
    if (!ReadDate(text, pos, p))
        return TryStrToTime(text, value);
    if (pos < text.size()) {
        // At least one blank must part date and time: in "1.2.20247:30" the year stops after 2024,
        // and the "7" is refused.
        if (!IsBlank(text[pos]))
            return false;
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
        if (!ReadTime(text, pos, p))
            return false;
    }
    return pos == text.size() && TryEncodeDateTime(p, value);
}

TDateTime StrToDateTime(std::string_view text)
{
    TDateTime value = 0;
    if (!TryStrToDateTime(text, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
    return value;
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

// Only A to Z change; the bytes of other UTF-8 letters lie outside that range and pass through as
// they are.
std::string LowerCaseAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string UpperCaseAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Case is ignored for Latin letters only: "Abc" equals "aBC", but Cyrillic texts that differ in
// case stay different.
bool SameTextAscii(std::string_view a, std::string_view b) { return LowerCaseAscii(a) == LowerCaseAscii(b); }

} // namespace quarn
