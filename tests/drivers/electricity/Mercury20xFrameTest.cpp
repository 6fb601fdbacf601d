// The wire layer against frames built from the protocol description: the
// requests, the answer check with its filler and faults, the decoding of
// every kind of answer field and the composing of writes on a stored answer.
#include "drivers/electricity/Mercury200Tables.h"
#include "drivers/electricity/Mercury20xFrame.h"
#include "platform/DateTime.h"
#include "tests/drivers/electricity/Mercury20xSimulator.h"
#include "tests/drivers/modbus/ReferenceFrames.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::Merc200TestFrame;
using test::TBytes;

// Finds a row by exact full name with a linear search of the Mercury 206 table. The result refers
// to an element of Rows, and the write tests keep its address in their items, so it must not be
// replaced by a copy that dies with the call.
const TMerc200Row& Row(const std::string& fullName)
{
    for (const TMerc200Row& row : Mercury206Table().Rows)
        if (row.FullName == fullName)
            return row;
    // An unknown name throws, so a renamed table row fails the test with that name in the message
    // instead of quietly testing something else.
    throw std::runtime_error("no row " + fullName);
}

// An answer frame without CRC, as the check hands it on.
TBytes Frame(uint8_t cmd, const TBytes& data, uint32_t address = 1)
{
    TBytes frame = Merc200TestFrame(address, cmd, data);
    // The last two bytes are the CRC. What remains is four address bytes, the command echo at
    // index 4 and the data from index 5 on.
    frame.resize(frame.size() - 2);
    return frame;
}

// The first argument is taken by value, so extending it leaves the caller's frame unchanged and
// the same sample can be used in several cases.
TBytes Concat(TBytes a, const TBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds a date-time variant with zero milliseconds. The defaults for hour, minute and second let
// a date alone stand for midnight.
Variant Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return Variant::FromDateTime(EncodeDateTime({y, mo, d, h, mi, s, 0}));
}

// Failure text only. Null is handled before AsString, and the variant type number is added because
// two values may print alike and still differ in type.
std::string Show(const Variant& v) { return v.IsNull() ? "Null" : v.AsString() + " (vt " + std::to_string(v.VType()) + ")"; }

} // namespace

TEST(Mercury20xFrameTest, RequestsCarryTheAddressMostSignificantFirstAndTheSubCommandWhereOneIsTaken)
{
    // The third argument, 55h, must not show up in the frame: command 21h takes no sub-command, so
    // the expected data is empty.
    EXPECT_EQ(Merc200ReadRequest(1, 0x21, 0x55), Merc200TestFrame(1, 0x21, {}));
    EXPECT_EQ(Merc200ReadRequest(0x0012D687, 0x27, 0), Merc200TestFrame(0x0012D687, 0x27, {}));
    // For these commands the sub-command travels as the single data byte between the command and
    // the CRC.
    for (uint8_t cmd : {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x38, 0x86})
        EXPECT_EQ(Merc200ReadRequest(7, cmd, 0xC3), Merc200TestFrame(7, cmd, {0xC3})) << int(cmd);
    // Checks the address against literal bytes as well, so the byte order is pinned without
    // relying on the helper that builds the other expected frames.
    const TBytes request = Merc200ReadRequest(1, 0x20, 0);
    EXPECT_EQ(TBytes(request.begin(), request.begin() + 4), (TBytes{0, 0, 0, 1}));
}

