/*
 * Checks the CRC routines against known values, a separate bitwise CRC and frames built by
 * helpers. Nearly all of it rests on one property: the CRC taken over a frame together with its
 * own CRC, low byte first, is 0. CheckCRC16 applies that to the whole input, while the two
 * searches look for the lengths at which it holds, with padding or noise behind the frame.
 */
#include "drivers/modbus/ModbusCRC.h"

#include "foundation/HexText.h"
#include "platform/Exception.h"
#include "tests/drivers/modbus/ReferenceFrames.h"

#include <gtest/gtest.h>

#include <random>

namespace quarn {

using test::Concat;
using test::ReferenceCRC16;
using test::RTUFrame;
using test::RTUFrameEndingIn00;
using test::TBytes;

TEST(ModbusCRC, KnownValuesAndAgreementWithBitwiseCRC)
{
    const std::string check = "123456789";
    // 0x4B37 is the published check value of this CRC for the nine digits; with no bytes the start
    // value 0xFFFF is left.
    EXPECT_EQ(ModbusCRC16(TBytes(check.begin(), check.end())), 0x4B37);
    EXPECT_EQ(ModbusCRC16({}), 0xFFFF);

    // A fixed seed gives the same bytes on each run, so a failure can be repeated. Sizes go from 1
    // to 295 in steps of 7.
    std::mt19937 random(7);
    for (size_t size = 1; size < 300; size += 7) {
        TBytes bytes(size);
        for (auto& byte : bytes)
            byte = static_cast<uint8_t>(random());
        EXPECT_EQ(ModbusCRC16(bytes), ReferenceCRC16(bytes)) << BytesToHex(bytes.data(), static_cast<int>(size));
    }
}

TEST(ModbusCRC, AppendWritesLowByteFirstAndNeedsRoom)
{
    uint8_t buffer[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    // Returns the new length, 6 + 2. The last two places of the array are there for the CRC.
    EXPECT_EQ(AppendCRC16(buffer, 6), 8u);
    EXPECT_EQ(TBytes(buffer, buffer + 8), (TBytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));

    uint8_t digits[11] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(AppendCRC16(digits, 9), 11u);
    EXPECT_EQ(digits[9], 0x37);
    EXPECT_EQ(digits[10], 0x4B);

    // The room is judged by the array's size: 7 + 2 is one more than 8, and 9 is past the end
    // already.
    EXPECT_THROW(AppendCRC16(buffer, 7), Exception);
    EXPECT_THROW(AppendCRC16(buffer, 9), Exception);
}

// The input must be exactly one frame, as a byte of noise after it fails. At least three bytes are
// needed: FF FF brings the CRC to 0 and is refused all the same.
TEST(ModbusCRC, CheckAcceptsOnlyAWholeClosedFrame)
{
    const TBytes frame = RTUFrame({0x11, 0x03, 0x02, 0x12, 0x34});
    TBytes corrupted = frame;
    corrupted[3] ^= 0x01;
    const struct {
        const char* Name;
        TBytes Bytes;
        bool Valid;
    } cases[] = {
        {"valid answer", frame, true},
        {"one data bit flipped", corrupted, false},
        {"CRC bytes swapped", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xCD, 0xC5}, false},
        {"a byte of noise after the CRC", Concat(frame, {0x55}), false},
        {"smallest frame: one byte and its CRC", RTUFrame({0x42}), true},
        {"two bytes whatever they hold", {0xFF, 0xFF}, false},
        {"two zero bytes", {0x00, 0x00}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckCRC16(c.Bytes), c.Valid) << c.Name;
}

TEST(ModbusCRC, FrameEndIsTheLastClosedFrameOfAtLeastFourBytes)
{
    const TBytes answer = RTUFrame({0x01, 0x03, 0x02, 0x00, 0x0A}); // 7 bytes
    // Noise chosen so that the running CRC never comes back to 0.
    const TBytes noise = {0x55, 0xAA, 0x13};
    // Were the CRC to return to 0 within the noise, a longer frame would be found and the expected
    // end of 7 would be wrong.
    for (size_t n = 1; n <= noise.size(); ++n)
        ASSERT_NE(ReferenceCRC16(Concat(answer, TBytes(noise.begin(), noise.begin() + n))), 0);
    TBytes corrupted = answer;
    corrupted[4] ^= 0x40;

    const struct {
        const char* Name;
        TBytes Bytes;
        // Length of the frame with its CRC, or 0 for none. With two zeros of padding the CRC is
        // closed at 9 as well, yet 7 is expected.
        size_t End;
    } cases[] = {
        {"exact answer", answer, 7},
        {"zero padding", Concat(answer, {0x00, 0x00}), 7},
        {"trailing noise", Concat(answer, noise), 7},
        {"corrupted answer", corrupted, 0},
        {"shortest frame", RTUFrame({0x01, 0x05}), 4},
        // One byte and its CRC closes the CRC but is no answer.
        {"three-byte frame", RTUFrame({0x01}), 0},
        // FF FF closes the CRC after two bytes; a caller taking it as a
        // frame would read past the data.
        {"FF FF", {0xFF, 0xFF}, 0},
        {"FF FF and zero padding", {0xFF, 0xFF, 0x00, 0x00}, 0},
        {"only zeros", {0x00, 0x00, 0x00, 0x00, 0x00}, 0},
        {"one byte", {0x01}, 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindRTUFrameEnd(c.Bytes), c.End) << c.Name;
}

// Zero bytes after a close keep the CRC closed and a CRC ending in 00h
// closes a byte early: every length of the run closes it, and only the
// frame's layout can tell which is the frame.
TEST(ModbusCRC, FrameEndsRunOverTheZeroBytesAfterTheClose)
{
    const TBytes answer = RTUFrame({0x01, 0x03, 0x02, 0x00, 0x0A}); // 7 bytes
    // Five bytes and a CRC whose last byte is 00. Once the low byte is taken in, only the high
    // byte, here 0, is left in the CRC, so it closes at 6 as well as at 7.
    const TBytes early = RTUFrameEndingIn00({0x01, 0x03, 0x02, 0x00, 0x0A}, 4);
    ASSERT_EQ(early.size(), 7u);
    // A status answer of the meters: an address, one byte and a CRC ending in 00h.
    const TBytes status = RTUFrameEndingIn00({0x07, 0x00}, 1);
    // This one closes at 3 bytes too, but the minimum of four makes 4 the first end, and cut to 3
    // bytes it counts as no frame.
    ASSERT_EQ(status.size(), 4u);
    const TBytes mercury206 = {0x00, 0xBC, 0x61, 0x4E, 0x22, 0x00, 0x36, 0x8B, 0x00};
    ASSERT_EQ(ReferenceCRC16(mercury206), 0);

    const struct {
        const char* Name;
        TBytes Bytes;
        // Shortest and longest length that close, both including the CRC. The early frame with two
        // zeros behind it closes at 6, 7, 8 and 9, so First is 6 and Last is 9.
        size_t First, Last;
    } cases[] = {
        {"exact answer", answer, 7, 7},
        {"zero padding", Concat(answer, {0x00, 0x00}), 7, 9},
        {"trailing noise", Concat(answer, {0x55, 0xAA, 0x13}), 7, 7},
        {"CRC ending in 00h", early, 6, 7},
        {"CRC ending in 00h and zero padding", Concat(early, {0x00, 0x00}), 6, 9},
        {"a Mercury 206 limit of 0.36", mercury206, 8, 9},
        {"shortest frame ending in 00h", status, 4, 4},
        {"shortest frame ending in 00h, padded", Concat(status, {0x00}), 4, 5},
        {"shortest frame ending in 00h, cut", TBytes(status.begin(), status.end() - 1), 0, 0},
        {"FF FF and zero padding", {0xFF, 0xFF, 0x00, 0x00}, 0, 0},
        {"only zeros", {0x00, 0x00, 0x00, 0x00, 0x00}, 0, 0},
        {"three-byte frame", RTUFrame({0x01}), 0, 0},
        {"empty", {}, 0, 0},
    };
    for (const auto& c : cases) {
        const TRTUFrameEnds ends = FindRTUFrameEnds(c.Bytes);
        EXPECT_EQ(ends.First, c.First) << c.Name;
        EXPECT_EQ(ends.Last, c.Last) << c.Name;
        EXPECT_EQ(ends.Found(), c.First != 0) << c.Name;
        if (ends.Found()) {
            // The run may have no gaps: a caller can try any length from First to Last by the
            // frame's layout, so each of them has to pass CheckCRC16.
            for (size_t length = ends.First; length <= ends.Last; ++length)
                EXPECT_TRUE(CheckCRC16(TBytes(c.Bytes.begin(), c.Bytes.begin() + static_cast<ptrdiff_t>(length))))
                    << c.Name << " " << length;
        }
    }
}

} // namespace quarn
