/*
 * Builds the bytes of a meter request and judges the bytes that come back. A request is put
 * together as prefix, PDU and CRC. An answer goes the other way: the prefix is dropped, the
 * frame's end is found, and a span without the CRC is returned with a fault code. That span points
 * into the caller's receive buffer, so it must not outlive it.
 */
#include "drivers/field/vkt7/VKT7Frame.h"

#include "drivers/modbus/ModbusCRC.h"

#include <algorithm>

namespace quarn {

std::vector<uint8_t> BuildVKT7Request(TVKTAddresType addrType, uint8_t extId, uint8_t id, uint8_t function,
                                      uint16_t reg, uint16_t count, std::span<const uint8_t> body)
{
    std::vector<uint8_t> frame;
    if (addrType == vatFFFF)
        frame = {0xFF, 0xFF};
    else if (addrType == vatExt)
        frame = {extId};
    const size_t pduStart = frame.size();
    frame.insert(frame.end(), {id, function, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg),
                               static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
    frame.insert(frame.end(), body.begin(), body.end());
    // The CRC starts at pduStart, which is 0, 1 or 2 depending on the prefix, and is appended low
    // byte first.
    const uint16_t crc = ModbusCRC16(std::span<const uint8_t>(frame).subspan(pduStart));
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

uint16_t TVKT7Answer::Register() const
{
    return Frame.size() >= 4 ? static_cast<uint16_t>(Frame[2] << 8 | Frame[3]) : 0;
}

bool TVKT7Answer::ReadData(std::span<const uint8_t>& data) const
{
    // The size is tested before the subtraction, which would wrap on a frame under three bytes.
    if (Frame.size() < 3 || Frame.size() - 3 < Frame[2])
        return false;
    data = Frame.subspan(3, Frame[2]);
    return true;
}

TVKT7Answer CheckVKT7Answer(std::span<const uint8_t> received, TVKTAddresType addrType, uint8_t id, uint8_t extId,
                            uint8_t function)
{
    TVKT7Answer answer;
    std::span<const uint8_t> rest = received;
    if (addrType == vatExt && !rest.empty())
        rest = rest.subspan(1);
    size_t length = FindRTUFrameEnd(rest);
    // A CRC with a 00h high byte closes the running CRC a byte early; the
    // frame's own length says where it really ends.
    if (length >= 4) {
        // Full length by answer kind, CRC included: an exception takes 5 bytes, a write answer 8,
        // and a read answer 5 plus its byte count. With a byte count of 4 that is 9, so a frame
        // found at 8 grows by one if the ninth byte is 00h and the CRC still holds.
        const size_t expected = rest[1] & 0x80 ? 5 : rest[1] == kVKT7Read ? 5 + size_t{rest[2]} : 8;
        if (expected > length && expected <= rest.size() && CheckCRC16(rest.first(expected)) &&
            std::all_of(rest.begin() + static_cast<ptrdiff_t>(length), rest.begin() + static_cast<ptrdiff_t>(expected),
                        [](uint8_t byte) { return byte == 0; }))
            length = expected;
    }
    if (length < 4) {
        answer.Fault = vafCRC;
        return answer;
    }
    // The meter's own address check: with the extended number either byte
    // may match (the number before the frame, or the device number in it).
    const bool foreign = addrType == vatExt ? received[0] != extId && rest[0] != id : rest[0] != id;
    if (foreign) {
        answer.Fault = vafForeign;
        return answer;
    }
    // At least four bytes were found, so two remain after the CRC is cut and Frame[1] can be read.
    answer.Frame = rest.first(length - 2);
    if (answer.Frame[1] & 0x80)
        answer.Fault = vafException;
    else if (answer.Frame[1] != function)
        answer.Fault = vafFunction;
    return answer;
}

std::string VKT7FaultText(TVKT7AnswerFault fault)
{
    switch (fault) {
    case vafCRC:
        return "Несовпадение контрольной суммы!";
    case vafForeign:
        return "Пришел ответ от устройства с другим номером!";
    case vafFunction:
        return "Несовпадение команд в запросе и ответе!";
    default:
        return {};
    }
}

} // namespace quarn
