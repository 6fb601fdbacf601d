/*
 * Pins down the text forms of numbers, dates and times in both directions. Numbers use a point,
 * while dates and names follow Russian custom. The Try functions report bad text by returning
 * false, and the plain ones raise EConvertError.
 */
#include "platform/Formats.h"

#include "platform/Exception.h"

#include <cmath>
#include <gtest/gtest.h>

namespace quarn {

TEST(Formats, FloatToStrUsesTheGeneralFormWithFifteenDigits)
{
    // Fifteen significant digits decide the form: 123456789012345 just fits and stays plain, while
    // 1e15 needs sixteen and gets an exponent. Small values switch between 0.0001 and 0.00001. The
    // exponent has no plus sign and no padding.
    const std::pair<double, const char*> cases[] = {
        {1.5, "1.5"},         {-0.25, "-0.25"},        {0, "0"},
        {100, "100"},         {1.0 / 3, "0.333333333333333"},
        {0.0001, "0.0001"},   {0.00001, "1E-5"},       {1.5e-7, "1.5E-7"},
        {1e15, "1E15"},       {123456789012345.0, "123456789012345"},
        {1.5e300, "1.5E300"}, {NAN, "NAN"},            {INFINITY, "INF"},
        {-INFINITY, "-INF"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FloatToStr(value), text) << value;
    // As a double, 12.3f is about 12.30000019, so fifteen digits would show the float's rounding;
    // seven hide it.
    EXPECT_EQ(FloatToStr(12.3f, 7), "12.3");
}

TEST(Formats, StrToFloatAcceptsOnlyTheFixedForm)
{
    double v = 0;
    EXPECT_TRUE(TryStrToFloat(" 1.5 ", v));
    EXPECT_DOUBLE_EQ(v, 1.5);
    EXPECT_TRUE(TryStrToFloat("+2E3", v));
    EXPECT_DOUBLE_EQ(v, 2000);
    EXPECT_TRUE(TryStrToFloat("nan", v));
    EXPECT_TRUE(std::isnan(v));
    for (const char* bad : {"", "1,5", "1.5x", "--1", "+-1", "++1", "abc", "."})
        EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
    EXPECT_THROW(StrToFloat("1,5"), EConvertError);
}

TEST(Formats, IntegersInDecimalAndHex)
{
    int64_t v = 0;
    const std::pair<const char*, int64_t> good[] = {
        {"42", 42}, {" -7", -7}, {"+5", 5}, {"$FF", 255}, {"0x10", 16}, {"-9223372036854775808", INT64_MIN}};
    for (const auto& [text, value] : good) {
        ASSERT_TRUE(TryStrToInt64(text, v)) << text;
        EXPECT_EQ(v, value) << text;
    }
    // Spaces are accepted before an integer but not after it. 9223372036854775808 is one more than
    // the largest 64-bit value.
    for (const char* bad : {"", "-", "12 ", "1.0", "9223372036854775808", "$", "0x", "12a"})
        EXPECT_FALSE(TryStrToInt64(bad, v)) << bad;
    // 2 to the power 32 fits 64 bits but not the 32-bit result.
    EXPECT_THROW(StrToInt("4294967296"), EConvertError);
}

TEST(Formats, DatesAndTimesUseTheRussianForms)
{
    const TDateTime value = EncodeDateTime({2024, 3, 5, 7, 8, 9, 0});
    EXPECT_EQ(DateToStr(value), "05.03.2024");
    EXPECT_EQ(TimeToStr(value), "7:08:09");
    EXPECT_EQ(DateTimeToStr(value), "05.03.2024 7:08:09");
    // A time of midnight is left out of the text.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "05.03.2024");

    TDateTime parsed = 0;
    ASSERT_TRUE(TryStrToDateTime("05.03.2024 7:08:09", parsed));
    EXPECT_DOUBLE_EQ(parsed, value);
    ASSERT_TRUE(TryStrToDateTime("5.3.2024 07:08:09.5", parsed));
    // The digits after the point are a fraction of a second, so .5 is 500 milliseconds, not 5.
    EXPECT_EQ(DecodeDateTime(parsed).Millisecond, 500);
    ASSERT_TRUE(TryStrToDateTime("12:30", parsed));
    // A day is 1, so 12:30 is half a day plus 30 of 1440 minutes, or 1/48.
    EXPECT_DOUBLE_EQ(parsed, 0.5 + 1.0 / 48);
    for (const char* bad : {"", "31.02.2024", "2024-03-05", "05.03.2024 25:00", "05.03.2024x", "5:", "05.03"})
        EXPECT_FALSE(TryStrToDateTime(bad, parsed)) << bad;
    EXPECT_EQ(FormatSettings().LongMonthNames[0], "Январь");
    EXPECT_EQ(FormatSettings().ThousandSeparator, "\u00A0");
}

} // namespace quarn
