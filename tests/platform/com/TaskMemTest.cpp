/*
 * Checks the two kinds of wide string: counted BSTRs and zero-terminated task-memory strings, with
 * their conversion from and to UTF-8 and their treatment of null, empty and oversized input. Each
 * kind has its own release, SysFreeString for the first and CoTaskMemFree for the second.
 */
#include "platform/com/TaskMem.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(TaskMem, BStrKeepsItsLengthAcrossZerosAndReadsAsAPlainString)
{
    const char16_t text[] = u"ab\0cd";
    // The 5 counts the zero in the middle. BStrView goes by the stored length and sees all five
    // characters, while WideStringView stops at the first zero and sees two.
    const BSTR s = SysAllocStringLen(text, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(BStrView(s), std::u16string_view(text, 5));
    EXPECT_EQ(WideStringView(s), u"ab");
    // A terminator follows the counted characters, which lets a BSTR also be read as a plain
    // string.
    EXPECT_EQ(s[5], 0);
    SysFreeString(s);

    const BSTR zeros = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(BStrView(zeros), std::u16string_view(u"\0\0\0", 3));
    SysFreeString(zeros);

    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_TRUE(BStrView(nullptr).empty());
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

TEST(TaskMem, LengthsBeyondThirtyTwoBitsOfBytesAreRefused)
{
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    // At two bytes a character this is 2^32 bytes, which wraps to 0 in 32 bits; unchecked, it
    // would pass as a tiny block.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

TEST(TaskMem, RussianTextsSurviveTheWideForms)
{
    const std::string text = "Устройство: Счётчик 1";
    const BSTR s = SysAllocStringUtf8(text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(WideStringToUtf8(s), text);
    // The length counts UTF-16 units, not bytes: 17 Cyrillic letters and 4 ASCII characters make
    // 21, against 38 bytes in UTF-8.
    EXPECT_EQ(SysStringLen(s), 21u);
    SysFreeString(s);

    const LPWSTR w = TaskMemWideString(std::string_view(text));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(WideStringToUtf8(w), text);
    CoTaskMemFree(w);
    EXPECT_EQ(WideStringToUtf8(nullptr), "");
}

// An empty text has no characters to copy from at all (a null view, an
// empty string): its copy is an empty text, and an empty BSTR the same.
TEST(TaskMem, EmptyTextsAreCopiedFromNothing)
{
    for (const std::u16string_view empty : {std::u16string_view(), std::u16string_view(u"")}) {
        const LPWSTR copy = TaskMemWideString(empty);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy[0], u'\0');
        CoTaskMemFree(copy);
    }
    const LPWSTR fromUtf8 = TaskMemWideString(std::string_view());
    ASSERT_NE(fromUtf8, nullptr);
    EXPECT_EQ(fromUtf8[0], u'\0');
    CoTaskMemFree(fromUtf8);
    const BSTR none = SysAllocStringLen(u"", 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(SysStringLen(none), 0u);
    SysFreeString(none);
}

} // namespace quarn
