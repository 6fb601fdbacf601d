/*
 * Checks byte swapping and reversal, bit access and packed BCD conversion on small buffers whose
 * results can be read off by eye. The BCD cases run each conversion in both byte orders and in
 * both directions.
 */
#include "foundation/ByteRoutines.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(ByteRoutines, SwapsAndReversals)
{
    EXPECT_EQ(SwapWord(0x1234), 0x3412);
    uint8_t words[] = {1, 2, 3, 4, 5};
    // The count is in words, not bytes, so the fifth byte stays where it is.
    SwapBufferWords(words, 2);
    EXPECT_EQ(std::vector<uint8_t>(words, words + 5), (std::vector<uint8_t>{2, 1, 4, 3, 5}));
    uint8_t bytes[] = {1, 2, 3, 4, 5};
    ReverseBytes(bytes, 5);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
    // Sizes of 1 and below leave the buffer alone.
    ReverseBytes(bytes, 1);
    ReverseBytes(bytes, -1);
    EXPECT_EQ(bytes[0], 5);
}

TEST(ByteRoutines, BitsCountFromTheLeastSignificant)
{
    uint8_t buffer[2] = {0x01, 0x80};
    EXPECT_TRUE(GetBufferBit(0, 0, buffer));
    EXPECT_FALSE(GetBufferBit(0, 1, buffer));
    EXPECT_TRUE(GetBufferBit(1, 7, buffer));
    // The byte index comes before the bit index; clearing bit 7 of 0x80 and setting bit 0 leaves
    // 0x01.
    SetBufferBit(true, 1, 0, buffer);
    SetBufferBit(false, 1, 7, buffer);
    EXPECT_EQ(buffer[1], 0x01);
}

TEST(ByteRoutines, PackedBcd)
{
    EXPECT_EQ(BCDToByte(0x59), 59);
    EXPECT_EQ(ByteToBCD(59), 0x59);
    const uint8_t word[] = {0x34, 0x12};
    // With false the low byte comes first, so 0x34, 0x12 reads as 1234; with true the same bytes
    // read as 3412.
    EXPECT_EQ(BCDToWord(word, false), 1234);
    EXPECT_EQ(BCDToWord(word, true), 3412);
    uint8_t out[4] = {};
    WordToBCD(1234, out, false);
    EXPECT_EQ(out[0], 0x34);
    EXPECT_EQ(out[1], 0x12);
    WordToBCD(1234, out, true);
    EXPECT_EQ(out[0], 0x12);

    const uint8_t longWord[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(BCDToLongWord(longWord, false), 12345678u);
    EXPECT_EQ(BCDToLongWord(longWord, true), 78563412u);
    LongWordToBCD(12345678, out, false);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    LongWordToBCD(12345678, out, true);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));

    uint8_t buffer[] = {0x10, 0x99};
    // Converts in place: 0x10 becomes the number 10, which is 0x0A.
    BCDToBinBuffer(buffer, 2);
    EXPECT_EQ(buffer[0], 10);
    EXPECT_EQ(buffer[1], 99);
    BinToBCDBuffer(buffer, 2);
    EXPECT_EQ(buffer[1], 0x99);
}

} // namespace quarn
