/*
 * Checks the text form of GUIDs, their uniqueness and the refusal of malformed text, and also the
 * MD5 digest against published values.
 */
#include "platform/Guid.h"

#include "platform/Exception.h"
#include "platform/Md5.h"

#include <gtest/gtest.h>
#include <regex>
#include <unordered_set>

namespace quarn {

TEST(Guid, TextIsBracedUpperCaseAndRoundTrips)
{
    const TGUID guid = CreateGUID();
    const std::string text = GUIDToString(guid);
    // The fixed 4 is the version of a random GUID, and the digit 8, 9, A or B carries the variant
    // bits.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
        << text;
    EXPECT_EQ(StringToGUID(text), guid);
    // Lower-case digits are accepted when reading, but writing gives upper case.
    EXPECT_EQ(GUIDToString(StringToGUID("{df799e12-3c56-421b-b298-b6d3642bc878}")),
              "{DF799E12-3C56-421B-B298-B6D3642BC878}");
}

TEST(Guid, NewGuidsDiffer)
{
    std::unordered_set<TGUID> seen;
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(seen.insert(CreateGUID()).second);
}

TEST(Guid, MalformedTextsAreRefused)
{
    // Several of these have the right length and differ in one character, such as a plus for a
    // dash or a Z for a digit, so checking the length alone is not enough.
    for (const char* text : {"", "{}", "DF799E12-3C56-421B-B298-B6D3642BC878",
                             "{DF799E12-3C56-421B-B298-B6D3642BC87}", "{DF799E12-3C56-421B-B298-B6D3642BC8789}",
                             "{DF799E12+3C56-421B-B298-B6D3642BC878}", "{ZF799E12-3C56-421B-B298-B6D3642BC878}"}) {
        TGUID guid;
        EXPECT_FALSE(TryStringToGUID(text, guid)) << text;
    }
    EXPECT_THROW(StringToGUID("nonsense"), EConvertError);
}

TEST(Md5, MatchesRfc1321Vectors)
{
    const auto hex = [](const TMd5Digest& d) {
        std::string s;
        char b[3];
        for (uint8_t x : d) {
            // Two digits for each byte keep leading zeros: the byte 04 would otherwise print as 4
            // and shorten the text. The buffer holds both digits and the terminator.
            std::snprintf(b, sizeof(b), "%02x", x);
            s += b;
        }
        return s;
    };
    EXPECT_EQ(hex(Md5("", 0)), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex(Md5("abc", 3)), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace quarn
