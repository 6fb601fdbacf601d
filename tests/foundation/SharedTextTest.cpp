#include "foundation/SharedText.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

TEST(SharedTextPool, EqualTextsShareOneBodyAndOthersGetTheirOwn)
{
    TSharedTextPool pool(16);
    const TSharedText first = pool.Get("SentPackets");
    const TSharedText again = pool.Get(std::string("Sent") + "Packets");
    const TSharedText other = pool.Get("BadPackets");
    EXPECT_EQ(first.View().data(), again.View().data());
    EXPECT_NE(first.View().data(), other.View().data());
    EXPECT_EQ(again.View(), "SentPackets");
    EXPECT_EQ(other.View(), "BadPackets");
    EXPECT_TRUE(pool.Get("").empty());
    EXPECT_EQ(pool.Count(), 2u);
}

// Past its limit the pool starts afresh: texts handed out stay valid, and
// it never holds more than the limit.
TEST(SharedTextPool, ForgetsEverythingPastItsLimitWithoutHarmingTextsInUse)
{
    TSharedTextPool pool(3);
    const TSharedText a = pool.Get("a");
    pool.Get("b");
    pool.Get("c");
    EXPECT_EQ(pool.Count(), 3u);
    const TSharedText d = pool.Get("d");
    EXPECT_EQ(pool.Count(), 1u);
    const TSharedText aAgain = pool.Get("a");
    EXPECT_NE(a.View().data(), aAgain.View().data());
    EXPECT_EQ(a.View(), "a");
    EXPECT_EQ(d.View(), "d");
    EXPECT_EQ(pool.Get("d").View().data(), d.View().data());
}

// Every length keeps its characters, its size and a closing NUL, whether it
// came from a std::string, a view or a C text; NULs inside are characters
// like any other unless a C text ends there.
TEST(SharedText, KeepsEveryCharacterAndEndsWithANul)
{
    const std::string withNul("до\0после", std::strlen("до") + 1 + std::strlen("после"));
    const struct {
        const char* Name;
        TSharedText Text;
        std::string Expected;
    } cases[] = {
        {"one character", TSharedText("r"), "r"},
        {"short", TSharedText(std::string("SentPackets")), "SentPackets"},
        {"fifteen", TSharedText(std::string_view("123456789012345")), "123456789012345"},
        {"sixteen", TSharedText("1234567890123456"), "1234567890123456"},
        {"full name", TSharedText("Узел учета 1.Текущие.Объем в рабочих условиях"),
         "Узел учета 1.Текущие.Объем в рабочих условиях"},
        {"long", TSharedText(std::string(5000, 'x')), std::string(5000, 'x')},
        {"inner NUL from a string", TSharedText(withNul), withNul},
        {"inner NUL from a view", TSharedText(std::string_view(withNul)), withNul},
        {"C text ends at its NUL", TSharedText(withNul.c_str()), "до"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(c.Text.empty());
        EXPECT_EQ(c.Text.size(), c.Expected.size());
        EXPECT_EQ(c.Text.View(), c.Expected);
        EXPECT_EQ(c.Text.c_str(), c.Text.View().data());
        EXPECT_EQ(c.Text.c_str()[c.Expected.size()], '\0');
        EXPECT_TRUE(c.Text == c.Expected);
        EXPECT_TRUE(c.Text == TSharedText(c.Expected));
    }
}

// An empty text, however made, holds no block, and what it shows is still a
// valid empty C text.
TEST(SharedText, EmptyTextsHoldNothingAndStillShowAnEmptyCText)
{
    const TSharedText texts[] = {TSharedText(), TSharedText(""), TSharedText(std::string()),
                                 TSharedText(std::string_view())};
    for (const TSharedText& text : texts) {
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(text.size(), 0u);
        EXPECT_EQ(text.View(), "");
        ASSERT_NE(text.c_str(), nullptr);
        EXPECT_STREQ(text.c_str(), "");
        EXPECT_NE(text.View().data(), nullptr);
        EXPECT_TRUE(text == TSharedText());
        EXPECT_FALSE(text == TSharedText("a"));
    }
    static_assert(sizeof(TSharedText) == sizeof(void*));
}

// The last copy to go frees the text, not the first: copies made and dropped
// in any order leave the survivors readable (a sanitizer build sees a
// freed or leaked block).
TEST(SharedText, TheLastCopyToGoFreesTheText)
{
    std::vector<TSharedText> copies;
    {
        const TSharedText original("Узел учета 1.Текущие.Давление");
        for (int i = 0; i < 10; ++i)
            copies.push_back(original);
    }
    TSharedText assigned;
    assigned = copies[3];
    copies.erase(copies.begin(), copies.begin() + 5);
    assigned = assigned; // NOLINT: a text assigned to itself keeps it
    copies.clear();
    EXPECT_EQ(assigned.View(), "Узел учета 1.Текущие.Давление");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Hundreds of thousands of tags each keep a full name of 20-40 characters:
// one of them must cost one small heap chunk (a 48-byte one), not a count
// block plus a separate block for the characters (96 bytes).
TEST(SharedText, AFullNameCostsOneSmallHeapChunk)
{
    constexpr size_t kTexts = 1000;
    std::vector<TSharedText> texts;
    texts.reserve(kTexts);
    std::vector<std::string> names;
    names.reserve(kTexts);
    for (size_t i = 0; i < kTexts; ++i)
        names.push_back("Device" + std::to_string(1000 + i) + ".Values.Register" + std::to_string(i % 10) + "123");
    ASSERT_EQ(names[0].size(), 30u);

    const size_t before = mallinfo2().uordblks;
    for (const std::string& name : names)
        texts.emplace_back(name);
    const size_t perText = (mallinfo2().uordblks - before) / kTexts;
    EXPECT_LE(perText, 56u) << "bytes of heap a 30-character text holds";
}
#endif

} // namespace quarn
