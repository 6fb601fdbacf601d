// The SPBus link layer: request frames byte for byte in both forms, the CRC,
// the stuffing exemptions, and the acceptance of good and bad answers made
// by the test instrument's own encoder.
#include "drivers/spbus/SpBusFrame.h"
#include "foundation/HexText.h"
#include "tests/drivers/spbus/SpBusInstrument.h"

#include <gtest/gtest.h>


namespace quarn {

namespace {

using test::SpFrame;
using test::SpGroups;
using test::TSpBytes;

TSpBytes Hex(const std::string& text) { return HexToBytes(text); }

TSpBytes Bytes(const std::string& text) { return TSpBytes(text.begin(), text.end()); }

// Each pair becomes a group of its own, so {0, 60} gives 09 30 09 36 30 0C: a 09h before each
// number's ASCII digits and a 0Ch to close the group.
TSpBusDataPart PlainRead(std::initializer_list<std::pair<int, int>> params)
{
    TSpBusDataPart data;
    for (const auto& [channel, param] : params)
        data.Number(channel).Number(param).EndGroup();
    return data;
}

} // namespace

// The literal is split after \x01 because a hex escape takes in every hex digit that follows it;
// joined, the check digits would become part of the escape.
TEST(SpBusCRCTest, CheckValueAndShortInput)
{
    // The sum starts after DLE SOH: two bytes in front of the check text.
    EXPECT_EQ(SpBusCRC(Bytes("\x10\x01" "123456789")), 0x31C3);
    // With nothing after DLE SOH the expected result is FFFFh, not the 0 that a zero-seeded sum
    // over no bytes would give. A single 00h byte, on the next line, does give 0.
    EXPECT_EQ(SpBusCRC(Hex("10 01")), 0xFFFF);
    EXPECT_EQ(SpBusCRC(Hex("10 01 00")), 0x0000);
    const TSpBytes frame = Hex("10 01 10 1F 1D 10 02 09 30 09 36 30 0C 09 30 09 36 31 0C 10 03 57 A2");
    EXPECT_TRUE(SpBusCheckCRC(frame));
    TSpBytes damaged = frame;
    // Index 8 holds the channel digit, so '0' (30h) becomes '1' (31h) while the CRC bytes stay as
    // they were.
    damaged[8] ^= 0x01;
    EXPECT_FALSE(SpBusCheckCRC(damaged));
}

TEST(SpBusRequestTest, WorkedExamplesByteForByte)
{
    // A SelfID of -1 selects the point-to-point form, which sends no address bytes and no head.
    // The addressed form sends the instrument's ID first, then our own number, here 01 00.
    const TSpBusAddress pointToPoint{0, -1};
    const TSpBusAddress addressed{1, 0};
    TSpBusDataPart array;
    array.Number(1).Number(32).Number(0).Number(3).EndGroup();
    TSpBusDataPart write;
    write.Number(0).Number(20).EndGroup().Text("12.5").EndGroup();
    const struct {
        const char* Name;
        TSpBusAddress Address;
        uint8_t Function;
        TSpBytes Data;
        const char* Sent;
    } cases[] = {
        {"plain read point-to-point", pointToPoint, kSpBusReadParams, PlainRead({{0, 60}, {0, 61}}).Bytes(),
         "10 01 10 1F 1D 10 02 09 30 09 36 30 0C 09 30 09 36 31 0C 10 03 57 A2"},
        {"plain read addressed", addressed, kSpBusReadParams, PlainRead({{0, 60}, {0, 61}}).Bytes(),
         "10 01 01 00 10 1F 1D 51 75 61 72 6E 10 02 09 30 09 36 30 0C 09 30 09 36 31 0C 10 03 E9 0F"},
        {"array read", pointToPoint, kSpBusReadArray, array.Bytes(),
         "10 01 10 1F 0C 10 02 09 31 09 33 32 09 30 09 33 0C 10 03 E3 4E"},
        {"write", pointToPoint, kSpBusWriteParam, write.Bytes(),
         "10 01 10 1F 03 10 02 09 30 09 32 30 0C 09 31 32 2E 35 0C 10 03 65 71"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpBusRequest(c.Address, c.Function, c.Data), Hex(c.Sent)) << c.Name;
}

TEST(SpBusRequestTest, AddressesAndFunctionGoUnstuffedEverythingElseStuffed)
{
    // ID 16 and SelfID 3 stand bare; a 02h inside the data part gets its DLE.
    const TSpBytes data = {kSpBusHT, 0x02, kSpBusFF};
    const TSpBytes frame = SpBusRequest({16, 3}, kSpBusWriteParam, data);
    // The slices below reach from index 12 to two bytes before the end, so a shorter frame must
    // stop the test here before the iterators run out of range.
    ASSERT_GE(frame.size(), 20u);
    EXPECT_EQ(TSpBytes(frame.begin(), frame.begin() + 7), Hex("10 01 10 03 10 1F 03"));
    // Seven bytes up to the function and five of head put DLE STX at index 12; the last two bytes
    // are the CRC. HT and FF stay bare inside the data, only the 02h is stuffed.
    EXPECT_EQ(TSpBytes(frame.begin() + 12, frame.end() - 2), Hex("10 02 09 10 02 0C 10 03"));
    EXPECT_TRUE(SpBusCheckCRC(frame));
    // Our own number 16 stands bare too.
    const TSpBytes ours16 = SpBusRequest({1, 16}, kSpBusReadParams, data);
    EXPECT_EQ(TSpBytes(ours16.begin(), ours16.begin() + 6), Hex("10 01 01 10 10 1F"));
    // Parameter -2 is sent as its signed text; SelfID 300 goes as its low byte.
    TSpBusDataPart serial;
    serial.Number(0).Number(-2).EndGroup();
    EXPECT_EQ(serial.Bytes(), Hex("09 30 09 2D 32 0C"));
    // Index 3 is the SAD, after DLE, SOH and the DAD; 300 is 12Ch, so 2Ch is expected there.
    EXPECT_EQ(SpBusRequest({1, 300}, kSpBusReadParams, serial.Bytes())[3], 300 & 0xFF);
}

TEST(SpBusRequestTest, ARequestThatWouldOutgrowTheBuffersIsNotBuilt)
{
    // An addressed frame adds 18 bytes to its data: 2 + 2 addresses + 2 + function + 5 head + 2 +
    // 2 + 2 CRC. Since '7' is never stuffed, this request ends 14 bytes under the buffer size.
    const TSpBytes fits(kSpBusBufferSize - 32, '7');
    EXPECT_FALSE(SpBusRequest({1, 0}, kSpBusWriteParam, fits).empty());
    // Each 01h doubles when stuffed.
    const TSpBytes stuffed(kSpBusBufferSize / 2 + 8, 0x01);
    // The raw data is only about half the buffer, so the refusal has to count stuffed bytes. An
    // empty result is how the builder reports that it refused.
    EXPECT_TRUE(SpBusRequest({1, 0}, kSpBusWriteParam, stuffed).empty());
    EXPECT_TRUE(SpBusRequest({1, 0}, kSpBusWriteParam, TSpBytes(kSpBusBufferSize, '7')).empty());
}

TEST(SpBusAnswerTest, AcceptanceOfGoodAndBadAnswers)
{
    const TSpBytes values = SpGroups({{"0", "60"}, {"15-12-26"}});
    // An answer runs the other way from a request: its DAD is our number 0 and its SAD the
    // instrument's 1.
    const TSpBytes addressed = SpFrame(0, 1, 0x03, values, false);
    const TSpBytes pointToPoint = SpFrame(0, 0, 0x14, values, true);
    TSpBytes badCRC = addressed;
    badCRC.back() ^= 1;
    TSpBytes withFF = {0xFF, 0xFF, 0xFF};
    withFF.insert(withFF.end(), addressed.begin(), addressed.end());
    // A CRC-valid frame whose stuffed body ends in a lone DLE.
    TSpBytes loneDLE = Hex("10 01 10 1F 03 10");
    // The sum covers the trailing DLE too, so the frame gets past the CRC test and can fail only
    // for its stuffing.
    const uint16_t crc = test::SpXmodem(loneDLE);
    loneDLE.insert(loneDLE.end(), {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
    // CRC-valid frames too short for their SAD or function.
    const auto valid = [](TSpBytes body) {
        const uint16_t sum = test::SpXmodem(body);
        body.insert(body.end(), {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)});
        return body;
    };

    const TSpBusAddress asAddressed{1, 0};
    const TSpBusAddress asPointToPoint{1, -1};
    const struct {
        const char* Name;
        TSpBytes Received;
        TSpBusAddress Address;
        // The rows also fix the order of the tests: an FFh-only line is a CRC error and not a
        // timeout, and a foreign sender is reported before an unknown function is.
        TSpBusAnswerResult Result;
        uint8_t Function;
    } cases[] = {
        {"addressed", addressed, asAddressed, sarGood, 0x03},
        {"point-to-point", pointToPoint, asPointToPoint, sarGood, 0x14},
        {"FFh in front", withFF, asAddressed, sarGood, 0x03},
        {"nothing", {}, asAddressed, sarTimeout, 0},
        {"FFh only", Hex("FF FF FF FF"), asAddressed, sarCRC, 0},
        {"two bytes", Hex("FF 10 01"), asAddressed, sarCRC, 0},
        {"bad CRC", badCRC, asAddressed, sarCRC, 0},
        {"another instrument", SpFrame(0, 2, 0x03, values, false), asAddressed, sarOtherDevice, 0},
        {"other instrument, unknown function", SpFrame(0, 2, 0x55, values, false), asAddressed, sarOtherDevice, 0},
        {"lone DLE at the end", loneDLE, asPointToPoint, sarUnrecognised, 0},
        {"3 bytes", valid(Hex("10 01 01")), asAddressed, sarUnrecognised, 0},
        {"4 bytes, SAD but no function", valid(Hex("10 01 00 01")), asAddressed, sarUnrecognised, 0},
        {"5 bytes point-to-point, no function", valid(Hex("10 01 10 1F")), asPointToPoint, sarUnrecognised, 0},
        {"6 bytes addressed, no function", valid(Hex("10 01 00 01 10 1F")), asAddressed, sarUnrecognised, 0},
        {"6 bytes point-to-point, function only", valid(Hex("10 01 10 1F 7F")), asPointToPoint, sarGood, 0x7F},
    };
    for (const auto& c : cases) {
        const TSpBusAnswer answer = AcceptSpBusAnswer(c.Received, c.Address);
        EXPECT_EQ(answer.Result, c.Result) << c.Name;
        if (c.Result == sarGood)
            EXPECT_EQ(answer.Function, c.Function) << c.Name;
    }
    // The data part is everything after the function, unstuffed.
    const TSpBusAnswer answer = AcceptSpBusAnswer(pointToPoint, asPointToPoint);
    // The data part keeps its STX and ETX but loses the DLE in front of each.
    TSpBytes expected = {kSpBusSTX};
    expected.insert(expected.end(), values.begin(), values.end());
    expected.push_back(kSpBusETX);
    EXPECT_EQ(answer.Data, expected);
    // The sender is filled in even when the answer is refused as another instrument's.
    EXPECT_EQ(AcceptSpBusAnswer(SpFrame(0, 2, 0x03, values, false), asAddressed).Sender, 2);
}

TEST(SpBusAnswerTest, AddressBytesOfControlValuesAreTakenAsTheyAre)
{
    // Instrument 16 answering us (SelfID 3): its SAD 10h is not a DLE.
    const TSpBytes answer = SpFrame(3, 16, 0x7F, {}, false);
    // The frame goes on with 10 1F 7F. If the SAD 10h were taken for a DLE, it would swallow the
    // real DLE after it and shift the function out of place.
    EXPECT_EQ(TSpBytes(answer.begin(), answer.begin() + 4), Hex("10 01 03 10"));
    const TSpBusAnswer accepted = AcceptSpBusAnswer(answer, {16, 3});
    EXPECT_EQ(accepted.Result, sarGood);
    EXPECT_EQ(accepted.Function, 0x7F);
}

} // namespace quarn
