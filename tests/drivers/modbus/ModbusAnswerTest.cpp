/*
 * Hands built RTU and TCP answers to CheckModbusAnswer and compares the verdict, the data and the
 * exception code with what a given request allows. Expect states the request's side; the frame
 * helpers wrap one and the same kind of body, unit id and PDU, for either framing. The tables pin
 * the verdict for a single defect at a time. The later tests search for bodies whose CRC holds
 * zero bytes, because such a frame looks like a shorter one followed by padding, and only its byte
 * count or exception layout can settle where it ends.
 */
#include "drivers/modbus/ModbusAnswer.h"
#include "drivers/modbus/ModbusCRC.h"

#include "foundation/HexText.h"
#include "tests/drivers/modbus/ReferenceFrames.h"

#include <gtest/gtest.h>

#include <optional>

namespace quarn {

using test::Concat;
using test::ReferenceCRC16;
using test::RTUFrame;
using test::TBytes;
using test::TCPFrame;

namespace {

// The unit is fixed at 0x11, so a test that uses another one overwrites UnitId afterwards. The two
// bytes of the default id differ, which lets the TCP table tell 0x0201 from the swapped 0x0102.
// Count is in registers or in bits, depending on the function.
TModbusAnswerExpectation Expect(TModbusFraming framing, uint8_t function, uint16_t count, uint16_t id = 0x0201)
{
    TModbusAnswerExpectation expected;
    expected.Framing = framing;
    expected.TransactionId = id;
    expected.UnitId = 0x11;
    expected.Function = function;
    expected.Count = count;
    return expected;
}

// Copies the data into a TBytes, so that it compares by value with the expected bytes and is empty
// where an answer carries none.
TBytes Data(const TModbusAnswer& answer)
{
    return TBytes(answer.Data.begin(), answer.Data.end());
}

// A body (unit id and PDU) whose RTU frame has a CRC high byte of 0x00,
// found by trying register values of a one-register read answer.
TBytes BodyWithZeroCRCHigh(uint8_t unit)
{
    // The counter is wider than 16 bits on purpose: a uint16_t could not pass 0xFFFF and the loop
    // would not end. The value goes in high byte first, as registers do.
    for (unsigned value = 0; value <= 0xFFFF; ++value) {
        const TBytes body = {unit, 0x03, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        if (ReferenceCRC16(body) >> 8 == 0)
            return body;
    }
    // An empty body means that no value fitted; the caller asserts against it before building a
    // frame.
    return {};
}

} // namespace

// Besides the verdicts this pins which check wins: FF FF fails by its CRC, and a frame from
// another unit is reported as such only because its CRC is right. A failed answer must also come
// back without data.
TEST(ModbusAnswer, RTUAnswers)
{
    const TBytes registers = {0x00, 0x0A, 0x12, 0x34, 0xFF, 0xFF};
    // Three registers make six data bytes, hence the byte count 0x06 that has to agree with a
    // requested count of 3.
    const TBytes good = RTUFrame(Concat({0x11, 0x03, 0x06}, registers));
    TBytes badCRC = good;
    // One flipped bit in the last byte spoils the CRC and leaves the length and the body as they
    // were.
    badCRC.back() ^= 0x01;

    const struct {
        const char* Name;
        TBytes Answer;
        uint8_t Function;
        // Fixes the byte count that is accepted: five registers need 10 bytes, so 9 are refused,
        // and ten coils round up to 2 bytes, so 1 is refused. The write answers pass 0, as they
        // bring no data.
        uint16_t Count;
        TModbusAnswerResult Result;
        TBytes Data;
    } cases[] = {
        {"registers", good, 3, 3, marGood, registers},
        {"registers and zero padding", Concat(good, {0, 0, 0}), 3, 3, marGood, registers},
        {"registers and noise", Concat(good, {0x55, 0xAA, 0x13}), 3, 3, marGood, registers},
        {"CRC error", badCRC, 3, 3, marCRC, {}},
        {"FF FF", {0xFF, 0xFF}, 3, 3, marCRC, {}},
        {"empty", {}, 3, 3, marCRC, {}},
        {"another unit, right CRC", RTUFrame(Concat({0x12, 0x03, 0x06}, registers)), 3, 3, marUnitId, {}},
        {"function mismatch", RTUFrame(Concat({0x11, 0x04, 0x06}, registers)), 3, 3, marFunction, {}},
        {"byte count below the block", good, 3, 4, marByteCount, {}},
        {"byte count past the frame", RTUFrame({0x11, 0x03, 0x08, 0x00, 0x01}), 3, 4, marByteCount, {}},
        {"ten bytes for five registers", RTUFrame(Concat({0x11, 0x04, 0x0A}, TBytes(10, 0x01))), 4, 5, marGood,
         TBytes(10, 0x01)},
        {"nine bytes for five registers", RTUFrame(Concat({0x11, 0x04, 0x09}, TBytes(9, 0x01))), 4, 5,
         marByteCount, {}},
        {"ten coils", RTUFrame({0x11, 0x01, 0x02, 0xCD, 0x01}), 1, 10, marGood, {0xCD, 0x01}},
        {"ten coils in one byte", RTUFrame({0x11, 0x01, 0x01, 0xCD}), 1, 10, marByteCount, {}},
        {"discrete inputs", RTUFrame({0x11, 0x02, 0x01, 0x05}), 2, 3, marGood, {0x05}},
        {"read answer without byte count", RTUFrame({0x11, 0x03}), 3, 1, marByteCount, {}},
        {"write echo", RTUFrame({0x11, 0x10, 0x00, 0x01, 0x00, 0x02}), 16, 0, marGood, {}},
        {"write answer of unit and function only", RTUFrame({0x11, 0x06}), 6, 0, marGood, {}},
        {"exception", RTUFrame({0x11, 0x83, 0x02}), 3, 3, marException, {}},
        {"exception without a code", RTUFrame({0x11, 0x83}), 3, 3, marByteCount, {}},
    };
    for (const auto& c : cases) {
        const TModbusAnswer answer = CheckModbusAnswer(c.Answer, Expect(mfrRTU, c.Function, c.Count));
        EXPECT_EQ(answer.Result, c.Result) << c.Name;
        EXPECT_EQ(Data(answer), c.Data) << c.Name;
    }
}

// The request is the same for the whole table: id 0x0201, unit 0x11, function 3, two registers, so
// a good answer has 4 data bytes.
TEST(ModbusAnswer, TCPAnswers)
{
    const TBytes body = {0x11, 0x03, 0x04, 0x00, 0x0A, 0x12, 0x34};
    const TBytes good = TCPFrame(0x0201, body);
    TBytes lengthTooLarge = good;
    // Byte 5 is the low byte of the MBAP length, which counts the unit id and the PDU. The body
    // has 7 bytes, so 8 promises one byte that did not come.
    lengthTooLarge[5] = static_cast<uint8_t>(body.size() + 1);
    TBytes lengthTooSmall = good;
    // A length of 1 covers the unit id alone and leaves no room for a function code.
    lengthTooSmall[5] = 1;

    const struct {
        const char* Name;
        TBytes Answer;
        // Fewer than two bytes cannot hold an id and fail as a wrong transaction; three bytes, or
        // eight with the right id, are too short. Two frames received together are good, with the
        // data of the first one only.
        TModbusAnswerResult Result;
    } cases[] = {
        {"registers", good, marGood},
        {"two frames arriving together", Concat(good, TCPFrame(0x0302, body)), marGood},
        {"another transaction", TCPFrame(0x0102, body), marTransactionId},
        {"one byte", {0x01}, marTransactionId},
        {"empty", {}, marTransactionId},
        {"eight bytes with the right id", TCPFrame(0x0201, {0x11, 0x03}), marTooShort},
        {"shorter than an MBAP header", {0x01, 0x02, 0x00}, marTooShort},
        {"length past the answer", lengthTooLarge, marMBAPLength},
        {"length without a function code", lengthTooSmall, marMBAPLength},
        {"another unit", TCPFrame(0x0201, {0x12, 0x03, 0x04, 0x00, 0x0A, 0x12, 0x34}), marUnitId},
        {"exception", TCPFrame(0x0201, {0x11, 0x83, 0x04}), marException},
        {"function mismatch", TCPFrame(0x0201, {0x11, 0x04, 0x04, 0x00, 0x0A, 0x12, 0x34}), marFunction},
        {"byte count", TCPFrame(0x0201, {0x11, 0x03, 0x02, 0x00, 0x0A}), marByteCount},
    };
    for (const auto& c : cases) {
        const TModbusAnswer answer = CheckModbusAnswer(c.Answer, Expect(mfrTCP, 3, 2));
        EXPECT_EQ(answer.Result, c.Result) << c.Name;
        if (c.Result == marGood) {
            EXPECT_EQ(Data(answer), (TBytes{0x00, 0x0A, 0x12, 0x34})) << c.Name;
        }
    }
    EXPECT_EQ(CheckModbusAnswer(TCPFrame(0x0201, {0x11, 0x83, 0x04}), Expect(mfrTCP, 3, 2)).ExceptionCode, 4);
}

// The high byte goes last, so this frame ends in 00. Its CRC already closes one byte early, at 6
// of 7 bytes, and a checker that stopped there or stripped trailing zeros would lose a byte of the
// frame.
TEST(ModbusAnswer, CRCHighByteZeroIsAWholeFrame)
{
    const TBytes body = BodyWithZeroCRCHigh(0x11);
    ASSERT_FALSE(body.empty());
    const TBytes frame = RTUFrame(body);
    ASSERT_EQ(frame.back(), 0x00);

    for (const TBytes& answer : {frame, Concat(frame, {0x00, 0x00}), Concat(frame, {0x55})}) {
        const TModbusAnswer checked = CheckModbusAnswer(answer, Expect(mfrRTU, 3, 1));
        EXPECT_EQ(checked.Result, marGood) << BytesToHex(answer.data(), static_cast<int>(answer.size()));
        EXPECT_EQ(Data(checked), TBytes(body.begin() + 3, body.end()));
        // Frame is the unit id and PDU without the CRC: 5 bytes here. Taking the early close for
        // the end would give 4.
        EXPECT_EQ(checked.Frame.size(), body.size());
    }
    // The byte count still decides: the frame does not fit a two-register read.
    EXPECT_EQ(CheckModbusAnswer(frame, Expect(mfrRTU, 3, 2)).Result, marByteCount);

    // An exception frame closing the same way keeps its code.
    std::optional<TBytes> exception;
    // Units 1 to 247 with four exception functions give 988 candidates. The inner loop goes on
    // after a hit, so a later function of the same unit may replace it; either serves.
    for (unsigned unit = 1; unit < 248 && !exception; ++unit)
        for (uint8_t function : {0x81, 0x82, 0x83, 0x84})
            if (TBytes candidate = {static_cast<uint8_t>(unit), function, 0x02}; ReferenceCRC16(candidate) >> 8 == 0)
                exception = candidate;
    ASSERT_TRUE(exception);
    // An exception sets the top bit of the function, so masking restores the requested one: 0x83
    // becomes 3. The unit must follow the body found, too.
    TModbusAnswerExpectation expected = Expect(mfrRTU, (*exception)[1] & 0x7F, 1);
    expected.UnitId = (*exception)[0];
    const TModbusAnswer checked = CheckModbusAnswer(RTUFrame(*exception), expected);
    EXPECT_EQ(checked.Result, marException);
    EXPECT_EQ(checked.ExceptionCode, 2);
}

// A body whose own CRC is 0x0000: the last two data bytes are the CRC of
// what goes before them (a frame closed by its CRC checks to 0).
TBytes BodyWithZeroCRC(uint8_t function, uint8_t byteCount, uint8_t seed)
{
    TBytes body = {0x11, function, byteCount};
    // Leaves two of the byteCount places for the CRC: a count of 6 gets four filler bytes. The
    // count must be at least 2, or the body would hold more data than it declares.
    for (int i = 0; i + 2 < byteCount; ++i)
        body.push_back(static_cast<uint8_t>(seed + i * 37));
    const uint16_t crc = ReferenceCRC16(body);
    // Low byte first, as on the wire; in the other order the body would not check to 0.
    body.push_back(static_cast<uint8_t>(crc & 0xFF));
    body.push_back(static_cast<uint8_t>(crc >> 8));
    return body;
}

// With a CRC of 00 00 the body is closed before its CRC arrives, and stays closed through the
// zeros after it. The checker has to find the end from the byte count.
TEST(ModbusAnswer, CRCOfZeroIsAWholeFrame)
{
    // The CRC routine itself agrees: 01 03 02 A1 31 closes with 00 00.
    const TBytes sample = {0x01, 0x03, 0x02, 0xA1, 0x31, 0x00, 0x00};
    ASSERT_TRUE(CheckCRC16(sample));
    TModbusAnswerExpectation one = Expect(mfrRTU, 3, 1);
    one.UnitId = 0x01;
    const TModbusAnswer checked = CheckModbusAnswer(sample, one);
    EXPECT_EQ(checked.Result, marGood);
    EXPECT_EQ(Data(checked), (TBytes{0xA1, 0x31}));

    // Every size of a register and of a bit block, the CRC high byte of the
    // data 0x00 too (the zero run then starts inside the data), with and
    // without zero padding after the frame.
    int zeroRuns = 0;
    // 125 registers are 250 bytes, which still fits the one-byte count.
    for (uint16_t count = 1; count <= 125; ++count) {
        for (uint8_t seed : {0x01, 0x80}) {
            for (const uint8_t function : {3, 4}) {
                const TBytes body = BodyWithZeroCRC(function, static_cast<uint8_t>(count * 2), seed);
                ASSERT_EQ(ReferenceCRC16(body), 0);
                zeroRuns += body.back() == 0;
                // The first two zeros are the frame's own CRC; the longer answer has two bytes of
                // padding behind it.
                for (const TBytes& answer : {Concat(body, {0, 0}), Concat(body, {0, 0, 0, 0})}) {
                    const TModbusAnswer registers = CheckModbusAnswer(answer, Expect(mfrRTU, function, count));
                    ASSERT_EQ(registers.Result, marGood) << BytesToHex(answer.data(), static_cast<int>(answer.size()));
                    EXPECT_EQ(Data(registers), TBytes(body.begin() + 3, body.end()));
                }
                // The byte count still decides.
                EXPECT_EQ(CheckModbusAnswer(Concat(body, {0, 0}), Expect(mfrRTU, function, count + 1)).Result,
                          marByteCount);
            }
            // One data byte cannot hold the two CRC bytes that BodyWithZeroCRC puts at the end.
            if (count < 2)
                continue;
            // Here count is a number of bytes, each full of coils: 2 bytes ask for 16 coils, 125
            // for 1000.
            const auto bits = static_cast<uint16_t>(count * 8);
            const TBytes coils = BodyWithZeroCRC(1, static_cast<uint8_t>(count), seed);
            const TBytes received = Concat(coils, {0, 0});
            const TModbusAnswer answer = CheckModbusAnswer(received, Expect(mfrRTU, 1, bits));
            EXPECT_EQ(answer.Result, marGood) << count;
            EXPECT_EQ(Data(answer), TBytes(coils.begin() + 3, coils.end()));
        }
    }
    // Without such a frame the loops would pass and leave the case of a zero run starting inside
    // the data untried.
    EXPECT_GT(zeroRuns, 0); // some frames had a data byte 0x00 before the zero CRC
}

TEST(ModbusAnswer, TextsOfFailuresAndExceptionCodes)
{
    const struct {
        uint8_t Code;
        const char* Text;
    } exceptions[] = {
        {1, "ILLEGAL FUNCTION (1)"},
        {2, "ILLEGAL DATA ADDRESS (2)"},
        {4, "SLAVE DEVICE FAILURE (4)"},
        {11, "GATEWAY TARGET DEVICE FAILED TO RESPOND (11)"},
        {7, "7"},
        {255, "255"},
    };
    // Codes 7 and 255 come out as the bare number, the others as a name with the number in
    // brackets.
    for (const auto& e : exceptions)
        EXPECT_EQ(ModbusExceptionText(e.Code), e.Text);

    const TModbusAnswer exception = CheckModbusAnswer(RTUFrame({0x11, 0x83, 0x02}), Expect(mfrRTU, 3, 1));
    EXPECT_EQ(ModbusAnswerFailureText(exception), "Устройство ответило кодом ошибки \"ILLEGAL DATA ADDRESS (2)\"");
    const TModbusAnswer crc = CheckModbusAnswer(TBytes{0xFF, 0xFF}, Expect(mfrRTU, 3, 1));
    EXPECT_EQ(ModbusAnswerFailureText(crc), "Несовпадение контрольной суммы!");
    // A byte count that does not fit is counted, not logged.
    const TModbusAnswer byteCount = CheckModbusAnswer(RTUFrame({0x11, 0x03, 0x02, 0, 1}), Expect(mfrRTU, 3, 2));
    // Stops the test if the answer failed for another reason, since the empty text below is meant
    // for a byte count only.
    ASSERT_EQ(byteCount.Result, marByteCount);
    EXPECT_EQ(ModbusAnswerFailureText(byteCount), "");
}

} // namespace quarn
