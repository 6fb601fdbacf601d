#pragma once
// The program's fixed formats: dates "dd.MM.yyyy", times "h:mm:ss", "." as
// decimal separator and ";" as list separator, whatever the process locale.
#include "platform/DateTime.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

struct TFormatSettings {
    char DateSeparator = '.';
    std::string ShortDateFormat = "dd.MM.yyyy";
    std::string LongDateFormat = "d MMMM yyyy 'г.'";
    char TimeSeparator = ':';
    std::string ShortTimeFormat = "h:mm";
    std::string LongTimeFormat = "h:mm:ss";
    std::string TimeAMString;
    std::string TimePMString;
    char DecimalSeparator = '.';
    std::string ThousandSeparator = "\u00A0";
    char ListSeparator = ';';
    std::array<std::string, 12> ShortMonthNames{"янв", "фев", "мар", "апр", "май", "июн",
                                                "июл", "авг", "сен", "окт", "ноя", "дек"};
    std::array<std::string, 12> LongMonthNames{"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                               "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
    std::array<std::string, 7> ShortDayNames{"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
    std::array<std::string, 7> LongDayNames{"воскресенье", "понедельник", "вторник", "среда",
                                            "четверг",     "пятница",     "суббота"};
    int TwoDigitYearCenturyWindow = 0;
    int CurrencyFormat = 1;
    int NegCurrFormat = 5;
    int CurrencyDecimals = 2;
};

// The one set of formats of the process. Nothing reads the locale, so the
// start-up's SetFixedFormatSettings has nothing left to change.
const TFormatSettings& FormatSettings();
void SetFixedFormatSettings();

// Numbers. FloatToStr gives the shortest general form with Precision
// significant digits ("1.5", "1E15", "1.5E-5", "NAN", "INF", "-INF").
std::string FloatToStr(double value, int precision = 15);
bool TryStrToFloat(std::string_view text, double& value);
double StrToFloat(std::string_view text); // EConvertError
// Decimal, or hexadecimal after "$" or "0x"; leading blanks allowed.
bool TryStrToInt64(std::string_view text, int64_t& value);
int64_t StrToInt64(std::string_view text); // EConvertError
int StrToInt(std::string_view text);       // EConvertError, also out of 32-bit range

// Dates and times in the fixed formats. DateTimeToStr leaves out a zero time.
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);
bool TryStrToDate(std::string_view text, TDateTime& value);
bool TryStrToTime(std::string_view text, TDateTime& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value);
TDateTime StrToDateTime(std::string_view text); // EConvertError

std::string Trim(std::string_view text);
std::string LowerCaseAscii(std::string_view text);
std::string UpperCaseAscii(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);

} // namespace quarn
