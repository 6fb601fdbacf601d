// The WAKE frame layer: the CRC-8, requests, stuffing both ways, and the
// answer checks in their order. Expected frames are written out by hand.
#include "drivers/field/wake/WAKEFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {

namespace {

using TBytes = std::vector<uint8_t>;

// Address 1, command 5, data 34h 12h, CRC 7Ch.
const TBytes kWordAnswer{0xC0, 0x01, 0x05, 0x02, 0x34, 0x12, 0x7C};

} // namespace

TEST(WAKEFrameTest, CRC8StartsFromDEhAndRunsLowBitFirst)
{
    const TBytes abc{0x61, 0x62, 0x63};
    // The sum starts at DEh, which is why empty input returns that value. It also covers the
    // opening C0h: the zero below comes out over the whole of kWordAnswer.
    EXPECT_EQ(WakeCRC8(abc), 0xAF);
    EXPECT_EQ(WakeCRC8({}), 0xDE);
    // A frame followed by its own CRC sums to zero: the check a receiver relies on.
    EXPECT_EQ(WakeCRC8(kWordAnswer), 0x00);
}

TEST(WAKEFrameTest, EchoRequestCarriesTheNameAndAZeroWithTheAddressBitOutsideTheCRC)
{
    const auto request = WakeRequest(1, kWakeCmdEcho, WakeEchoData());
    ASSERT_TRUE(request);
    // The length is 6 for five letters and the closing zero. The address goes out as 81h, but CFh
    // is the sum with 01h in its place, so bit 7 must be set after the CRC is computed or masked
    // out of it.
    const TBytes expected{0xC0, 0x81, 0x02, 0x06, 'Q', 'u', 'a', 'r', 'n', 0x00, 0xCF};
    EXPECT_EQ(*request, expected);

    const auto empty = WakeRequest(1, kWakeCmdWord, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), kWakeOverhead);
    EXPECT_EQ((*empty)[3], 0);

    // One byte over the limit gives an empty result rather than a shortened frame.
    const TBytes tooLong(kWakeMaxData + 1, 0);
    EXPECT_FALSE(WakeRequest(1, 10, tooLong));
}

TEST(WAKEFrameTest, StuffingEscapesEveryByteButTheOpeningFend)
{
    // C0h inside the frame becomes DB DC and DBh becomes DB DD, so seven bytes grow to nine. The
    // first C0h stays bare, as it is what marks the start for the receiver.
    const TBytes frame{0xC0, 0x01, 0x05, 0x02, 0xC0, 0xDB, 0x88};
    const TBytes wire{0xC0, 0x01, 0x05, 0x02, 0xDB, 0xDC, 0xDB, 0xDD, 0x88};
    EXPECT_EQ(WakeStuff(frame), wire);
    const auto back = WakeDestuff(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, frame);
}

