/*
 * Tests the name mask matcher with a table of names and a long worst case, and the parser that
 * turns a browse continuation point into a child index.
 */
#include "opc/BrowseFilter.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

struct TMaskCase {
    const char* Name;
    const char* Mask;
    bool Matches;
};

TEST(BrowseFilterTest, MasksMatchStarsQuestionMarksAndSetsWithoutRegardToCase)
{
    // The mask must cover the whole name. For "abcabd" and "*ab?", matching "ab" at the start
    // leaves text over, so the star has to grow to "abc" before "ab" and "?" fit the rest. An
    // empty mask accepts any name, but "?" needs one character.
    const TMaskCase cases[] = {
        {"Temperature", "temp*", true},
        {"Temperature", "*RATURE", true},
        {"Temperature", "T?mp*e", true},
        {"Temperature", "T?mp", false},
        {"Temperature", "", true},
        {"", "*", true},
        {"", "?", false},
        {"A1", "A[0-9]", true},
        {"AB", "A[0-9]", false},
        {"AB", "A[!0-9]", true},
        {"A5", "A[!0-9]", false},
        {"Ab", "a[xyB]", true},
        {"Давление", "давл*", true},      // Cyrillic letters fold too
        {"ДАВЛЕНИЕ", "*ение", true},
        {"Дав", "Д?в", true},            // ? is one character, not one byte
        {"A[1", "A[1", true},            // an unclosed "[" is an ordinary character
        {"x-y", "x[-]y", true},
        {"Flow.Total", "*.*", true},
        {"aaa", "a*a*a*a", false},
        {"abcabd", "*ab?", true},
        {"abcabd", "*abc", false},
    };
    for (const TMaskCase& c : cases)
        EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Matches) << c.Name << " ~ " << c.Mask;
}

// Backtracking matchers take exponential time here; this one walks the name once.
TEST(BrowseFilterTest, ManyStarsAgainstALongNameEndQuickly)
{
    // The name holds no "b", so the matcher can only refuse it after the stars have had their
    // chance over all 4000 characters.
    const std::string name(4000, 'a');
    std::string mask;
    for (int i = 0; i < 100; ++i)
        mask += "*a";
    EXPECT_FALSE(MatchesMask(name, mask + "*b"));
    EXPECT_TRUE(MatchesMask(name + "b", mask + "*[b]"));
}

TEST(BrowseFilterTest, ContinuationPointsAreDecimalIndexes)
{
    // The upper limit is 2147483647: the next number would fit uint32_t but is refused. An empty
    // point means the start, index 0.
    struct {
        std::u16string Point;
        bool Valid;
        uint32_t Index;
    } const cases[] = {
        {u"", true, 0},          {u"0", true, 0},   {u"2", true, 2},       {u"0042", true, 42},
        {u"2147483647", true, 2147483647u},        {u"2147483648", false, 0}, {u"99999999999999999999", false, 0},
        {u"-1", false, 0},       {u" 2", false, 0}, {u"2a", false, 0},     {u"x", false, 0},
        {u"\u0662", false, 0}, // an Arabic-Indic two is no decimal digit here
    };
    for (const auto& c : cases) {
        // None of the cases expects 77, so a parser that reports success without setting the index
        // is caught.
        uint32_t index = 77;
        // Narrowing the characters only serves the failure message; the parser gets the full
        // UTF-16 text.
        EXPECT_EQ(ParseContinuationPoint(c.Point, index), c.Valid) << std::string(c.Point.begin(), c.Point.end());
        if (c.Valid)
            EXPECT_EQ(index, c.Index);
    }
}

} // namespace
} // namespace quarn
