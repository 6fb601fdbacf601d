// The SET family's requests as they go on the line, the checks an answer
// passes before its data is decoded, the reserve-channel probe and the
// texts of the meter's refusals.
#include "drivers/electricity/SetFamilyFrame.h"
#include "drivers/electricity/SetFamilyModels.h"
#include "tests/drivers/modbus/ReferenceFrames.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using test::RTUFrame;
using test::TBytes;

// The flag picks the address form: one byte here, FCh and four bytes for the extended address
// below.
const TSetAddress kPlain7{7, false};
// Four different bytes, so a wrong byte order shows: the frame must carry 01 02 03 04, high byte
// first.
const TSetAddress kExtended{0x01020304, true};

// Puts the address before the body and the CRC after it through the driver's SetFramed, so a case
// can pair any body with either address form.
TBytes Framed(const TSetAddress& address, const std::vector<uint8_t>& body) { return SetFramed(address, body); }

// Built is a whole frame from the driver; Expected gets its CRC from the test helper only when the
// two are compared.
struct TRequestCase {
    const char* Name;
    TBytes Built;
    TBytes Expected; // without the CRC
};

TEST(SetFamilyFrame, StateRequestsCarryTheirBytesAndTheCRC)
{
    // The password field is six bytes wide whatever is typed: "abc" is filled up with zeros and
    // "12345678" loses its last two characters. Cyrillic has to be converted before the cut:
    // "пароль" is six bytes in the ANSI code page but twelve in UTF-8, where six bytes would hold
    // just three letters. In the clock correction 59 goes out as 59h, not 3Bh.
    const TRequestCase cases[] = {
        {"test, ID 7", Framed(kPlain7, SetTestBody()), {0x07, 0x00}},
        {"test, ID 0", Framed({0, false}, SetTestBody()), {0x00, 0x00}},
        {"test, plain takes the low byte", Framed({0x1234, false}, SetTestBody()), {0x34, 0x00}},
        {"test, extended", Framed(kExtended, SetTestBody()), {0xFC, 0x01, 0x02, 0x03, 0x04, 0x00}},
        {"log-on, three characters padded", Framed(kPlain7, SetOpenBody("abc")),
         {0x07, 0x01, 'a', 'b', 'c', 0, 0, 0}},
        {"log-on, eight characters cut to six", Framed(kPlain7, SetOpenBody("12345678")),
         {0x07, 0x01, '1', '2', '3', '4', '5', '6'}},
        {"log-on, empty password", Framed(kPlain7, SetOpenBody("")), {0x07, 0x01, 0, 0, 0, 0, 0, 0}},
        {"log-on, Cyrillic in the ANSI code page", Framed(kPlain7, SetOpenBody("пароль")),
         {0x07, 0x01, 0xEF, 0xE0, 0xF0, 0xEE, 0xEB, 0xFC}},
        {"log-on, extended", Framed(kExtended, SetOpenBody("777777")),
         {0xFC, 0x01, 0x02, 0x03, 0x04, 0x01, '7', '7', '7', '7', '7', '7'}},
        {"fix", Framed(kPlain7, SetFixBody()), {0x07, 0x03, 0x08}},
        {"clock correction in BCD", Framed(kPlain7, SetCorrectTimeBody(59, 7, 23)),
         {0x07, 0x03, 0x0D, 0x59, 0x07, 0x23}},
    };
    for (const TRequestCase& c : cases)
        EXPECT_EQ(c.Built, RTUFrame(c.Expected)) << c.Name;
}

TEST(SetFamilyFrame, PasswordStandsAfterAddressAndCode)
{
    // Both address forms are built with the same password, so only the offset differs between the
    // two passes.
    for (const TSetAddress& address : {kPlain7, kExtended}) {
        const TBytes frame = Framed(address, SetOpenBody("qwerty"));
        const size_t at = SetPasswordOffset(address);
        // The 2 is the CRC. ASSERT is needed because the next lines form iterators from this
        // offset, which must not run past the end of the frame.
        ASSERT_LE(at + kSetPasswordSize + 2, frame.size());
        EXPECT_EQ(TBytes(frame.begin() + at, frame.begin() + at + kSetPasswordSize),
                  (TBytes{'q', 'w', 'e', 'r', 't', 'y'}))
            << "extended " << address.Extended;
    }
    // One address byte and the code 01h make 2; FCh, four address bytes and the code make 6.
    EXPECT_EQ(SetPasswordOffset(kPlain7), 2u);
    EXPECT_EQ(SetPasswordOffset(kExtended), 6u);
}

