#include "platform/TextCase.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(TextCase, NamesMatchIgnoringLetterCaseInAnyScript)
{
    struct TCase {
        const char* A;
        const char* B;
        bool Same;
    };
    const TCase cases[] = {
        {"COM3", "com3", true},
        {"Канал №1", "КАНАЛ №1", true},
        {"ёлка", "ЁЛКА", true},
        {"Straße", "STRASSE", true}, // full folding, not letter by letter
        {"ΣΊΣΥΦΟΣ", "σίσυφος", true},
        {"Канал", "Канал ", false},
        {"Канал", "Kанал", false}, // a Latin K is another letter
        {"", "", true},
        {"\xFF\xFE", "\xFF\xFE", true}, // not UTF-8: only an exact match
        {"\xFF" "A", "\xFF" "a", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SameTextIgnoringCase(c.A, c.B), c.Same) << c.A << " / " << c.B;
    EXPECT_EQ(FoldCase("ЛИНИЯ Север"), "линия север");
}

} // namespace quarn
