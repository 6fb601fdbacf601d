// DCON lines: the checksum of a command and the check of an answer.
#include "drivers/field/dcon/DCONDevice.h"
#include "drivers/field/dcon/DCONModules.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(DCONFrameTest, CommandIsFramedWithUpperCaseSumAndCarriageReturn)
{
    EXPECT_EQ(TDCONDevice::CalcDCONCRC("#01"), "84");
    EXPECT_EQ(TDCONDevice::CalcDCONCRC("#0A"), "94") << "address 10 in upper case";
    EXPECT_EQ(TDCONDevice::CalcDCONCRC(""), "00");
    // 3 x 255 = 765 = 0x2FD, of which the low byte FD is kept.
    EXPECT_EQ(TDCONDevice::CalcDCONCRC(std::string(3, '\xFF')), "FD") << "sum modulo 256";
    const std::vector<uint8_t> frame = TDCONDevice::FrameCommand("#01");
    EXPECT_EQ(std::string(frame.begin(), frame.end()), "#0184\r");
}

TEST(DCONFrameTest, AnswerCheck)
{
    // The two characters before the CR are compared with the sum of those before them. "!01" adds
    // up to 0x21 + 0x30 + 0x31 = 0x82, so "82" passes and "F4" does not.
    const struct {
        const char* Answer;
        bool Good;
    } cases[] = {
        {"", false},
        {"\r", false},
        {"00\r", false}, // three characters: an empty body would match "00"
        {"!0\r", false},
        {">+01.500-02.250+00.000D5\r", false},
        {">+01.500-02.250+00.0002A\r", true},
        {"!01F4\r", false},
        {"!0182\r", true},
        {">3E\r", true},
        {">3e\r", false},  // lower-case digits are not the checksum
        {"!0182", false}, // without the carriage return the wrong characters are the checksum
    };
    for (const auto& c : cases)
        EXPECT_EQ(TDCONDevice::CheckDCONCRC(c.Answer), c.Good) << '"' << c.Answer << '"';
}

TEST(DCONFrameTest, AnswerTextStopsAtZeroByte)
{
    // The zero byte ends the text, so the "1" and the CR behind it are dropped.
    const uint8_t bytes[] = {'!', '0', 0, '1', '\r'};
    EXPECT_EQ(TDCONDevice::AnswerText(bytes), "!0");
}

TEST(DCONFrameTest, DecodingHelpersRefuseWhatIsNotWhole)
{
    uint8_t byte = 0;
    // Exactly two digits are needed, but in either case, unlike the checksum of an answer.
    EXPECT_TRUE(DCONHexByte("fF", byte));
    EXPECT_EQ(byte, 0xFF);
    for (const char* bad : {"", "F", "G0", "0x", "FFF"})
        EXPECT_FALSE(DCONHexByte(bad, byte)) << bad;
    uint16_t word = 0;
    // Digits are read as decimal and leading zeros are allowed. 65536 is refused because it is one
    // past the 16-bit range.
    EXPECT_TRUE(DCONWord("00123", word));
    EXPECT_EQ(word, 123);
    for (const char* bad : {"", "65536", "-1", "12a", " 1"})
        EXPECT_FALSE(DCONWord(bad, word)) << bad;
    double real = 0;
    // The whole text has to be a number with a decimal point: a comma or a trailing letter refuses
    // it.
    EXPECT_TRUE(DCONReal("02.250", real));
    EXPECT_DOUBLE_EQ(real, 2.25);
    for (const char* bad : {"", "1,5", "1.5x", "."})
        EXPECT_FALSE(DCONReal(bad, real)) << bad;
}

} // namespace quarn
