#include "foundation/CompactText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace quarn {

namespace {

// The text, its size and its closing NUL, as every reader sees it.
void ExpectHolds(const TCompactText& text, const std::string& expected)
{
    EXPECT_EQ(text.View(), expected);
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_EQ(text.empty(), expected.empty());
    EXPECT_EQ(text.c_str()[expected.size()], '\0');
    EXPECT_EQ(text.str(), expected);
}

} // namespace

// Either side of the 15 characters kept inside the object, and every way a
// text reaches another: copies own their characters, a move leaves an
// empty text, and a text given its own characters keeps them.
TEST(CompactText, HoldsEveryLengthThroughCopiesMovesAndAssignments)
{
    const std::vector<std::string> texts = {"",
                                            "a",
                                            std::string(14, 'b'),
                                            std::string(15, 'c'),
                                            std::string(16, 'd'),
                                            "plant/line1/pump/Давление",
                                            std::string(1000, 'e'),
                                            std::string("a\0b", 3)};
    for (const std::string& from : texts)
        for (const std::string& to : texts) {
            SCOPED_TRACE(std::to_string(from.size()) + " -> " + std::to_string(to.size()));
            TCompactText text(from);
            ExpectHolds(text, from);

            TCompactText copy(text);
            ExpectHolds(copy, from);
            if (from.size() > 15)
                EXPECT_NE(copy.c_str(), text.c_str());

            text = to;
            ExpectHolds(text, to);
            ExpectHolds(copy, from);

            copy = text;
            ExpectHolds(copy, to);

            TCompactText moved(std::move(text));
            ExpectHolds(moved, to);
            ExpectHolds(text, "");

            moved = TCompactText(from);
            ExpectHolds(moved, from);

            moved = moved.View().substr(moved.size() / 2);
            ExpectHolds(moved, from.substr(from.size() / 2));
        }
}

} // namespace quarn
