/*
 * Builds the request frames for the meter as byte vectors and turns its refusal codes into log
 * text. Each builder lays out the address, the command and its parameters, then passes the result
 * through one closing step that adds the CRC. The functions keep no state, so the caller supplies
 * the address, level, password and memory position every time.
 */
#include "drivers/electricity/Mercury230Frame.h"

#include "drivers/modbus/ModbusCRC.h"
#include "foundation/ByteRoutines.h"
#include "platform/TextEncoding.h"

namespace quarn {

namespace {

TMercuryFrame Closed(TMercuryFrame frame)
{
    // The length is taken before the frame grows by two, so the CRC covers the payload and not its
    // own place.
    const size_t length = frame.size();
    frame.resize(length + 2);
    AppendCRC16(frame, length);
    return frame;
}

} // namespace

std::array<uint8_t, kMercuryPasswordSize> MercuryPasswordBytes(const std::string& password, bool hex)
{
    std::array<uint8_t, kMercuryPasswordSize> bytes{};
    const std::string ansi = Utf8ToAnsi(password);
    for (size_t i = 0; i < bytes.size() && i < ansi.size(); ++i) {
        const auto c = static_cast<uint8_t>(ansi[i]);
        bytes[i] = hex ? static_cast<uint8_t>(c - 0x30) : c;
    }
    return bytes;
}

TMercuryFrame MercuryTestRequest(uint8_t id) { return Closed({id, 0x00}); }

TMercuryFrame MercuryOpenRequest(uint8_t id, uint8_t userLevel, const std::string& password, bool hex)
{
    TMercuryFrame frame{id, 0x01, static_cast<uint8_t>(userLevel + 1)};
    for (uint8_t byte : MercuryPasswordBytes(password, hex))
        frame.push_back(byte);
    return Closed(std::move(frame));
}

TMercuryFrame MercuryFixRequest(uint8_t id) { return Closed({id, 0x03, 0x08}); }

TMercuryFrame MercuryCorrectTimeRequest(uint8_t id, uint8_t second, uint8_t minute, uint8_t hour)
{
    // BCD keeps the decimal digits readable in hex: 59 seconds is sent as 59h, not 3Bh.
    return Closed({id, 0x03, 0x0D, ByteToBCD(second), ByteToBCD(minute), ByteToBCD(hour)});
}

TMercuryFrame MercuryPowerRequest(uint8_t id, bool switchOn)
{
    return Closed({id, 0x03, 0x31, static_cast<uint8_t>(switchOn ? 0x00 : 0x01)});
}

TMercuryFrame MercuryReadRequest(uint8_t id, uint8_t cmd, uint8_t param, uint16_t subParam)
{
    TMercuryFrame frame{id, cmd, param};
    // The marker is 16 bits wide, so a real sub-parameter of FFh can still be sent.
    if (subParam != 0xFFFF)
        frame.push_back(static_cast<uint8_t>(subParam));
    return Closed(std::move(frame));
}

TMercuryFrame MercuryProfileRequest(uint8_t id, uint32_t address, uint8_t bytes)
{
    // The address field has 16 bits and the memory byte carries the seventeenth: 12340h goes out
    // as 83h, 23h, 40h.
    const auto memory = static_cast<uint8_t>(address > 0xFFFF ? 0x83 : 0x03);
    return Closed({id, 0x06, memory, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), bytes});
}

std::string MercuryErrorText(uint8_t code)
{
    // The high four bits are dropped, so 15h and 05h give the same text.
    switch (code & 0x0F) {
    case 1:
        return "Недопустимая команда или параметр";
    case 2:
        return "Внутренняя ошибка счетчика";
    case 3:
        return "Не достаточен уровень доступа";
    case 4:
        return "Часы уже корректировались";
    case 5:
        return "Не открыт канал связи";
    default:
        return "Неизвестная ошибка, код: " + std::to_string(code & 0x0F);
    }
}

} // namespace quarn