TEST(WAKEFrameTest, DestuffingRefusesBrokenEscapesAndDropsNoiseBeforeTheFend)
{
    struct TCase {
        const char* Name;
        TBytes Wire;
        std::optional<TBytes> Expected;
    };
    // Destuffing judges only the fend and the escapes. The first row expects C0 01 02 back
    // although it is too short to be an answer; length and CRC are left to WakeCheckAnswer.
    const TCase cases[] = {
        {"noise before the fend", {0x11, 0x22, 0xC0, 0x01, 0x02}, TBytes{0xC0, 0x01, 0x02}},
        {"no fend", {0x01, 0x05, 0x02}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"escape as the last byte", {0xC0, 0x01, 0xDB}, std::nullopt},
        {"escape then another byte", {0xC0, 0x01, 0xDB, 0x00, 0x05}, std::nullopt},
        {"escape then fend", {0xC0, 0x01, 0xDB, 0xC0}, std::nullopt},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(WakeDestuff(c.Wire), c.Expected) << c.Name;
}

TEST(WAKEFrameTest, AnswerChecksRunInOrderWithTheirTexts)
{
    struct TCase {
        const char* Name;
        TBytes Wire;
        TWakeCheck Expected;
    };
    // Each row that should fail a late check has to pass the earlier ones, so the address, command
    // and length rows carry a CRC recomputed for their changed bytes (32h, 75h, D7h). Anyone
    // editing such a row must recompute it too, or the result turns into wcCRC. A lone fend has
    // intact stuffing and fails at the CRC.
    const TCase cases[] = {
        {"sound answer", kWordAnswer, wcOk},
        {"address bit 7 set in the answer", {0xC0, 0x81, 0x05, 0x02, 0x34, 0x12, 0x7C}, wcOk},
        {"sound answer stuffed with noise ahead", {0xFF, 0xC0, 0x01, 0x05, 0x02, 0x34, 0x12, 0x7C}, wcOk},
        {"broken escape", {0xC0, 0x01, 0x05, 0x02, 0x34, 0x12, 0xDB}, wcStuffing},
        {"no fend", {0x01, 0x05, 0x02, 0x34, 0x12, 0x7C}, wcStuffing},
        {"wrong CRC", {0xC0, 0x01, 0x05, 0x02, 0x34, 0x12, 0x7D}, wcCRC},
        {"lone fend", {0xC0}, wcCRC},
        {"cut short", {0xC0, 0x01, 0x05, 0x02, 0x34}, wcCRC},
        {"another address", {0xC0, 0x02, 0x05, 0x02, 0x34, 0x12, 0x32}, wcAddress},
        {"another command", {0xC0, 0x01, 0x03, 0x02, 0x34, 0x12, 0x75}, wcCommand},
        {"N larger than the data", {0xC0, 0x01, 0x05, 0x03, 0x34, 0x12, 0xD7}, wcLength},
        // The byte after the CRC is the CRC of everything before it, so only
        // the length can tell the frame is too long.
        {"byte after the CRC", {0xC0, 0x01, 0x05, 0x02, 0x34, 0x12, 0x7C, 0x00}, wcLength},
        {"garbage after the CRC", {0xC0, 0x01, 0x05, 0x02, 0x34, 0x12, 0x7C, 0x55}, wcCRC},
    };
    for (const TCase& c : cases) {
        TBytes frame;
        EXPECT_EQ(WakeCheckAnswer(c.Wire, 1, kWakeCmdWord, frame), c.Expected) << c.Name;
    }

    TBytes frame;
    ASSERT_EQ(WakeCheckAnswer(kWordAnswer, 1, kWakeCmdWord, frame), wcOk);
    // Begin and end come from two separate calls, so this works only because WakeData gives a view
    // into frame, which has to stay alive and unchanged while the view is used.
    const TBytes data(WakeData(frame).begin(), WakeData(frame).end());
    EXPECT_EQ(data, (TBytes{0x34, 0x12}));

    // The texts are compared letter for letter, so a change of wording in the driver has to be
    // made here as well.
    EXPECT_EQ(WakeCheckText(wcStuffing), "Некорректная последовательность в символах стаффинга!");
    EXPECT_EQ(WakeCheckText(wcCRC), "Несовпадение контрольной суммы!");
    EXPECT_EQ(WakeCheckText(wcAddress), "Пришёл ответ от устройства с другим номером!");
    EXPECT_EQ(WakeCheckText(wcCommand), "Несовпадение кодов комманд в запросе и ответе!");
    EXPECT_EQ(WakeCheckText(wcLength), "Несоответствие размера принятых данных с размером указанным в пакете!");
}

TEST(WAKEFrameTest, RequestsSurviveTheWireForEveryByteValue)
{
    // Every byte value once as data, including C0h and DBh at all positions.
    TBytes data;
    // The loop ends at 254, which makes 255 data bytes, and WakeRequest has to accept that many.
    for (int value = 0; value < 255; ++value)
        data.push_back(static_cast<uint8_t>(value));
    // Address 40h is chosen for its bit 7: set in a request it gives C0h, the fend itself, so the
    // address byte must be escaped. The command C0h puts the same demand on the next byte.
    for (uint8_t address : {uint8_t{1}, uint8_t{0x40}, uint8_t{0x7F}}) {
        const auto request = WakeRequest(address, 0xC0, data);
        ASSERT_TRUE(request);
        TBytes frame;
        // The request serves as its own answer. That works because the check disregards bit 7 of
        // the address, both in the comparison and in the CRC.
        EXPECT_EQ(WakeCheckAnswer(WakeStuff(*request), address, 0xC0, frame), wcOk) << int(address);
        // The frame handed back keeps bit 7 as received; it is not cleared for the caller.
        EXPECT_EQ(frame, *request);
    }
}

} // namespace quarn
