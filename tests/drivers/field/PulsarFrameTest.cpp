// The Pulsar frame layer: addresses, requests, the reply checks in their
// order, error texts, value entries that must lie whole in the reply, and
// the clock's calendar.
#include "drivers/field/pulsar/PulsarFrame.h"
#include "tests/drivers/field/PulsarSimulator.h"
#include "tests/drivers/modbus/ReferenceFrames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quarn {

namespace {

using test::TBytes;

// A reply built by hand: address 12 34 56 78, command, data, packet id 0102h.
TBytes Reply(uint8_t cmd, const TBytes& data, uint16_t packetId = 0x0102)
{
    // The length byte counts the whole frame: four address bytes, the command, the length itself,
    // two packet id bytes and two CRC bytes make the 10. Six clock bytes give 16.
    TBytes body = {0x12, 0x34, 0x56, 0x78, cmd, static_cast<uint8_t>(data.size() + 10)};
    body.insert(body.end(), data.begin(), data.end());
    body.push_back(static_cast<uint8_t>(packetId));
    body.push_back(static_cast<uint8_t>(packetId >> 8));
    return test::RTUFrame(body);
}

// Copies the double in the host's own byte order, so on a little-endian machine the low byte comes
// first, as in the four-byte entries further down.
TBytes DoubleBytes(double value)
{
    TBytes bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// Must stay the address that Reply writes, or the replies meant to pass would fail with pcAddress.
const TPulsarAddress kAddress{0x12, 0x34, 0x56, 0x78};

} // namespace

TEST(PulsarFrameTest, SerialNumbersAsBCDAddresses)
{
    // Each byte holds two decimal digits, so 12345678 becomes 12h 34h 56h 78h. Shorter numbers are
    // padded with zeros on the left.
    EXPECT_EQ(PulsarAddress(12345678), (TPulsarAddress{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(PulsarAddress(5), (TPulsarAddress{0x00, 0x00, 0x00, 0x05}));
    EXPECT_EQ(PulsarAddress(99999999), (TPulsarAddress{0x99, 0x99, 0x99, 0x99}));
    // Nine and ten digits name no meter: no address rather than another meter's.
    EXPECT_FALSE(PulsarAddress(100000000).has_value());
    EXPECT_FALSE(PulsarAddress(4294967295u).has_value());
}

TEST(PulsarFrameTest, RequestsCarryLengthPacketIdAndCRC)
{
    // The clock: address, 04h, 0Ah, packet id low first, CRC.
    EXPECT_EQ(PulsarRequest(kAddress, 4, {}, 0x1234),
              test::RTUFrame({0x12, 0x34, 0x56, 0x78, 0x04, 0x0A, 0x34, 0x12}));
    // Four mask bytes on top of the 10 fixed ones give the length byte 0Eh, which is 14.
    const TBytes mask = {0x05, 0, 0, 0};
    const TBytes values = PulsarRequest(kAddress, 1, mask, 7);
    EXPECT_EQ(values.size(), 14u);
    EXPECT_EQ(values, test::RTUFrame({0x12, 0x34, 0x56, 0x78, 0x01, 0x0E, 0x05, 0, 0, 0, 0x07, 0x00}));
}

TEST(PulsarFrameTest, ReplyChecksInTheirOrder)
{
    const TBytes good = Reply(4, {26, 12, 15, 10, 20, 30});
    TBytes badCrc = good;
    // One flipped bit in the CRC itself leaves address, length and packet id right, so only the
    // CRC check can object.
    badCrc.back() ^= 1;
    TBytes longLength = good;
    // The length byte goes from 16 to 17, then the CRC is computed anew over all but the old CRC.
    // Without that the reply would stop at the CRC check and not reach the length check.
    longLength[5] += 1;
    longLength = test::RTUFrame(TBytes(longLength.begin(), longLength.end() - 2));
    // Address and packet id are both wrong here, so the expected pcAddress proves which of the two
    // is checked first.
    TBytes otherAddressAndId = Reply(4, {26, 12, 15, 10, 20, 30}, 0x0103);
    otherAddressAndId[3] = 0x79;
    otherAddressAndId = test::RTUFrame(TBytes(otherAddressAndId.begin(), otherAddressAndId.end() - 2));
    struct TCase {
        const char* Name;
        TBytes Received;
        TPulsarCheck Expected;
    } cases[] = {
        {"good", good, pcOk},
        {"bad CRC", badCrc, pcBadCRC},
        {"nothing", {}, pcBadCRC},
        {"a CRC-closed frame of 8 bytes", test::RTUFrame({0x12, 0x34, 0x56, 0x78, 4, 8}), pcShort},
        {"length byte not the bytes received", longLength, pcLength},
        {"another meter, checked before the packet id", otherAddressAndId, pcAddress},
        {"an old packet id", Reply(4, {26, 12, 15, 10, 20, 30}, 0x0101), pcPacketId},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PulsarCheckReply(c.Received, kAddress, 0x0102), c.Expected) << c.Name;

    // Replies whose CRC ends in 00h close the running CRC a byte early: the
    // length byte says where they end. Zero bytes after a reply make it
    // longer than its length byte says.
    const auto endingIn00 = [](uint8_t cmd, const TBytes& data) {
        // Tries packet ids until the CRC comes out as wanted. The bound stops short of FFFFh
        // because a uint16_t could not count past it and the loop would not end.
        for (uint16_t id = 0; id < 0xFFFF; ++id) {
            const TBytes reply = Reply(cmd, data, id);
            // Over a frame and its own CRC the running CRC ends at zero. With a high byte of 00h
            // it is zero one byte sooner. The low byte must not be zero as well, or it would be
            // zero two bytes early.
            if (reply.back() == 0 && reply[reply.size() - 2] != 0)
                return std::make_pair(reply, id);
        }
        // An empty reply means that no id fitted; the size assertions below then end the test
        // before it is used.
        return std::make_pair(TBytes{}, uint16_t{0});
    };
    const auto [errorIn00, errorId] = endingIn00(0, {0x05}); // the shortest reply, 11 bytes
    const auto [clockIn00, clockId] = endingIn00(4, {26, 12, 15, 10, 20, 30});
    ASSERT_EQ(errorIn00.size(), 11u);
    ASSERT_EQ(clockIn00.size(), 16u);
    struct TIdCase {
        const char* Name;
        TBytes Received;
        uint16_t PacketId;
        TPulsarCheck Expected;
    } more[] = {
        {"the shortest reply, its CRC ending in 00h", errorIn00, errorId, pcOk},
        {"a clock reply, its CRC ending in 00h", clockIn00, clockId, pcOk},
        {"zero bytes after the reply", test::Concat(good, {0x00, 0x00}), 0x0102, pcLength},
        {"a CRC ending in 00h, then a zero byte", test::Concat(clockIn00, {0x00}), clockId, pcLength},
        {"cut before its CRC", TBytes(good.begin(), good.end() - 2), 0x0102, pcBadCRC},
        {"cut after half its data", TBytes(good.begin(), good.begin() + 9), 0x0102, pcBadCRC},
        {"its CRC's last byte missing", TBytes(clockIn00.begin(), clockIn00.end() - 1), clockId, pcLength},
    };
    // A running CRC of zero stays zero over further zero bytes, so 18 bytes received for a 16-byte
    // reply still pass the CRC check and only the length byte tells. The same holds for 15 bytes
    // when the missing one is 00h.
    for (const TIdCase& c : more)
        EXPECT_EQ(PulsarCheckReply(c.Received, kAddress, c.PacketId), c.Expected) << c.Name;
    EXPECT_EQ(PulsarCheckText(pcLength, longLength),
              "Количество принятых байт (16) не соотвествует количеству указанных в пакете (17)!");
    EXPECT_EQ(PulsarCheckText(pcPacketId, good), "Несовпадение идентификаторов отправленного и принятого пакетов!");
}

TEST(PulsarFrameTest, ErrorCodeTexts)
{
    // Codes 0 and 9 lie just outside the known range 1 to 8 and get the general text with the code
    // in it.
    const std::pair<uint8_t, const char*> cases[] = {
        {0, "Неизвестная ошибка, код - 0"},
        {1, "Отстуствует запрашиваемый код функции!"},
        {2, "Ошибка в битовой маске запроса!"},
        {3, "Ошибочная длина запроса!"},
        {4, "Отсутствует параметр!"},
        {5, "Запись заблокирована, требуется авторизация!"},
        {6, "Записываемое значение вне диапазона!"},
        {7, "Отсутствует запрашиваемый тип архива!"},
        {8, "Превышение максимального количества архивных записей!"},
        {9, "Неизвестная ошибка, код - 9"},
    };
    // The cast prints the code as a number; a uint8_t would go to the stream as a character.
    for (const auto& [code, text] : cases)
        EXPECT_EQ(PulsarErrorText(code), text) << int(code);
}

TEST(PulsarFrameTest, AnEntryExistsOnlyWhenItFitsWhole)
{
    // Both values are exact in binary, so they can be compared without a tolerance.
    TBytes two = DoubleBytes(1.5);
    const TBytes second = DoubleBytes(-2.25);
    two.insert(two.end(), second.begin(), second.end());
    const TBytes reply = Reply(1, two);
    EXPECT_EQ(PulsarDoubleEntry(reply, 0), 1.5);
    EXPECT_EQ(PulsarDoubleEntry(reply, 1), -2.25);
    EXPECT_FALSE(PulsarDoubleEntry(reply, 2).has_value());
    // The second entry cut after 5 bytes: only the first is whole.
    const TBytes cut = Reply(1, TBytes(two.begin(), two.begin() + 13));
    EXPECT_EQ(PulsarDoubleEntry(cut, 0), 1.5);
    EXPECT_FALSE(PulsarDoubleEntry(cut, 1).has_value());
    // Four-byte entries: 9 data bytes hold two whole ones.
    const TBytes four = Reply(1, {0x01, 0, 0, 0, 0x00, 0x00, 0xB0, 0x40, 0xFF});
    // The third entry would need data bytes 8 to 11, and only byte 8 is there.
    EXPECT_EQ(PulsarUInt32Entry(four, 0), 1u);
    // Low byte first, 00 00 B0 40 is 40B00000h, the float 5.5.
    EXPECT_EQ(PulsarSingleEntry(four, 1), 5.5f);
    EXPECT_FALSE(PulsarUInt32Entry(four, 2).has_value());
    // A length byte that claims more than arrived gives no entry at all.
    TBytes claims = reply;
    // The reply has 26 bytes, so even entry 0, whose bytes did arrive, is refused.
    claims[5] = 60;
    EXPECT_FALSE(PulsarDoubleEntry(claims, 0).has_value());
}

TEST(PulsarFrameTest, ClockFieldsAndTheCalendar)
{
    EXPECT_TRUE((TPulsarClock{26, 12, 15, 10, 20, 30}).Valid());
    EXPECT_TRUE((TPulsarClock{24, 2, 29, 23, 59, 59}).Valid());
    EXPECT_FALSE((TPulsarClock{26, 13, 15, 10, 20, 30}).Valid()) << "month 13";
    EXPECT_FALSE((TPulsarClock{25, 2, 29, 10, 20, 30}).Valid()) << "29 February of a common year";
    EXPECT_FALSE((TPulsarClock{26, 12, 15, 24, 0, 0}).Valid());
    // Index 0 is the year, kept as its distance from 2000 in one byte: 2255 gives 255 and 2256 no
    // longer fits. Indexes 1 to 5 run from month to second, and 6 names no field. The day is held
    // against 31 alone, since no month is passed.
    struct TCase {
        int Index;
        int64_t Value;
        bool Taken;
        uint8_t Field;
    } cases[] = {
        {0, 2026, true, 26}, {0, 1999, false, 0}, {0, 2255, true, 255}, {0, 2256, false, 0},
        {1, 0, false, 0},    {1, 12, true, 12},   {2, 31, true, 31},    {2, 32, false, 0},
        {3, 23, true, 23},   {3, 24, false, 0},   {4, 59, true, 59},    {5, 60, false, 0},
        {5, -1, false, 0},   {6, 1, false, 0},
    };
    for (const TCase& c : cases) {
        uint8_t field = 0;
        EXPECT_EQ(PulsarClockFieldFromValue(c.Index, c.Value, field), c.Taken) << c.Index << " " << c.Value;
        // For a refused value only the result is checked, not what the field holds.
        if (c.Taken)
            EXPECT_EQ(field, c.Field) << c.Index << " " << c.Value;
    }
}

} // namespace quarn
