/*
 * Converts text between UTF-8, a selectable single-byte code page and UTF-16, and checks what
 * replaces the parts that cannot be carried over. The code page is state shared by the tests: one
 * of them changes it, while the first two count on 1251 being in force.
 */
#include "platform/TextEncoding.h"

#include "platform/Exception.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(TextEncoding, Windows1251RoundTripsCyrillic)
{
    const std::string text = "Ошибка ёЁ №5";
    const std::string ansi = Utf8ToAnsi(text);
    EXPECT_EQ(ansi, "\xCE\xF8\xE8\xE1\xEA\xE0 \xB8\xA8 \xB9" "5");
    EXPECT_EQ(AnsiToUtf8(ansi), text);
}

TEST(TextEncoding, UnmappableCharactersAndInvalidUtf8BecomeQuestionMarks)
{
    EXPECT_EQ(Utf8ToAnsi("a€b"), "a\x88" "b"); // the euro sign exists in 1251
    EXPECT_EQ(Utf8ToAnsi("日本"), "??");
    // Two bad bytes give two question marks, so the replacement goes byte by byte and the valid
    // neighbours survive.
    EXPECT_EQ(Utf8ToAnsi("a\xFF\xC0z"), "a??z");
    EXPECT_EQ(Utf8ToAnsi(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(TextEncoding, CodePageIsASetting)
{
    SetAnsiCodePage(1252);
    EXPECT_EQ(Utf8ToAnsi("é"), "\xE9");
    EXPECT_EQ(Utf8ToAnsi("Ж"), "?");
    EXPECT_THROW(SetAnsiCodePage(99999), EConvertError);
    // A refused code page must leave the earlier choice in force, so 1252 is still expected below.
    EXPECT_THROW(SetAnsiCodePage(932), EConvertError); // multi-byte
    EXPECT_EQ(AnsiCodePage(), 1252);
    EXPECT_EQ(AnsiToUtf8("plain \xE9"), "plain é");
    // A code page that moves even the ASCII letters: plain text is converted too.
    SetAnsiCodePage(500);
    EXPECT_EQ(AnsiToUtf8("A"), "\u00A0");
    SetAnsiCodePage(kDefaultAnsiCodePage);
    EXPECT_EQ(AnsiToUtf8("A"), "A");
    EXPECT_EQ(Utf8ToAnsi("Ж"), "\xC6");
}

TEST(TextEncoding, Utf16AndValidation)
{
    EXPECT_EQ(Utf8ToUtf16("Aж😀"), (std::u16string{u'A', u'ж', 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(u"Aж\xD83D\xDE00"), "Aж😀");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD"); // lone surrogate
    // In order: an overlong form, an encoded surrogate, a value above U+10FFFF, a cut-off sequence
    // and a stray continuation byte.
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
        EXPECT_FALSE(IsValidUtf8(bad)) << bad;
        EXPECT_TRUE(IsValidUtf8(SanitizeUtf8(bad)));
    }
    EXPECT_TRUE(IsValidUtf8("Привет"));
    EXPECT_EQ(SanitizeUtf8("a\xFFz"), "a\xEF\xBF\xBDz");
}

} // namespace quarn
