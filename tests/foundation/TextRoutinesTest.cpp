/*
 * Pins the edges of three text helpers: empty pieces when splitting, a number at the end of a
 * text, and a strict integer parse that throws EConvertError.
 */
#include "foundation/TextRoutines.h"

#include "platform/Exception.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(TextRoutines, SplitTextKeepsEmptyPieces)
{
    std::vector<std::string> list{"kept"};
    // SplitText appends to what the list already holds, so "kept" stays first; the doubled and the
    // closing separator each leave an empty piece.
    SplitText("a;;b;", list, ';');
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "a", "", "b", ""}));
    list.clear();
    SplitText("", list, ';');
    EXPECT_EQ(list, (std::vector<std::string>{""}));
}

TEST(TextRoutines, SplitTrailingNumber)
{
    std::string digits, prefix;
    SplitTrailingNumber("Блок №12", digits, prefix);
    EXPECT_EQ(digits, "12");
    EXPECT_EQ(prefix, "Блок №");
    SplitTrailingNumber("abc", digits, prefix);
    EXPECT_EQ(digits, "");
    EXPECT_EQ(prefix, "abc");
    // The digits come back as text, so leading zeros survive, and the prefix is overwritten with
    // nothing.
    SplitTrailingNumber("007", digits, prefix);
    EXPECT_EQ(digits, "007");
    EXPECT_EQ(prefix, "");
}

TEST(TextRoutines, StrToIntChecked)
{
    EXPECT_EQ(StrToIntChecked("-5", false), -5);
    EXPECT_EQ(StrToIntChecked("5", true), 5);
    try {
        StrToIntChecked("-5", true);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Допустимо только положительное число");
    }
    EXPECT_THROW(StrToIntChecked("x", false), EConvertError);
    EXPECT_EQ(AnsiStrToInt(IntToAnsiStr(-123)), -123);
}

} // namespace quarn
