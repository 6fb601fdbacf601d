#include "platform/com/TaskMem.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(TaskMem, BStrKeepsItsLengthAcrossZerosAndReadsAsAPlainString)
{
    const char16_t text[] = u"ab\0cd";
    const BSTR s = SysAllocStringLen(text, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(BStrView(s), std::u16string_view(text, 5));
    EXPECT_EQ(WideStringView(s), u"ab");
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
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

TEST(TaskMem, RussianTextsSurviveTheWideForms)
{
    const std::string text = "Устройство: Счётчик 1";
    const BSTR s = SysAllocStringUtf8(text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(WideStringToUtf8(s), text);
    EXPECT_EQ(SysStringLen(s), 21u);
    SysFreeString(s);

    const LPWSTR w = TaskMemWideString(std::string_view(text));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(WideStringToUtf8(w), text);
    CoTaskMemFree(w);
    EXPECT_EQ(WideStringToUtf8(nullptr), "");
}

} // namespace quarn