// The model is passed only in the 0Ah cases, where it decides the mask byte; the other requests
// keep the default. ArrNum, Address and Bytes stay as the structure sets them.
TSetBlockRequest Block(uint8_t cmd, uint8_t param, uint16_t sub, int deviceType = dtSet4TM01)
{
    TSetBlockRequest request;
    request.Cmd = cmd;
    request.Param = param;
    request.SubParam = sub;
    request.DeviceType = deviceType;
    return request;
}

// A 06h request whose second byte comes from ArrNum, not from Param, which is left at 0: array 1
// gives 03h, array 2 gives 08h and array 3 gives 09h. The address follows high byte first, then
// the byte count.
TSetBlockRequest Profile(uint8_t arrNum, uint16_t address, uint8_t bytes)
{
    TSetBlockRequest request = Block(0x06, 0, 0xFFFF);
    request.ArrNum = arrNum;
    request.Address = address;
    request.Bytes = bytes;
    return request;
}

TEST(SetFamilyFrame, BlockRequestsFollowTheirCodeAndModel)
{
    // FFFFh stands for "no sub-parameter" under 08h and shortens the body to two bytes, except for
    // 1Bh, which sends both bytes even then. 05h and 09h send just the low byte, so 0x0107 becomes
    // 07h. 0Ah sends both bytes, the parameter, a mask and 00h. The mask is 01h for parameters 0Ah
    // and 0Bh whatever the model; otherwise FFh goes with models whose energy reaches R4 at byte
    // 28, and 0Fh with those ending at R- at byte 12.
    const struct {
        const char* Name;
        TSetBlockRequest Request;
        TBytes Body;
    } cases[] = {
        {"05h: sub-parameter low byte, then parameter", Block(0x05, 0x03, 0x0102), {0x05, 0x02, 0x03}},
        {"06h array 1", Profile(1, 0xABCD, 93), {0x06, 0x03, 0xAB, 0xCD, 93}},
        {"06h array 2", Profile(2, 0x0010, 16), {0x06, 0x08, 0x00, 0x10, 16}},
        {"06h array 3", Profile(3, 0xFFF0, 24), {0x06, 0x09, 0xFF, 0xF0, 24}},
        {"08h without sub-parameter", Block(0x08, 0x05, 0xFFFF), {0x08, 0x05}},
        {"08h with sub-parameter", Block(0x08, 0x0A, 0x0004), {0x08, 0x0A, 0x04}},
        {"08h 1Bh takes both sub-parameter bytes", Block(0x08, 0x1B, 0x1234), {0x08, 0x1B, 0x12, 0x34}},
        {"08h 1Bh with FFFFh still sends both", Block(0x08, 0x1B, 0xFFFF), {0x08, 0x1B, 0xFF, 0xFF}},
        {"09h journal and record", Block(0x09, 0x15, 0x0107), {0x09, 0x15, 0x07}},
        {"0Ah 0Ah: mask 01h on every model", Block(0x0A, 0x0A, 0x0203, dtSet4TM03M),
         {0x0A, 0x02, 0x03, 0x0A, 0x01, 0x00}},
        {"0Ah 0Bh: mask 01h", Block(0x0A, 0x0B, 0x0000, dtPSCh405MN), {0x0A, 0x00, 0x00, 0x0B, 0x01, 0x00}},
        {"0Ah on SET-4TM.03: FFh", Block(0x0A, 0x00, 0x0001, dtSet4TM03), {0x0A, 0x00, 0x01, 0x00, 0xFF, 0x00}},
        {"0Ah on SET-4TM.02M: FFh", Block(0x0A, 0x01, 0x0001, dtSet4TM02M), {0x0A, 0x00, 0x01, 0x01, 0xFF, 0x00}},
        {"0Ah on SET-4TM.03M: FFh", Block(0x0A, 0x02, 0x0001, dtSet4TM03M), {0x0A, 0x00, 0x01, 0x02, 0xFF, 0x00}},
        {"0Ah on SET-4TM.02: 0Fh", Block(0x0A, 0x02, 0x0001, dtSet4TM02), {0x0A, 0x00, 0x01, 0x02, 0x0F, 0x00}},
        {"0Ah on PSCh-4TM.05: 0Fh", Block(0x0A, 0x02, 0x0001, dtPSCh405), {0x0A, 0x00, 0x01, 0x02, 0x0F, 0x00}},
        {"a code the family does not poll", Block(0x07, 0x01, 0x0001), {}},
    };
    // Bodies are compared without address and CRC. An empty one means there is no request to send
    // for that code.
    for (const auto& c : cases)
        EXPECT_EQ(SetBlockBody(c.Request), c.Body) << c.Name;
}

