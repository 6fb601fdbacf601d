/*
 * Checks the conversion of bytes to hex text and back, and the two-digit checksum that stands
 * before a frame's closing carriage return.
 */
#include "foundation/HexText.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(HexText, BytesToHexWritesUpperCasePairsSeparatedByBlanks)
{
    const uint8_t bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 2), "0A FF");
    EXPECT_EQ(BytesToHex(bytes, 1), "0A");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
    // A negative count is treated like zero, not as a huge size.
    EXPECT_EQ(BytesToHex(bytes, -3), "");
}

TEST(HexText, HexToBytesAcceptsEitherCaseAndRefusesEverythingElse)
{
    uint8_t buffer[8] = {};
    EXPECT_EQ(HexToBytes("0a ff", buffer, 8), 2);
    EXPECT_EQ(buffer[0], 0x0A);
    EXPECT_EQ(buffer[1], 0xFF);
    EXPECT_EQ(HexToBytes("0AFF", buffer, 8), 2);
    // One bad or unpaired digit refuses the whole text: "0AF" gives 0, not the one byte its first
    // pair would make.
    for (const char* bad : {"", "0", "0AF", "zz", "0A-FF", "0A\tFF", "0x0A"})
        EXPECT_EQ(HexToBytes(bad, buffer, 8), 0) << bad;
    // Never more than the buffer holds.
    EXPECT_EQ(HexToBytes("01 02 03 04", buffer, 3), 3);
    EXPECT_EQ(buffer[2], 0x03);
    EXPECT_EQ(HexToBytes("01 02", buffer, 0), 0);
    EXPECT_EQ(HexToBytes("0a ff"), (std::vector<uint8_t>{0x0A, 0xFF}));
    EXPECT_TRUE(HexToBytes("0A F").empty());
}

TEST(HexText, CheckSumsAreCaseSensitiveAndShortFramesFail)
{
    // The character codes are added up: 0x24 + 0x30 + 0x31 + 0x32 = 0xB7.
    EXPECT_EQ(MakeCheckSum("$012"), "B7");
    EXPECT_TRUE(VerifyCheckSum("$012B7\r"));
    EXPECT_FALSE(VerifyCheckSum("$012b7\r"));
    EXPECT_FALSE(VerifyCheckSum("$012B8\r"));
    EXPECT_TRUE(VerifyCheckSum("00\r")); // empty body: sum 0
    // One digit before the carriage return is too short to hold a checksum.
    EXPECT_FALSE(VerifyCheckSum("0\r"));
    EXPECT_FALSE(VerifyCheckSum(""));
    EXPECT_EQ(MakeCheckSum(std::string(256, '\x01')), "00"); // the sum wraps at 8 bits
}

} // namespace quarn
