// The requests as they go on the line, and the texts of the meter's refusals.
#include "drivers/electricity/Mercury230Frame.h"
#include "tests/drivers/modbus/ReferenceFrames.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using test::RTUFrame;
using test::TBytes;

// Built comes from the request builder under test. Body is passed through RTUFrame, which appends
// the CRC, so one comparison covers both the bytes and the checksum.
struct TRequestCase {
    const char* Name;
    TMercuryFrame Built;
    TBytes Body; // without the CRC
};

TEST(Mercury230Frame, EveryRequestCarriesItsBytesAndTheCRC)
{
    // In hex mode each character becomes one byte holding its digit, while text mode sends the
    // character codes. Level 0 goes out as 01h and level 1 as 02h. FFFFh as sub-parameter means
    // that none is sent. A profile address keeps its low 16 bits in two bytes, high byte first,
    // and bit 16 moves to the top bit of the byte before them: 1FFF0h gives 83h FFh F0h, while
    // 65488 (FFD0h) gives 03h FFh D0h.
    const TRequestCase cases[] = {
        {"test", MercuryTestRequest(1), {1, 0x00}},
        {"open, user, hex digits", MercuryOpenRequest(1, 0, "647395", true), {1, 0x01, 0x01, 6, 4, 7, 3, 9, 5}},
        {"open, admin level byte 02h", MercuryOpenRequest(7, 1, "000000", true), {7, 0x01, 0x02, 0, 0, 0, 0, 0, 0}},
        {"open, short hex password padded with 00h", MercuryOpenRequest(1, 0, "12", true), {1, 0x01, 0x01, 1, 2, 0, 0, 0, 0}},
        {"open, long password takes six", MercuryOpenRequest(1, 0, "12345678", true), {1, 0x01, 0x01, 1, 2, 3, 4, 5, 6}},
        {"open, text mode", MercuryOpenRequest(1, 0, "ab", false), {1, 0x01, 0x01, 'a', 'b', 0, 0, 0, 0}},
        {"fix", MercuryFixRequest(2), {2, 0x03, 0x08}},
        {"clock correction in BCD", MercuryCorrectTimeRequest(1, 59, 7, 23), {1, 0x03, 0x0D, 0x59, 0x07, 0x23}},
        {"load on", MercuryPowerRequest(1, true), {1, 0x03, 0x31, 0x00}},
        {"load off", MercuryPowerRequest(1, false), {1, 0x03, 0x31, 0x01}},
        {"read without sub-parameter", MercuryReadRequest(1, 0x08, 0x13, 0xFFFF), {1, 0x08, 0x13}},
        {"read with sub-parameter", MercuryReadRequest(1, 0x05, 0x31, 0x02), {1, 0x05, 0x31, 0x02}},
        {"profile above FFFFh", MercuryProfileRequest(1, 0x1FFF0, 15), {1, 0x06, 0x83, 0xFF, 0xF0, 15}},
        {"profile wrapped ring", MercuryProfileRequest(1, 65488, 255), {1, 0x06, 0x03, 0xFF, 0xD0, 255}},
    };
    // The case name is printed on failure, since every row shares this one assertion.
    for (const TRequestCase& c : cases)
        EXPECT_EQ(c.Built, RTUFrame(c.Body)) << c.Name;
}

TEST(Mercury230Frame, RefusalTextsByCode)
{
    // Codes without a text of their own give the generic text with the code in decimal, so 0Fh
    // reads as 15. F5h masked to four bits is 5 and gives the text of code 5.
    const std::pair<uint8_t, const char*> cases[] = {
        {0x01, "Недопустимая команда или параметр"}, {0x02, "Внутренняя ошибка счетчика"},
        {0x03, "Не достаточен уровень доступа"},     {0x04, "Часы уже корректировались"},
        {0x05, "Не открыт канал связи"},             {0x09, "Неизвестная ошибка, код: 9"},
        {0xF5, "Не открыт канал связи"}, // only the low four bits count
        {0x0F, "Неизвестная ошибка, код: 15"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(MercuryErrorText(code), text) << int(code);
}

} // namespace
} // namespace quarn