TEST(Mercury20xFrameTest, AnswerCheck)
{
    // Eight bytes: four of address, the echo, one data byte and two of CRC. Once the CRC is
    // removed six are handed on, which is the Length of the plain case.
    const TBytes good = Merc200TestFrame(1, 0x24, {0x01});
    TBytes badCRC = good;
    // Flipping one bit of the last byte spoils only the CRC, while address, echo and data stay
    // right.
    badCRC.back() ^= 0x01;
    struct TCase {
        const char* Name;
        TBytes Received;
        TMerc200Check Result;
        size_t Length; // of the frame handed on
    };
    // Filler is dropped from two FFh upwards; a single one stays and breaks the CRC. A wrong
    // address or echo is reported only for a frame whose CRC holds, and such a frame is still
    // handed on with its length. An answer without data passes here, since address and echo are
    // enough for this check; whether a value may be taken from it is decided by the length test in
    // the decoding.
    const TCase cases[] = {
        {"plain", good, mcOk, 6},
        {"three FFh in front", Concat({0xFF, 0xFF, 0xFF}, good), mcOk, 6},
        {"two FFh in front", Concat({0xFF, 0xFF}, good), mcOk, 6},
        {"one FFh in front is not dropped", Concat({0xFF}, good), mcCRC, 0},
        {"only FFh", TBytes(12, 0xFF), mcCRC, 0},
        {"one FFh only", {0xFF, 0xFF, 0xFF, 0xFF}, mcCRC, 0},
        {"fewer than four bytes", {0x00, 0x00, 0x01}, mcCRC, 0},
        {"nothing", {}, mcCRC, 0},
        {"bad CRC", badCRC, mcCRC, 0},
        {"another address", Merc200TestFrame(2, 0x24, {0x01}), mcAddress, 6},
        {"wrong echo", Merc200TestFrame(1, 0x25, {0x01}), mcCommand, 6},
        {"address and echo only", Merc200TestFrame(1, 0x24, {}), mcOk, 5},
        // CRC-valid frames too short to hold address and echo (4 to 6 bytes).
        {"two bytes and CRC", test::RTUFrame({0x00, 0x01}), mcCRC, 0},
        {"three bytes and CRC", test::RTUFrame({0x00, 0x00, 0x01}), mcCRC, 0},
        {"four bytes and CRC", test::RTUFrame({0x00, 0x00, 0x00, 0x01}), mcCRC, 0},
    };
    for (const TCase& c : cases) {
        const TMerc200Answer answer = Merc200CheckAnswer(c.Received, 1, 0x24);
        EXPECT_EQ(answer.Result, c.Result) << c.Name;
        // On a CRC fault the size of the frame is not compared, so the 0 given as Length in those
        // cases is only a filler.
        if (c.Result != mcCRC) {
            EXPECT_EQ(answer.Frame.size(), c.Length) << c.Name;
        }
    }
    // The texts are compared letter for letter, so a change of wording in Merc200CheckText has to
    // be made here too.
    EXPECT_EQ(Merc200CheckText(mcCRC), "Несовпадение контрольной суммы!");
    EXPECT_EQ(Merc200CheckText(mcAddress), "Пришел ответ от устройства с другим номером!");
    EXPECT_EQ(Merc200CheckText(mcCommand), "Несовпадение команды в ответе с клмандой в запросе!");
}

// A CRC ending in 00h closes the running CRC a byte early and zero bytes
// after an answer keep it closed: the length the command is answered with
// (or, for a write's acknowledgement, address and echo alone) decides.
TEST(Mercury20xFrameTest, TheFrameEndsWhereTheCommandsLengthAndTheCRCSay)
{
    // Address 00BC614Eh is 12345678, the command is 22h, the data 00 36h and the CRC 8B 00h. After
    // 8Bh the running CRC holds just the remaining high byte, 00h, so it is already zero with one
    // byte to come. A check that stopped there would cut the frame to six bytes instead of seven.
    const TBytes limit = {0x00, 0xBC, 0x61, 0x4E, 0x22, 0x00, 0x36, 0x8B, 0x00};
    // A write's acknowledgement (address and echo) whose CRC ends in 00h.
    uint32_t ackAddress = 1;
    // Looks for an address whose acknowledgement has a CRC with a last byte of 00h and a first
    // byte, at index 5, other than 00h. With both bytes zero the running CRC would be closed right
    // after the echo, which is a different case. The upper bound keeps the loop finite.
    while (ackAddress < 100000 && (Merc200TestFrame(ackAddress, 0x03, {}).back() != 0 ||
                                   Merc200TestFrame(ackAddress, 0x03, {})[5] == 0))
        ++ackAddress;
    const TBytes ack = Merc200TestFrame(ackAddress, 0x03, {});
    // Stops the test if the search ran to its bound without a match, because the acknowledgement
    // cases below would then prove nothing.
    ASSERT_EQ(ack.back(), 0x00);
    const TBytes status = Merc200TestFrame(1, 0x24, {0x01});
    struct TCase {
        const char* Name;
        TBytes Received;
        uint32_t Address;
        uint8_t Cmd;
        size_t Length;
    };
    // Length leaves out the CRC: 7 is address, echo and two data bytes, 6 has one data byte, and 5
    // is a bare acknowledgement. Zero bytes behind the CRC must change none of these.
    const TCase cases[] = {
        {"a CRC ending in 00h", limit, 12345678, 0x22, 7},
        {"a CRC ending in 00h, two zero bytes after", Concat(limit, {0x00, 0x00}), 12345678, 0x22, 7},
        {"a CRC ending in 00h behind filler", Concat({0xFF, 0xFF}, limit), 12345678, 0x22, 7},
        {"two zero bytes after", Concat(status, {0x00, 0x00}), 1, 0x24, 6},
        {"an acknowledgement ending in 00h", ack, ackAddress, 0x03, 5},
        {"an acknowledgement ending in 00h, padded", Concat(ack, {0x00}), ackAddress, 0x03, 5},
    };
    for (const TCase& c : cases) {
        // Names the case in the message of either check below.
        SCOPED_TRACE(c.Name);
        const TMerc200Answer answer = Merc200CheckAnswer(c.Received, c.Address, c.Cmd);
        EXPECT_EQ(answer.Result, mcOk);
        EXPECT_EQ(answer.Frame.size(), c.Length);
    }
    // Takes the same frame through to the value: BCD 00 36h is 36, and divided by 100 gives 0.36.
    // A frame cut short would lose its last data byte and fail the length test.
    Variant value;
    const TMerc200Answer answer = Merc200CheckAnswer(limit, 12345678, 0x22);
    ASSERT_TRUE(Merc200DecodeValue(Row("Общие параметры.Лимит мощности"), answer.Frame, VT_R8, false, value));
    EXPECT_DOUBLE_EQ(value.AsDouble(), 0.36);
}