// One received frame and what the check must make of it for the expected address.
struct TAnswerCase {
    const char* Name;
    TSetAddress Expected;
    TBytes Received;
    TSetAnswerFault Fault;
    // The answer without address and CRC; it must be empty when a fault is reported.
    TBytes Data;
    // The low four bits of a one-byte answer: 80h gives 0 and 0Ch gives 12. A longer answer gives
    // 0 even if its first byte looks like an error. A refusal is not a Fault: the frame itself is
    // good.
    uint8_t ErrorCode;
};

// Works on its own copy, and XOR with a non-zero value is certain to change the last CRC byte. The
// frame must not be empty, since back() needs an element.
TBytes WithBadCRC(TBytes frame)
{
    frame.back() ^= 0x55;
    return frame;
}

TEST(SetFamilyFrame, AnswerCheckTable)
{
    using enum TSetAnswerFault;
    // The shortest plain frame is four bytes: address, one data byte and the CRC. Anything below
    // that is BadCRC even if its CRC is right, as with the lone address 07h. An extended frame
    // needs 1 + 4 + 1 + 2 = 8 bytes, and one of 4 to 7 bytes with a valid CRC is TooShort. ID 0
    // accepts any sender. A plain ID of 0x107 does not accept an answer from 07h, so an equal low
    // byte is not enough.
    const TAnswerCase cases[] = {
        {"status success", kPlain7, RTUFrame({0x07, 0x00}), None, {0x00}, 0},
        {"data answer", kPlain7, RTUFrame({0x07, 0x01, 0x02, 0x13}), None, {0x01, 0x02, 0x13}, 0},
        {"trailing bytes after the CRC are ignored", kPlain7,
         [] { TBytes b = RTUFrame({0x07, 0x10, 0x20}); b.push_back(0xAA); b.push_back(0xBB); return b; }(),
         None, {0x10, 0x20}, 0},
        {"error 5", kPlain7, RTUFrame({0x07, 0x05}), None, {0x05}, 5},
        {"high bits of a status byte are no error", kPlain7, RTUFrame({0x07, 0x80}), None, {0x80}, 0},
        {"unknown error 12", kPlain7, RTUFrame({0x07, 0x0C}), None, {0x0C}, 12},
        {"non-zero first byte of a longer answer is data", kPlain7, RTUFrame({0x07, 0x05, 0x01}), None,
         {0x05, 0x01}, 0},
        {"ID 0 takes any address", {0, false}, RTUFrame({0x2A, 0x00}), None, {0x00}, 0},
        {"ID 0 takes any extended address", {0, true}, RTUFrame({0xFC, 9, 9, 9, 9, 0x00}), None, {0x00}, 0},
        {"extended", kExtended, RTUFrame({0xFC, 1, 2, 3, 4, 0x11, 0x22}), None, {0x11, 0x22}, 0},
        {"extended status answer", kExtended, RTUFrame({0xFC, 1, 2, 3, 4, 0x03}), None, {0x03}, 3},
        {"nothing received", kPlain7, {}, NoAnswer, {}, 0},
        {"bad CRC", kPlain7, WithBadCRC(RTUFrame({0x07, 0x00, 0x01})), BadCRC, {}, 0},
        {"two bytes only", kPlain7, {0x07, 0x00}, BadCRC, {}, 0},
        {"other address", kPlain7, RTUFrame({0x08, 0x00}), OtherAddress, {}, 0},
        {"plain ID compares the low byte", {0x107, false}, RTUFrame({0x07, 0x00}), OtherAddress, {}, 0},
        {"other extended address", kExtended, RTUFrame({0xFC, 1, 2, 3, 5, 0x00}), OtherAddress, {}, 0},
        {"plain address without data is below any frame", kPlain7, RTUFrame({0x07}), BadCRC, {}, 0},
        // Extended answers with a valid CRC but no room for FCh, the four
        // address bytes and one data byte.
        {"extended, 4 bytes", kExtended, RTUFrame({0xFC, 1}), TooShort, {}, 0},
        {"extended, 5 bytes", kExtended, RTUFrame({0xFC, 1, 2}), TooShort, {}, 0},
        {"extended, 6 bytes", kExtended, RTUFrame({0xFC, 1, 2, 3}), TooShort, {}, 0},
        {"extended, 7 bytes", kExtended, RTUFrame({0xFC, 1, 2, 3, 4}), TooShort, {}, 0},
    };
    for (const TAnswerCase& c : cases) {
        // No data size is given here, so these cases cover what the check decides from the bytes
        // alone.
        const TSetAnswer answer = CheckSetAnswer(c.Received, c.Expected);
        EXPECT_EQ(answer.Fault, c.Fault) << c.Name;
        EXPECT_EQ(answer.Data, c.Data) << c.Name;
        EXPECT_EQ(answer.ErrorCode(), c.ErrorCode) << c.Name;
    }
}

