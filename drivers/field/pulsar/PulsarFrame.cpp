/*
 * Packs requests for a counter, checks the replies and decodes their entries and clock bytes. A
 * request is laid out from address, command, data and packet id, and its CRC comes last because it
 * covers the rest. A reply is meant to pass PulsarCheckReply, with the address and packet id of
 * its request, before its entries are read. The entry readers still test their own bounds against
 * the length byte and return nothing for an entry that is cut off. Nothing is kept between calls.
 */
#include "drivers/field/pulsar/PulsarFrame.h"

#include "drivers/modbus/ModbusCRC.h"
#include "platform/DateTime.h"

#include <cstring>

namespace quarn {

std::optional<TPulsarAddress> PulsarAddress(uint64_t serial)
{
    // Four bytes hold eight digits. Without this test the higher digits would be dropped and the
    // request would go to another serial number.
    if (serial > kPulsarMaxSerial)
        return std::nullopt;
    TPulsarAddress address{};
    // Fills from the last byte, since division yields the lowest digits first: 1234567 gives 67h,
    // 45h, 23h, then 01h, so the bytes read 01 23 45 67.
    for (int i = 3; i >= 0; --i) {
        const auto low = static_cast<uint8_t>(serial % 10);
        serial /= 10;
        const auto high = static_cast<uint8_t>(serial % 10);
        serial /= 10;
        address[static_cast<size_t>(i)] = static_cast<uint8_t>(high << 4 | low);
    }
    return address;
}

std::vector<uint8_t> PulsarRequest(const TPulsarAddress& address, uint8_t cmd, std::span<const uint8_t> data,
                                   uint16_t packetId)
{
    std::vector<uint8_t> frame(address.begin(), address.end());
    const size_t total = kPulsarHeaderSize + data.size() + kPulsarTrailerSize;
    frame.push_back(cmd);
    // The length is one byte, so at most 245 data bytes fit (6 + 245 + 4 = 255). Six data bytes
    // give a length of 16.
    frame.push_back(static_cast<uint8_t>(total));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(static_cast<uint8_t>(packetId & 0xFF));
    frame.push_back(static_cast<uint8_t>(packetId >> 8));
    // The frame is two bytes short at this point; growing it makes the room for the CRC, which
    // covers the first total - 2 bytes.
    frame.resize(total);
    AppendCRC16(frame, total - 2);
    return frame;
}

uint16_t PulsarPacketId(std::span<const uint8_t> frame)
{
    // With fewer than 4 bytes this unsigned subtraction would wrap to a huge index. In an 11-byte
    // frame the id lies at 7 and 8, the CRC at 9 and 10.
    const size_t at = frame.size() - kPulsarTrailerSize;
    return static_cast<uint16_t>(frame[at] | frame[at + 1] << 8);
}

uint8_t PulsarLength(std::span<const uint8_t> frame)
{
    return frame.size() < kPulsarHeaderSize ? 0 : frame[5];
}

TPulsarCheck PulsarCheckReply(std::span<const uint8_t> received, const TPulsarAddress& address, uint16_t packetId)
{
    // The CRC may close early (a CRC ending in 00h): the frame is the one
    // the length byte declares, and it must close there.
    const TRTUFrameEnds ends = FindRTUFrameEnds(received);
    if (!ends.Found())
        return pcBadCRC;
    // Comes before the address and packet id are touched, so those steps have their bytes to read.
    if (ends.Last < kPulsarMinReply)
        return pcShort;
    if (PulsarLength(received) != received.size())
        return pcLength;
    if (!ends.Holds(received.size()))
        return pcBadCRC;
    if (!std::equal(address.begin(), address.end(), received.begin()))
        return pcAddress;
    // A late reply to an earlier request can have a good CRC and the right address; the packet id
    // tells it apart.
    if (PulsarPacketId(received) != packetId)
        return pcPacketId;
    return pcOk;
}

std::string PulsarCheckText(TPulsarCheck check, std::span<const uint8_t> received)
{
    switch (check) {
    case pcOk:
        return {};
    case pcBadCRC:
        return "Несовпадение контрольной суммы!";
    case pcShort:
        return "Размер принятого пакета меньше минимально допустимого!";
    case pcLength:
        return "Количество принятых байт (" + std::to_string(received.size()) +
               ") не соотвествует количеству указанных в пакете (" + std::to_string(PulsarLength(received)) + ")!";
    case pcAddress:
        return "Пришел ответ от устройства с другим номером!";
    case pcPacketId:
        return "Несовпадение идентификаторов отправленного и принятого пакетов!";
    }
    // Reached only by a value outside the enumeration, as the cases above all return.
    return {};
}

std::string PulsarErrorText(uint8_t code)
{
    switch (code) {
    case 1:
        return "Отстуствует запрашиваемый код функции!";
    case 2:
        return "Ошибка в битовой маске запроса!";
    case 3:
        return "Ошибочная длина запроса!";
    case 4:
        return "Отсутствует параметр!";
    case 5:
        return "Запись заблокирована, требуется авторизация!";
    case 6:
        return "Записываемое значение вне диапазона!";
    case 7:
        return "Отсутствует запрашиваемый тип архива!";
    case 8:
        return "Превышение максимального количества архивных записей!";
    default:
        return "Неизвестная ошибка, код - " + std::to_string(code);
    }
}

namespace {

// The data bytes of an entry of Width at Position, when they lie whole
// within the data part the length byte declares (and within the frame).
std::optional<std::span<const uint8_t>> Entry(std::span<const uint8_t> frame, size_t position, size_t width)
{
    const size_t length = PulsarLength(frame);
    // A length below 10 would make the next subtraction wrap; a length above the frame would let
    // an entry reach past the received bytes.
    if (length < kPulsarHeaderSize + kPulsarTrailerSize || length > frame.size())
        return std::nullopt;
    // Length 26 leaves 16 data bytes: for width 8, position 1 needs 16 and fits, position 2 needs
    // 24 and gives nothing.
    const size_t dataSize = length - kPulsarHeaderSize - kPulsarTrailerSize;
    if (width * (position + 1) > dataSize)
        return std::nullopt;
    return frame.subspan(kPulsarHeaderSize + width * position, width);
}

} // namespace

std::optional<double> PulsarDoubleEntry(std::span<const uint8_t> frame, size_t position)
{
    const auto bytes = Entry(frame, position, 8);
    if (!bytes)
        return std::nullopt;
    // Shifting the bytes in low first gives the same number on a host of either byte order; memcpy
    // then takes the bit pattern as a double without converting it.
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>((*bytes)[i]) << (8 * i);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::optional<uint32_t> PulsarUInt32Entry(std::span<const uint8_t> frame, size_t position)
{
    const auto bytes = Entry(frame, position, 4);
    if (!bytes)
        return std::nullopt;
    const std::span<const uint8_t> b = *bytes;
    // The casts come before the shifts because a byte would otherwise be promoted to signed int,
    // where a high byte of 80h or more runs into the sign bit.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

std::optional<float> PulsarSingleEntry(std::span<const uint8_t> frame, size_t position)
{
    const std::optional<uint32_t> bits = PulsarUInt32Entry(frame, position);
    if (!bits)
        return std::nullopt;
    float value = 0;
    std::memcpy(&value, &*bits, sizeof value);
    return value;
}

// ---- the clock ----

TPulsarClock TPulsarClock::FromBytes(std::span<const uint8_t> six)
{
    return {six[0], six[1], six[2], six[3], six[4], six[5]};
}

bool TPulsarClock::Valid() const
{
    // A default clock is not valid, because month and day 0 are no date.
    return IsValidDate(2000 + Year, Month, Day) && Hour < 24 && Minute < 60 && Second < 60;
}

uint8_t TPulsarClock::Field(int index) const
{
    const std::array<uint8_t, 6> bytes = Bytes();
    return index >= 0 && index < 6 ? bytes[static_cast<size_t>(index)] : 0;
}

bool TPulsarClock::SetField(int index, uint8_t value)
{
    uint8_t* fields[] = {&Year, &Month, &Day, &Hour, &Minute, &Second};
    // Tests the index alone. The value is stored as it is, so Valid has to judge the finished
    // clock.
    if (index < 0 || index >= 6)
        return false;
    *fields[index] = value;
    return true;
}

bool PulsarClockFieldFromValue(int index, int64_t value, uint8_t& field)
{
    // The limits belong to single fields: day 31 passes here even for February, and only Valid on
    // the whole clock refuses it. Year 2024 becomes 24, and 2255 is the last that fits the byte.
    static constexpr int64_t kLow[] = {2000, 1, 1, 0, 0, 0};
    static constexpr int64_t kHigh[] = {2255, 12, 31, 23, 59, 59};
    if (index < 0 || index >= 6 || value < kLow[index] || value > kHigh[index])
        return false;
    field = static_cast<uint8_t>(index == 0 ? value - 2000 : value);
    return true;
}

} // namespace quarn