TEST(Mercury20xFrameTest, AnswerLengthsPerCommand)
{
    // The length counts address, echo and data but not the CRC. So 21 is five bytes plus sixteen
    // of data, and 15 for command 81h is five plus ten. Command 31h is answered with sixteen or
    // seventeen data bytes, hence two accepted lengths.
    EXPECT_TRUE(Merc200AnswerLengthFits(0x31, 21));
    EXPECT_TRUE(Merc200AnswerLengthFits(0x31, 22));
    EXPECT_FALSE(Merc200AnswerLengthFits(0x31, 20));
    EXPECT_TRUE(Merc200AnswerLengthFits(0x30, 21));
    EXPECT_FALSE(Merc200AnswerLengthFits(0x30, 22));
    EXPECT_TRUE(Merc200AnswerLengthFits(0x27, 21));
    EXPECT_FALSE(Merc200AnswerLengthFits(0x27, 20));
    EXPECT_TRUE(Merc200AnswerLengthFits(0x81, 15));
    EXPECT_FALSE(Merc200AnswerLengthFits(0x01, 5)) << "a write command has no read answer";
    // A row never takes a value from an answer of the wrong length.
    Variant value;
    // Fifteen data bytes make a frame of 20 where command 27h needs 21. The call must return false
    // even though the four bytes of tariff 1 are all present.
    EXPECT_FALSE(Merc200DecodeValue(Row("Тарифные аккумуляторы.Энергия тарифа 1"), Frame(0x27, TBytes(15, 0)), VT_R8,
                                    true, value));
}