// Zero bytes after the CRC keep it closed, and a CRC ending in 00h closes it
// a byte early: the data size the request is answered with picks the
// frame, a status answer next; without a size only a status is looked for.
TEST(SetFamilyFrame, TheFrameEndsWhereItsLengthAndCRCSay)
{
    using test::Concat;
    using test::RTUFrameEndingIn00;
    // Six bytes: address, three data bytes and the CRC.
    const TBytes three = RTUFrame({0x07, 0x10, 0x20, 0x30});
    // The CRC goes out low byte first, so when its high byte is 00h the low byte already brings
    // the running CRC to zero. This six-byte frame therefore also closes at five bytes and could
    // be read as two data bytes.
    const TBytes threeIn00 = RTUFrameEndingIn00({0x07, 0x10, 0x20, 0x30}, 3);
    // Closes at four bytes, exactly the length of a status answer. That is why the asked data size
    // has to be tried before the status.
    const TBytes twoIn00 = RTUFrameEndingIn00({0x07, 0x10, 0x20}, 2);
    const TBytes statusIn00 = RTUFrameEndingIn00({0x07, 0x05}, 1); // code in the low bits
    const TBytes extendedIn00 = RTUFrameEndingIn00({0xFC, 1, 2, 3, 4, 0x00}, 5);
    // The cases below index into these frames and take iterators from them, which would be out of
    // range on an empty one.
    ASSERT_FALSE(threeIn00.empty() || twoIn00.empty() || statusIn00.empty() || extendedIn00.empty());
    const TBytes none;
    const struct {
        const char* Name;
        TSetAddress Expected;
        TBytes Received;
        // How many data bytes the request should bring, without address and CRC; nullopt when the
        // caller does not know.
        std::optional<size_t> DataSize;
        // For frames ending in 00h this is cut from the built frame instead of being written out,
        // so it holds whatever bytes that frame carries.
        TBytes Data;
    } cases[] = {
        {"three data bytes", kPlain7, three, 3, {0x10, 0x20, 0x30}},
        {"three data bytes, two zero bytes after", kPlain7, Concat(three, {0, 0}), 3, {0x10, 0x20, 0x30}},
        {"padded, size unknown", kPlain7, Concat(three, {0, 0}), std::nullopt, {0x10, 0x20, 0x30}},
        {"a status where data was asked, padded", kPlain7, Concat(RTUFrame({0x07, 0x05}), {0, 0}), 3, {0x05}},
        {"ending in 00h", kPlain7, threeIn00, 3, TBytes(threeIn00.begin() + 1, threeIn00.end() - 2)},
        {"ending in 00h, padded", kPlain7, Concat(threeIn00, {0}), 3, TBytes(threeIn00.begin() + 1, threeIn00.end() - 2)},
        {"two bytes ending in 00h are no status", kPlain7, twoIn00, 2, TBytes(twoIn00.begin() + 1, twoIn00.end() - 2)},
        {"a status ending in 00h", kPlain7, statusIn00, 3, {statusIn00[1]}},
        {"a status ending in 00h, size unknown", kPlain7, Concat(statusIn00, {0}), std::nullopt, {statusIn00[1]}},
        {"extended status ending in 00h", kExtended, extendedIn00, 1, {extendedIn00[5]}},
    };
    for (const auto& c : cases) {
        // Adds the case name to each failure in this pass, so the checks below need no message of
        // their own.
        SCOPED_TRACE(c.Name);
        const TSetAnswer answer = CheckSetAnswer(c.Received, c.Expected, c.DataSize);
        EXPECT_EQ(answer.Fault, TSetAnswerFault::None);
        EXPECT_EQ(answer.Data, c.Data);
    }
}

