// The VKT-7 frame: requests with their prefixes, the CRC over the PDU only,
// and the answer checks in their order.
#include "drivers/field/vkt7/VKT7Frame.h"
#include "tests/drivers/field/VKT7Simulator.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::TBytes;

// The CRC is taken before anything is added and goes on low byte first. The prefix is inserted
// last, so it stays outside the sum, just as the frame rules want for extended answers.
TBytes WithCRC(TBytes pdu, const TBytes& prefix = {})
{
    const uint16_t crc = test::VKT7TestCRC(pdu);
    pdu.push_back(static_cast<uint8_t>(crc));
    pdu.push_back(static_cast<uint8_t>(crc >> 8));
    pdu.insert(pdu.begin(), prefix.begin(), prefix.end());
    return pdu;
}

} // namespace

TEST(VKT7FrameTest, RequestsCarryTheirPrefixOutsideTheCRC)
{
    const TBytes open{0xCC, 0x80, 0x00, 0x00, 0x00};
    struct TCase {
        const char* Name;
        TVKTAddresType Type;
        uint8_t Function;
        uint16_t Reg;
        TBytes Body;
        TBytes Expected;
    };
    // The rows come in pairs that share a CRC: both openings end in 60 A8 and both version reads
    // in 28 2E, though the prefixes differ. A builder that let the prefix into the sum would pass
    // the plain rows and fail the prefixed ones.
    const TCase cases[] = {
        {"session opening", vatSimple, kVKT7Write, 0x3FFF, open,
         {0x01, 0x10, 0x3F, 0xFF, 0x00, 0x00, 0xCC, 0x80, 0x00, 0x00, 0x00, 0x60, 0xA8}},
        {"version read", vatSimple, kVKT7Read, 0x3FFE, {}, {0x01, 0x03, 0x3F, 0xFE, 0x00, 0x00, 0x28, 0x2E}},
        {"FF FF prefix", vatFFFF, kVKT7Read, 0x3FFE, {}, {0xFF, 0xFF, 0x01, 0x03, 0x3F, 0xFE, 0x00, 0x00, 0x28, 0x2E}},
        {"extended number", vatExt, kVKT7Write, 0x3FFF, open,
         {0x07, 0x01, 0x10, 0x3F, 0xFF, 0x00, 0x00, 0xCC, 0x80, 0x00, 0x00, 0x00, 0x60, 0xA8}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The 7 is the extended number and the 1 the device number. Only the extended row shows
        // the 7, as its leading byte; in the others it must leave no trace.
        EXPECT_EQ(BuildVKT7Request(c.Type, 7, 1, c.Function, c.Reg, 0, c.Body), c.Expected);
    }
}

TEST(VKT7FrameTest, AnswerChecksFindFaultsInOrder)
{
    const TBytes echo = WithCRC({0x01, 0x10, 0x3F, 0xFF, 0x00, 0x00});
    // The variants below each spoil one thing in the eight-byte echo: a flipped bit in the CRC's
    // high byte, three zero bytes after the end, or the last CRC byte missing.
    TBytes badCRC = echo;
    badCRC.back() ^= 0x01;
    TBytes padded = echo;
    padded.insert(padded.end(), {0x00, 0x00, 0x00});
    const TBytes cut(echo.begin(), echo.end() - 1);
    struct TCase {
        const char* Name;
        TVKTAddresType Type;
        TBytes Answer;
        uint8_t Function;
        TVKT7AnswerFault Fault;
    };
    // Wrong device, exception and foreign number rows carry a correct CRC, so only the later check
    // can reject them. The exception is 90h, which is 10h with bit 7 set. For extended addressing
    // one match is enough: prefix 07 or device 01 passes, and only 08 with 02 is foreign. Without
    // the prefix the device byte stands in its place, and that shows up as a CRC fault, not a
    // foreign answer.
    const TCase cases[] = {
        {"good echo", vatSimple, echo, kVKT7Write, vafNone},
        {"bad CRC", vatSimple, badCRC, kVKT7Write, vafCRC},
        {"empty", vatSimple, {}, kVKT7Write, vafCRC},
        {"zero bytes after it", vatSimple, padded, kVKT7Write, vafNone},
        {"cut inside its CRC", vatSimple, cut, kVKT7Write, vafCRC},
        {"another device", vatSimple, WithCRC({0x02, 0x10, 0x3F, 0xFF, 0x00, 0x00}), kVKT7Write, vafForeign},
        {"exception", vatSimple, WithCRC({0x01, 0x90, 0x02}), kVKT7Write, vafException},
        {"other function", vatSimple, echo, kVKT7Read, vafFunction},
        {"FF FF answers carry no prefix", vatFFFF, echo, kVKT7Write, vafNone},
        {"extended: both match", vatExt, WithCRC({0x01, 0x10, 0x3F, 0xFF, 0x00, 0x00}, {0x07}), kVKT7Write, vafNone},
        {"extended: the prefix matches", vatExt, WithCRC({0x02, 0x10, 0x3F, 0xFF, 0x00, 0x00}, {0x07}), kVKT7Write,
         vafNone},
        {"extended: the number matches", vatExt, WithCRC({0x01, 0x10, 0x3F, 0xFF, 0x00, 0x00}, {0x08}), kVKT7Write,
         vafNone},
        {"extended: neither", vatExt, WithCRC({0x02, 0x10, 0x3F, 0xFF, 0x00, 0x00}, {0x08}), kVKT7Write, vafForeign},
        {"extended: prefix missing", vatExt, echo, kVKT7Write, vafCRC},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The device number comes before the extended number here, the reverse of
        // BuildVKT7Request. Both are plain numbers, so a swap is easy to miss.
        const TVKT7Answer answer = CheckVKT7Answer(c.Answer, c.Type, 1, 7, c.Function);
        EXPECT_EQ(answer.Fault, c.Fault);
        if (c.Fault == vafNone) {
            EXPECT_EQ(answer.Register(), 0x3FFF);
            // Six holds for the padded and the prefixed answers too: the frame leaves out the
            // prefix, the CRC and the zero bytes after it.
            EXPECT_EQ(answer.Frame.size(), 6u) << "the frame ends before the CRC";
        }
    }
}

TEST(VKT7FrameTest, ReadDataStaysInsideTheFrame)
{
    const TBytes answer = WithCRC({0x01, 0x03, 0x04, 0x11, 0x22, 0x33, 0x44});
    TVKT7Answer checked = CheckVKT7Answer(answer, vatSimple, 1, 1, kVKT7Read);
    ASSERT_EQ(checked.Fault, vafNone);
    std::span<const uint8_t> data;
    ASSERT_TRUE(checked.ReadData(data));
    EXPECT_EQ(TBytes(data.begin(), data.end()), (TBytes{0x11, 0x22, 0x33, 0x44}));
    // A byte count beyond the frame is refused rather than read past the CRC.
    // The answer's frame points into the bytes checked: they must outlive it.
    const TBytes overlong = WithCRC({0x01, 0x03, 0x09, 0x11, 0x22});
    // The count says nine but two data bytes follow. The CRC is right, so the check still reports
    // no fault; the count is tested only when ReadData is called, and callers must look at its
    // result.
    checked = CheckVKT7Answer(overlong, vatSimple, 1, 1, kVKT7Read);
    ASSERT_EQ(checked.Fault, vafNone);
    EXPECT_FALSE(checked.ReadData(data));
}

// Zero bytes may follow an answer, so a receiver that simply trimmed trailing zeros would also cut
// off a CRC high byte of 00h and reject a whole frame.
TEST(VKT7FrameTest, AnAnswerWhoseCRCEndsInZeroIsWhole)
{
    // Values answers whose CRC high byte is 00h.
    for (int wanted = 0; wanted < 3; ++wanted) {
        // The count is 6 and the two bytes at index 5 and 6 are varied to steer the CRC. The last
        // data byte is zero as well, so trimming too much would show.
        TBytes pdu{0x01, 0x03, 0x06, 0x39, 0x30, 0x00, 0x00, 0xC0, 0x00};
        int found = 0;
        for (int value = 0; value < 0x10000; ++value) {
            pdu[5] = static_cast<uint8_t>(value);
            pdu[6] = static_cast<uint8_t>(value >> 8);
            // The counter moves only when the high byte is zero, because && stops before it
            // otherwise. With wanted at 2, two matches are passed over and the loop breaks on the
            // third, leaving pdu at that value.
            if ((test::VKT7TestCRC(pdu) >> 8) == 0 && found++ == wanted)
                break;
        }
        SCOPED_TRACE(found);
        TBytes answer = WithCRC(pdu);
        ASSERT_EQ(answer.back(), 0x00);
        answer.insert(answer.end(), static_cast<size_t>(wanted), 0x00); // and as many zero bytes after it
        const TVKT7Answer checked = CheckVKT7Answer(answer, vatSimple, 1, 1, kVKT7Read);
        ASSERT_EQ(checked.Fault, vafNone);
        std::span<const uint8_t> data;
        ASSERT_TRUE(checked.ReadData(data));
        EXPECT_EQ(data.size(), 6u);
        EXPECT_EQ(data[5], 0x00);
    }
}

} // namespace quarn