TEST(Mercury20xFrameTest, DecodingOfAnswerFields)
{
    // BCD throughout: week day 2, 10:20:30, day 15, month 12, year 26. The week day counts from
    // Sunday as 0, so 2 is Tuesday, which 15 December 2026 is.
    const TBytes clock = {0x02, 0x10, 0x20, 0x30, 0x15, 0x12, 0x26};
    // Four counters of four BCD bytes, one per tariff, scaled by ten: 00001234 becomes 12340 and
    // 99999999 becomes 999999990. All FFh means no value and decodes to Null.
    const TBytes energy = {0x00, 0x00, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0x99, 0x99, 0x99, 0x99, 0, 0, 0, 1};
    // Two bytes per zone. In the first, the top two bits hold the tariff less one and the low six
    // the hour in BCD; the second is the minute. 47h is 01 000111 in binary, so tariff 2 from
    // 07:30. A zone of FFh FFh gives Null.
    const TBytes zones = {0x47, 0x30, 0x23, 0x59, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Pairs of day and month in BCD. The third pair is FFh FFh, an unused entry, so its day
    // decodes to Null.
    const TBytes holidays = {0x01, 0x01, 0x07, 0x01, 0xFF, 0xFF, 0x23, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
    struct TCase {
        const char* Row;
        // Compared with the row's ReadCmd before decoding, so sample bytes can't be applied to a
        // row that is read by another command.
        uint8_t Cmd;
        TBytes Data;
        VARTYPE TagType;
        // Can change the outcome for the same bytes: the flag for limit 2 being exceeded is true
        // with this set and an unsigned char 0 without it.
        bool ReadOnly;
        // The expected return value of Merc200DecodeValue. True with a Null value is a valid
        // outcome, as for a counter of FFh bytes or the impossible date 31 February; false means
        // that no value was taken.
        bool Set;
        // Its variant type is checked too and need not equal TagType: the energy of tariff 1 is
        // expected as an unsigned integer although the tag is VT_R8.
        Variant Expected;
    };
    // Some fields share bytes or bits. 12 34h is 12.34 as a current and 123.4 as a voltage. In E5h
    // only the low five bits count, giving 5. In C7h the low six are the time, 7, while bits 7 and
    // 6 are separate flags, so 87h has the first set and the second clear. 04h in the display byte
    // is bit 2, tariff 3. In 01 00 00 AAh three BCD bytes give the limit 10000 and AAh marks it
    // exceeded. A clock of zeros has a Null date, yet its week day still reads 0.
    const TCase cases[] = {
        {"Общие параметры.Групповой адрес", 0x20, {0x00, 0x12, 0xD6, 0x87}, VT_UI4, false, true, Variant(1234567u)},
        {"Календарь.Дата и время", 0x21, clock, VT_DATE, false, true, Date(2026, 12, 15, 10, 20, 30)},
        {"Календарь.День недели", 0x21, clock, VT_UI1, true, true, Variant(static_cast<unsigned short>(2))},
        {"Календарь.Часы", 0x21, clock, VT_UI1, false, true, Variant(static_cast<unsigned short>(10))},
        {"Календарь.Месяц", 0x21, clock, VT_UI1, false, true, Variant(static_cast<unsigned short>(12))},
        {"Календарь.Год", 0x21, clock, VT_UI2, false, true, Variant(static_cast<unsigned short>(2026))},
        {"Календарь.Дата и время", 0x21, TBytes(7, 0), VT_DATE, false, true, Variant::Null()},
        {"Календарь.День недели", 0x21, TBytes(7, 0), VT_UI1, true, true, Variant(static_cast<unsigned short>(0))},
        {"Общие параметры.Лимит мощности", 0x22, {0x12, 0x34}, VT_R8, false, true, Variant(12.34)},
        {"Общие параметры.Лимит энергии", 0x23, {0x12, 0x34}, VT_UI2, false, true, Variant(1234.0)},
        {"Календарь.Флаг сезонного времени", 0x24, {0x02}, VT_BOOL, false, true, Variant(true)},
        {"Календарь.Флаг коррекции времени", 0x25, {0xE5}, VT_UI1, false, true,
         Variant(static_cast<unsigned char>(5))},
        {"Тарифные аккумуляторы.Энергия тарифа 1", 0x27, energy, VT_R8, true, true, Variant(12340u)},
        {"Тарифные аккумуляторы.Энергия тарифа 2", 0x27, energy, VT_R8, true, true, Variant::Null()},
        {"Тарифные аккумуляторы.Энергия тарифа 3", 0x27, energy, VT_R8, true, true, Variant(999999990u)},
        {"Общие параметры.Номер версии", 0x28, {0x07, 0x12, 0x10, 0x01, 0x06, 0x19}, VT_BSTR, true, true,
         Variant("7.12")},
        {"Общие параметры.Дата версии", 0x28, {0x07, 0x12, 0x10, 0x01, 0x06, 0x19}, VT_DATE, true, true,
         Date(2019, 6, 1, 10)},
        {"Общие параметры.Дата версии", 0x28, {0x07, 0x12, 0x10, 0x31, 0x02, 0x19}, VT_DATE, true, true,
         Variant::Null()},
        {"Настройки индикации.Индикация тарифа 3", 0x2A, {0x04}, VT_BOOL, false, true, Variant(true)},
        {"Настройки индикации.Индикация даты", 0x2A, {0x04}, VT_BOOL, false, true, Variant(false)},
        {"Первая половина таблицы празничных дней.Месяц дня №2", 0x30, holidays, VT_UI1, false, true,
         Variant(static_cast<unsigned char>(1))},
        {"Первая половина таблицы празничных дней.Дата дня №3", 0x30, holidays, VT_UI1, false, true, Variant::Null()},
        {"Тарифные зоны на январь месяц.Номер тарифа воскресенье-1", 0x31, zones, VT_UI1, false, true, Variant(2u)},
        {"Тарифные зоны на январь месяц.Час смены тарифа зоны воскресенье-1", 0x31, zones, VT_UI1, false, true,
         Variant(static_cast<unsigned char>(7))},
        {"Тарифные зоны на январь месяц.Минута смены тарифа зоны воскресенье-1", 0x31, zones, VT_UI1, false, true,
         Variant(static_cast<unsigned char>(30))},
        {"Тарифные зоны на январь месяц.Номер тарифа воскресенье-3", 0x31, zones, VT_UI1, false, true,
         Variant::Null()},
        {"Максимумы.Ток несбр", 0x33, {0x12, 0x34, 0x10, 0x20, 0x30, 0x15, 0x12, 0x26, 0, 0, 0, 0, 0, 0, 0, 0}, VT_R8,
         true, true, Variant(12.34)},
        {"Максимумы.Напряжение несбр", 0x33, {0x12, 0x34, 0x10, 0x20, 0x30, 0x15, 0x12, 0x26, 0, 0, 0, 0, 0, 0, 0, 0},
         VT_R8, true, true, Variant(123.4)},
        {"Максимумы.Дата тока несбр", 0x33, {0x12, 0x34, 0x10, 0x20, 0x30, 0x15, 0x12, 0x26, 0, 0, 0, 0, 0, 0, 0, 0},
         VT_DATE, true, true, Date(2026, 12, 15, 10, 20, 30)},
        {"Буфер событий вкл/выкл.Со" "c" "тояние №1", 0x34, {0x02, 0, 0, 0, 1, 1, 0}, VT_BOOL, true, true,
         Variant::Null()},
        {"Буфер событий вкл/выкл.Со" "c" "тояние №1", 0x34, {0x01, 0, 0, 0, 1, 1, 0}, VT_BOOL, true, true,
         Variant(true)},
        {"Буфер событий вкл/выкл.Дата №1", 0x34, {0x01, 0x23, 0x59, 0x00, 0x29, 0x02, 0x24}, VT_DATE, true, true,
         Date(2024, 2, 29, 23, 59)},
        {"Общие параметры.Мощность", 0x63, {0x22, 0x05, 0x01, 0x23, 0x00, 0x45, 0x67}, VT_R8, true, true,
         Variant(4567u)},
        {"Общие параметры.Напряжение", 0x63, {0x22, 0x05, 0x01, 0x23, 0x00, 0x45, 0x67}, VT_R8, true, true,
         Variant(220.5)},
        {"Общие параметры.Счётчик с реле", 0x65, {0x00, 0x55}, VT_BOOL, true, true, Variant(true)},
        {"Общие параметры.Дата изготовления", 0x66, {0x31, 0x12, 0x20}, VT_DATE, true, true, Date(2020, 12, 31)},
        {"Настройки индикации.Время индикации кнопки", 0x67, {1, 2, 3, 4}, VT_UI1, false, true,
         Variant(static_cast<unsigned char>(4))},
        {"Общие параметры.Время индикации OFF", 0x68, {0x10, 0xC7}, VT_UI1, false, true,
         Variant(static_cast<unsigned char>(7))},
        {"Общие параметры.Счётчик превышения", 0x68, {0x10, 0x87}, VT_BOOL, false, true, Variant(true)},
        {"Общие параметры.Ожидание потребления", 0x68, {0x10, 0x87}, VT_BOOL, false, true, Variant(false)},
        {"Общие параметры.Время без напряжения", 0x69, {0, 0, 1, 0x12, 0x34, 0x56}, VT_UI4, true, true,
         Variant(123456u)},
        {"Настройки индикации.Заморозка индикации", 0x6A, {0x00, 0x09}, VT_UI1, false, true,
         Variant(static_cast<unsigned char>(9))},
        {"Общие параметры.Управление по лимиту", 0x6D, {0x55}, VT_BOOL, false, true, Variant(true)},
        {"Общие параметры.Включение реле", 0x6D, {0xAA}, VT_BOOL, false, true, Variant(false)},
        {"Общие параметры.Эмуляция кнопок", 0x6D, {0x5A}, VT_BOOL, false, true, Variant(true)},
        {"Потарифные лимиты.Лимит тарифа №2", 0x6E, {0, 0, 0, 0, 0x01, 0x00, 0x00, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0},
         VT_UI4, true, true, Variant(10000u)},
        {"Потарифные лимиты.Лимит №2 превышен", 0x6E, {0, 0, 0, 0, 0x01, 0x00, 0x00, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0},
         VT_BOOL, true, true, Variant(true)},
        {"Потарифные лимиты.Лимит №2 превышен", 0x6E, {0, 0, 0, 0, 0x01, 0x00, 0x00, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0},
         VT_BOOL, false, true, Variant(static_cast<unsigned char>(0))},
        {"Общие параметры.Частота сети", 0x81, {0x50, 0x01, 0, 0x02, 0, 0, 0, 0, 0, 0}, VT_R8, true, true,
         Variant(50.01)},
        {"Общие параметры.Обратная энергия", 0x81, {0x50, 0x01, 0, 0x02, 0, 0, 0, 0, 0, 0}, VT_BOOL, true, true,
         Variant(true)},
        {"Общие параметры.Рективная мощность", 0x86, {0x00, 0x01, 0x23, 0x45}, VT_R8, true, true, Variant(12345u)},
    };
    for (const TCase& c : cases) {
        const TMerc200Row& row = Row(c.Row);
        ASSERT_EQ(row.ReadCmd, c.Cmd) << c.Row;
        Variant value;
        // An ASSERT leaves the whole test, so after a failure here the remaining cases don't run.
        ASSERT_EQ(Merc200DecodeValue(row, Frame(c.Cmd, c.Data), c.TagType, c.ReadOnly, value), c.Set) << c.Row;
        if (!c.Set)
            continue;
        // Null is settled first, because type and content are compared only for real values.
        ASSERT_EQ(value.IsNull(), c.Expected.IsNull()) << c.Row << ": " << Show(value);
        if (c.Expected.IsNull())
            continue;
        EXPECT_EQ(value.VType(), c.Expected.VType()) << c.Row;
        // Scaled values and dates are doubles and are compared with gtest's tolerance of a few
        // units in the last place. The others are compared as text, which is enough once the types
        // are known to match.
        if (c.Expected.VType() == VT_R8 || c.Expected.VType() == VT_DATE)
            EXPECT_DOUBLE_EQ(value.AsDouble(), c.Expected.AsDouble()) << c.Row;
        else
            EXPECT_EQ(value.AsString(), c.Expected.AsString()) << c.Row;
    }
}

TEST(Mercury20xFrameTest, WritesComposedOnTheStoredAnswer)
{
    const TBytes clock = Frame(0x21, {0x02, 0x10, 0x20, 0x30, 0x15, 0x12, 0x26});
    // Zone 1 is 20 30h, tariff 1 from 20:30. Zone 2 has all six hour bits set (3Fh), and zone 3 is
    // unused. The 77h bytes lie behind the sixteen bytes of the zones.
    const TBytes zones = Frame(0x31, {0x20, 0x30, 0x3F, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0x77});
    const TBytes holidays = Frame(0x30, {0x01, 0x01, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    struct TItem {
        std::string Row;
        Variant Value;
    };
    struct TCase {
        const char* Name;
        // The last answer read for the command, without CRC. Empty means nothing was read; writes
        // that fill the whole data by themselves still work then, while changing one part of the
        // clock is a fault.
        TBytes Stored;
        // Order matters: the items are applied in turn, and a full date-time ends the scan, so an
        // hour given after it is ignored.
        std::vector<TItem> Items;
        TMerc200Compose Result;
        TBytes Data; // the request's data bytes when one is made
    };
    const std::string zone = "Тарифные зоны на январь месяц.";
    // Fields that are not written keep their stored bytes. In the clock the week day is worked out
    // anew: 16 December 2027 is a Thursday, hence 04h. Halves round to even, so hour 10.5 is sent
    // as 10h and 12.345 as 12 34h. Four BCD digits end at 9999, which makes 100.0 and 10000
    // faults. In the display byte F0h, setting bit 0 and clearing bit 7 gives 71h. In 3Fh the time
    // 9 replaces the low six bits and the flag adds 80h, giving 89h. A holiday request ends with
    // the half of the table, 00h or 01h.
    const TCase cases[] = {
        {"only the hour", clock, {{"Календарь.Часы", Variant(23)}}, mwRequest,
         {0x02, 0x23, 0x20, 0x30, 0x15, 0x12, 0x26}},
        {"the hour from a half, rounded to even", clock, {{"Календарь.Часы", Variant(10.5)}}, mwRequest,
         {0x02, 0x10, 0x20, 0x30, 0x15, 0x12, 0x26}},
        {"the year and the day: the week day follows", clock,
         {{"Календарь.Год", Variant(2027)}, {"Календарь.День", Variant(16)}}, mwRequest,
         {0x04, 0x10, 0x20, 0x30, 0x16, 0x12, 0x27}},
        {"the full date-time ends the scan", clock,
         {{"Календарь.Дата и время", Date(2025, 1, 5, 6, 7, 8)}, {"Календарь.Часы", Variant(1)}}, mwRequest,
         {0x00, 0x06, 0x07, 0x08, 0x05, 0x01, 0x25}},
        {"the hour with nothing read", {}, {{"Календарь.Часы", Variant(1)}}, mwFault, {}},
        {"31 February", clock, {{"Календарь.Месяц", Variant(2)}, {"Календарь.День", Variant(31)}}, mwFault, {}},
        {"hour 24", clock, {{"Календарь.Часы", Variant(24)}}, mwFault, {}},
        {"text to a numeric tag", clock, {{"Календарь.Часы", Variant("десять")}}, mwFault, {}},
        {"power limit × 100", {}, {{"Общие параметры.Лимит мощности", Variant(12.345)}}, mwRequest, {0x12, 0x34}},
        {"power limit too large", {}, {{"Общие параметры.Лимит мощности", Variant(100.0)}}, mwFault, {}},
        {"energy limit", {}, {{"Общие параметры.Лимит энергии", Variant(9999)}}, mwRequest, {0x99, 0x99}},
        {"energy limit 10000", {}, {{"Общие параметры.Лимит энергии", Variant(10000)}}, mwFault, {}},
        {"season flag", {}, {{"Календарь.Флаг сезонного времени", Variant(true)}}, mwRequest, {0xFF}},
        {"correction flag", {}, {{"Календарь.Флаг коррекции времени", Variant(0xFF)}}, mwRequest, {0x1F}},
        {"group address", {}, {{"Общие параметры.Групповой адрес", Variant(0x01020304)}}, mwRequest,
         {0x01, 0x02, 0x03, 0x04}},
        {"display flags on the stored byte", Frame(0x2A, {0xF0}),
         {{"Настройки индикации.Индикация тарифа 1", Variant(true)},
          {"Настройки индикации.Индикация даты", Variant(false)}},
         mwRequest, {0x71}},
        {"latch reset true", {}, {{"Общие параметры.Сброс защёлки", Variant(true)}}, mwRequest, {0x04, 0x00}},
        {"latch reset false sends nothing", {}, {{"Общие параметры.Сброс защёлки", Variant(false)}}, mwNothing, {}},
        {"display times", Frame(0x67, {1, 2, 3, 4}),
         {{"Настройки индикации.Время индикации мощности", Variant(30)}}, mwRequest, {1, 2, 30, 4}},
        {"limit threshold settings", Frame(0x68, {0x05, 0x3F}),
         {{"Общие параметры.Время индикации OFF", Variant(9)}, {"Общие параметры.Счётчик превышения", Variant(true)}},
         mwRequest, {0x05, 0x89}},
        {"holiday written 0 is FFh", holidays, {{"Первая половина таблицы празничных дней.Дата дня №1", Variant(0)}},
         mwRequest, {0xFF, 0x01, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}},
        {"holiday in the second half", holidays,
         {{"Вторая половина таблицы празничных дней.Месяц дня №2", Variant(12)}}, mwRequest,
         {0x01, 0x01, 0x07, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
        {"holiday day 100", holidays, {{"Первая половина таблицы празничных дней.Дата дня №1", Variant(100)}}, mwFault,
         {}},
        {"zone: hour 20, then the tariff number keeps the hour", zones,
         {{zone + "Час смены тарифа зоны воскресенье-1", Variant(20)},
          {zone + "Номер тарифа воскресенье-1", Variant(3)}},
         mwRequest, {}},
        {"zone: hour bits 3Fh become 0 with a tariff number", zones,
         {{zone + "Номер тарифа воскресенье-2", Variant(4)}}, mwRequest, {}},
        {"zone: tariff 0 clears the zone", zones, {{zone + "Номер тарифа воскресенье-1", Variant(0)}},
         mwRequest, {}},
        {"relay on", Frame(0x6D, {0xAA}), {{"Общие параметры.Включение реле", Variant(true)}}, mwRequest, {0x00}},
        {"relay off", Frame(0x6D, {0x55}), {{"Общие параметры.Включение реле", Variant(false)}}, mwRequest, {0xAA}},
        {"relay by limit false keeps the stored byte", Frame(0x6D, {0x5A}),
         {{"Общие параметры.Управление по лимиту", Variant(false)}}, mwRequest, {0x5A}},
        {"maximum reset", {}, {{"Максимумы.Сброс ток", Variant(true)}}, mwRequest, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"PLC2 modem", {}, {{"Общие параметры.Разрешение модема PLC2", Variant(true)}}, mwRequest, {0x55}},
    };
    for (const TCase& c : cases) {
        std::vector<TMerc200WriteItem> items;
        // The item holds the address of the table's row, not a copy.
        for (const TItem& item : c.Items)
            items.push_back({&Row(item.Row), item.Value});
        std::vector<uint8_t> request;
        std::string fault;
        // One request carries one command, so the items of a case have to share the WriteCmd of
        // the first.
        const uint8_t cmd = items.front().Row->WriteCmd;
        // Four different address bytes make any mix-up of their order visible below.
        const TMerc200Compose result = Merc200WriteRequest(0x0A0B0C0D, cmd, c.Stored, items, request, fault);
        ASSERT_EQ(result, c.Result) << c.Name << ": " << fault;
        if (result != mwRequest) {
            EXPECT_TRUE(request.empty()) << c.Name;
            // The fault text is filled exactly when the result is mwFault. mwNothing, as for a
            // latch reset written false, leaves both the request and the text empty.
            EXPECT_EQ(result == mwFault, !fault.empty()) << c.Name;
            continue;
        }
        // Five bytes of address and command and two of CRC are the least a request can have. This
        // has to hold before the ranges below are cut out of it.
        ASSERT_GE(request.size(), 7u) << c.Name;
        // Computes the CRC afresh over everything but the last two bytes and compares the whole
        // frame.
        EXPECT_EQ(request, test::RTUFrame(TBytes(request.begin(), request.end() - 2))) << c.Name << ": CRC";
        EXPECT_EQ(TBytes(request.begin(), request.begin() + 5), (TBytes{0x0A, 0x0B, 0x0C, 0x0D, cmd})) << c.Name;
        // Cases that expect a request but give no Data, such as the zone ones, are checked here
        // for result, header and CRC only; the next test looks at their bytes.
        if (!c.Data.empty()) {
            EXPECT_EQ(TBytes(request.begin() + 5, request.begin() + 5 + static_cast<ptrdiff_t>(c.Data.size())), c.Data)
                << c.Name;
        }
    }
}

TEST(Mercury20xFrameTest, TariffZoneWriteLayout)
{
    const std::string zone = "Тарифные зоны на декабрь месяц.";
    // The three 77h bytes take data positions 16 to 18. They would show up in the request if it
    // were copied from the stored answer beyond the zones.
    const TBytes stored =
        Frame(0x31, {0x20, 0x30, 0x3F, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0x77, 0x77});
    // Each call starts from the same stored answer, so the writes of one call don't carry over
    // into the next.
    const auto compose = [&](const std::vector<std::pair<std::string, Variant>>& writes) {
        std::vector<TMerc200WriteItem> items;
        for (const auto& [name, value] : writes)
            items.push_back({&Row(zone + name), value});
        std::vector<uint8_t> request;
        std::string fault;
        // EXPECT rather than ASSERT, since gtest's ASSERT returns without a value and can't be
        // used in a lambda that returns the request.
        EXPECT_EQ(Merc200WriteRequest(1, 0x11, stored, items, request, fault), mwRequest) << fault;
        return request;
    };
    // Hour 20 then tariff 3: the hour bits keep 20h, the tariff sits in the top bits.
    TBytes request = compose({{"Час смены тарифа зоны праздник-1", Variant(20)}, {"Номер тарифа праздник-1", Variant(3)}});
    // Four address bytes, the command, 33 data bytes and two of CRC. It is an ASSERT because the
    // checks below index into the request.
    ASSERT_EQ(request.size(), 40u);
    // Tariff 3 is stored as 2 in the top two bits, which is 80h; together with the hour 20h the
    // byte is A0h.
    EXPECT_EQ(request[5], 0x80 | 0x20);
    // The minute was not written and keeps the stored 30h.
    EXPECT_EQ(request[6], 0x30);
    // Hour bits holding 3Fh become 0 under a new tariff number.
    request = compose({{"Номер тарифа праздник-2", Variant(4)}});
    // Zone 2 starts at 5 + 2 = 7. Tariff 4 gives 3 in the top bits, C0h, and the hour bits are 0
    // instead of the stored 3Fh.
    EXPECT_EQ(request[7], 0xC0);
    // Tariff 0 clears hour and minute of the zone.
    request = compose({{"Номер тарифа праздник-1", Variant(0)}, {"Минута смены тарифа зоны праздник-3", Variant(45)}});
    // A cleared zone is sent as FFh FFh, the same pair that decodes to Null when read.
    EXPECT_EQ(request[5], 0xFF);
    EXPECT_EQ(request[6], 0xFF);
    // The minute of zone 3 is at 5 + 2 * 2 + 1 = 10. It is written in BCD although no tariff or
    // hour is given for that zone.
    EXPECT_EQ(request[10], 0x45);
    // Bytes 16..31 are zeros whatever was read there; byte 32 is the sub-command C0h + day type.
    for (int k = 16; k < 32; ++k)
        EXPECT_EQ(request[5 + k], 0) << k;
    // A holiday is day type 7, hence C7h. Index 37 is the last data byte, right before the CRC.
    EXPECT_EQ(request[5 + 32], 0xC7);
}

} // namespace quarn