TEST(SetFamilyFrame, ExtendedAnswerReportsItsAddress)
{
    // With ID 0 any meter may answer, and Address is how the caller learns which one did. The
    // bytes are joined high byte first, and the set top bit would expose a signed conversion.
    const TSetAnswer answer = CheckSetAnswer(RTUFrame({0xFC, 0xDE, 0xAD, 0xBE, 0xEF, 0x00}), {0, true});
    ASSERT_TRUE(answer.Good());
    EXPECT_EQ(answer.Address, 0xDEADBEEFu);
}

TEST(SetFamilyFrame, ProbeTable)
{
    // A probe passes when the frame is sound, the address fits and the low four bits of the status
    // are zero, so F0h is a success and 05h is not. The result is a plain yes or no: a refusal, a
    // foreign address, a bad CRC and silence all look the same to the caller. The short extended
    // frames carry a valid CRC and must still fail.
    const struct {
        const char* Name;
        TSetAddress Expected;
        TBytes Received;
        bool Good;
    } cases[] = {
        {"success", kPlain7, RTUFrame({0x07, 0x00}), true},
        {"success with high status bits", kPlain7, RTUFrame({0x07, 0xF0}), true},
        {"error status", kPlain7, RTUFrame({0x07, 0x05}), false},
        {"ID 0 any address", {0, false}, RTUFrame({0x33, 0x00}), true},
        {"other address", kPlain7, RTUFrame({0x06, 0x00}), false},
        {"bad CRC", kPlain7, WithBadCRC(RTUFrame({0x07, 0x00})), false},
        {"nothing", kPlain7, {}, false},
        {"address only", kPlain7, RTUFrame({0x07}), false},
        {"extended success", kExtended, RTUFrame({0xFC, 1, 2, 3, 4, 0x00}), true},
        {"extended other address", kExtended, RTUFrame({0xFC, 1, 2, 3, 3, 0x00}), false},
        {"extended error status", kExtended, RTUFrame({0xFC, 1, 2, 3, 4, 0x01}), false},
        {"extended, 4 bytes", kExtended, RTUFrame({0xFC, 1}), false},
        {"extended, 6 bytes", kExtended, RTUFrame({0xFC, 1, 2, 3}), false},
        {"extended, 7 bytes", kExtended, RTUFrame({0xFC, 1, 2, 3, 4}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetProbeAnswerGood(c.Received, c.Expected), c.Good) << c.Name;
}

TEST(SetFamilyFrame, ErrorTexts)
{
    // Codes 1 to 8 have texts of their own; the others fall back to a text with the number in
    // decimal. 15 is the largest code the four status bits can hold.
    const struct {
        uint8_t Code;
        const char* Text;
    } cases[] = {
        {1, "Недопустимая команда или параметр"},
        {2, "Внутренняя ошибка счетчика"},
        {3, "Не достаточен уровень доступа"},
        {4, "Часы уже корректировались"},
        {5, "Не открыт канал связи"},
        {6, "Повторить запрос"},
        {7, "Не готов результат измерения"},
        {8, "Счетчик занят аналогичным процессом"},
        {9, "Неизвестная ошибка, код: 9"},
        {12, "Неизвестная ошибка, код: 12"},
        {15, "Неизвестная ошибка, код: 15"},
    };
    // The code is printed as int because a uint8_t would come out as a character.
    for (const auto& c : cases)
        EXPECT_EQ(SetErrorText(c.Code), c.Text) << int(c.Code);
}

} // namespace
} // namespace quarn
