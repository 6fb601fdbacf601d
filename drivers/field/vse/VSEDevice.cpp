/*
 * Builds the meter's read request and turns its binary answer into tag values. Request closes the
 * frame with CalcCheckByte, and Decode tests the same sum before it looks at the length or any
 * field.
 */
#include "drivers/field/vse/VSEDevice.h"

#include "foundation/AppLog.h"

#include <cstring>

namespace quarn {

namespace {

uint32_t LittleEndian32(const uint8_t* bytes)
{
    // The top byte is cast before the shift because 0x80 << 24 does not fit a signed int.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

float Single(const uint8_t* bytes)
{
    const uint32_t bits = LittleEndian32(bytes);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

TVSEDevice::TVSEDevice() { SetDeviceType(dtVSE); }

std::vector<TSingleBlockMeter::TValueTag> TVSEDevice::ValueTags() const
{
    return {{"Expense", VT_R4, "Расход"}, {"Volume", VT_UI4, "Объем"}, {"Running", VT_R4, "Наработка"}};
}

uint8_t TVSEDevice::CalcCheckByte(std::span<const uint8_t> bytes)
{
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    // For address 1 the bytes 06 E6 01 00 06 sum to F3h, so the check byte is 0Dh and the whole
    // frame sums to zero modulo 256.
    return static_cast<uint8_t>(-sum);
}

bool TVSEDevice::CheckCheckByte(std::span<const uint8_t> frame)
{
    return !frame.empty() && frame.back() == CalcCheckByte(frame.first(frame.size() - 1));
}

std::vector<uint8_t> TVSEDevice::Request() const
{
    const uint16_t id = Address();
    std::vector<uint8_t> request{0x06, 0xE6, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x06};
    request.push_back(CalcCheckByte(request));
    return request;
}

bool TVSEDevice::Decode(std::span<const uint8_t> answer, uint16_t&)
{
    if (!CheckCheckByte(answer)) {
        AddAppLog("Несовпадение контрольной суммы!");
        CountBadPacket();
        return false;
    }
    // Flow at 5 and volume at 9 take four bytes each, which with the check byte makes 14.
    if (answer.size() < kShortestReply) {
        AddAppLog("Размер пакета недостатоен для разбора!");
        CountBadPacket();
        return false;
    }
    StoreValue(*Tags().GetItem(0), Variant(static_cast<double>(Single(&answer[5]))));
    StoreValue(*Tags().GetItem(1), Variant(LittleEndian32(&answer[9])));
    // The running time at 13 needs 18 bytes; a shorter answer still succeeds, with only this tag
    // marked as not delivered.
    if (answer.size() >= kReplyWithRunning)
        StoreValue(*Tags().GetItem(2), Variant(static_cast<double>(Single(&answer[13]))));
    else
        MarkNotDelivered(*Tags().GetItem(2));
    return true;
}

} // namespace quarn
