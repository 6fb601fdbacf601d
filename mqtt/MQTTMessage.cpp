/*
 * Turns the payload of a received message into a value for one tag. The constructor from raw parts
 * copies topic and payload and marks the message valid only when that succeeded.
 * GetValueFromMessage then picks the conversion from the tag's payload settings: a byte test for
 * Boolean, PayloadText for text, BinaryValue for the fixed-size types. A payload that does not fit
 * raises EMQTTPayloadError, so callers must be ready to catch it.
 */
#include "mqtt/MQTTMessage.h"

#include "foundation/ByteRoutines.h"
#include "engine/MQTTPayloadLayout.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <span>

namespace quarn {

namespace {

const char kInvalidLength[] = "Invalid data payloadlen";
const char kInvalidType[] = "Invalid data type";

// The first character of a text sent to a Boolean tag that means true; "Д"
// and "д" stand for "Да".
bool MeansTrue(std::string_view text)
{
    if (text.empty())
        return false;
    size_t pos = 0;
    // Only the first character counts: "True", "yes" and "10" are true, while "off" and a "1"
    // after a space are false.
    switch (DecodeUtf8(text, pos)) {
    case '1':
    case 'T':
    case 't':
    case 'Y':
    case 'y':
    case 0x0414:
    case 0x0434:
        return true;
    default:
        return false;
    }
}

std::string PayloadText(std::span<const uint8_t> payload, TStringType stringType)
{
    switch (stringType) {
    case stASCII: {
        // The text ends at the first zero byte, or with the payload if there is none: 41 42 00 43
        // gives "AB".
        const auto end = std::find(payload.begin(), payload.end(), 0);
        return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(payload.data()),
                                           static_cast<size_t>(end - payload.begin())));
    }
    case stUnicode: {
        // UTF-16LE; an odd last byte is the low byte of a last code unit.
        std::u16string units;
        units.reserve(payload.size() / 2 + 1);
        for (size_t i = 0; i < payload.size(); i += 2) {
            // Bytes 41 00 42 give the units 0041 and 0042, "AB"; the check keeps the last step
            // from reading past the payload.
            const uint8_t high = i + 1 < payload.size() ? payload[i + 1] : 0;
            const auto unit = static_cast<char16_t>(payload[i] | high << 8);
            if (unit == 0)
                break;
            units += unit;
        }
        return Utf16ToUtf8(units);
    }
    case stUTF8: {
        // A zero byte is never part of a longer UTF-8 sequence, so cutting
        // before the repair gives the same text as cutting after it.
        const auto end = std::find(payload.begin(), payload.end(), 0);
        return SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(payload.data()),
                                             static_cast<size_t>(end - payload.begin())));
    }
    }
    throw EMQTTPayloadError(kInvalidType);
}

Variant BinaryValue(std::span<const uint8_t> payload, VARTYPE dataType, const TMQTTPayloadLayout& layout,
                    TMQTTDataFormat format)
{
    // An exact match, not a minimum. It also bounds the copy into the eight-byte array, so no
    // layout may be larger than 8.
    if (payload.size() != layout.Size)
        throw EMQTTPayloadError(kInvalidLength);
    std::array<uint8_t, 8> bytes{};
    std::copy(payload.begin(), payload.end(), bytes.begin());
    if (layout.ByteOrder && format == mqttdfMSB)
        ReverseBytes(bytes.data(), static_cast<int>(layout.Size));
    // The bytes now run from lowest to highest, and the loop builds the number from the end,
    // whatever the machine's byte order. The payload 01 02 gives 258 as MSB, where it was reversed
    // to 02 01, and 513 otherwise.
    uint64_t raw = 0;
    for (size_t i = layout.Size; i-- > 0;)
        raw = raw << 8 | bytes[i];

    // The casts cut raw to the type's width and give it its sign: the byte FF is 255 as VT_UI1 and
    // -1 as VT_I1.
    switch (dataType) {
    case VT_UI1: return Variant(static_cast<unsigned char>(raw));
    case VT_I1: return Variant(static_cast<signed char>(raw));
    case VT_UI2: return Variant(static_cast<unsigned short>(raw));
    case VT_I2: return Variant(static_cast<short>(raw));
    case VT_UI4: return Variant(static_cast<unsigned int>(raw));
    case VT_I4: return Variant(static_cast<int>(raw));
    case VT_I8: return Variant(static_cast<long long>(raw));
    case VT_R4: return Variant(std::bit_cast<float>(static_cast<uint32_t>(raw)));
    case VT_R8: return Variant(std::bit_cast<double>(raw));
    case VT_DATE: {
        // NaN, infinities and days beyond the calendar would poison every
        // later conversion of the tag's value.
        Variant date;
        if (!Variant(std::bit_cast<double>(raw)).TryChangeType(VT_DATE, date))
            throw EMQTTPayloadError("Invalid date-time value");
        return date;
    }
    default: throw EMQTTPayloadError(kInvalidType);
    }
}

} // namespace

TMQTTMessage::TMQTTMessage(TMosquittoMessage message) : FMsg(std::move(message)), FValid(true) {}

TMQTTMessage::TMQTTMessage(int mid, const char* topic, const void* payload, int payloadlen, int qos, bool retain)
{
    // A null payload is accepted only with length 0; a refused message never reaches FValid =
    // true.
    if (!topic || payloadlen < 0 || (payloadlen > 0 && !payload))
        return;
    try {
        FMsg.topic = topic;
        const auto* bytes = static_cast<const uint8_t*>(payload);
        FMsg.payload.assign(bytes, bytes + payloadlen);
    } catch (const std::bad_alloc&) {
        // The topic may already be copied when the payload's allocation fails, so the half-filled
        // message is emptied.
        FMsg = {};
        return;
    }
    FMsg.mid = mid;
    FMsg.qos = qos;
    FMsg.retain = retain;
    FValid = true;
}

Variant TMQTTMessage::GetValueFromMessage(const TTag& tag) const
{
    const TTagMQTTSettings& mqtt = tag.MQTTPayloadSettings();
    const TMQTTPayloadLayout layout = MQTTPayloadLayout(mqtt.DataType);
    if (!layout.Known)
        throw EMQTTPayloadError(kInvalidType);
    // An empty payload removes a retained message; it carries no value.
    const std::span<const uint8_t> payload(FMsg.payload);
    if (payload.empty())
        throw EMQTTPayloadError(kInvalidLength);

    // Tests bytes, not text, at any length: 00 00 is false, but the character "0" is the byte 30
    // and gives true.
    if (mqtt.DataType == VT_BOOL)
        return Variant(std::any_of(payload.begin(), payload.end(), [](uint8_t b) { return b != 0; }));
    if (mqtt.DataType == VT_BSTR) {
        std::string text = PayloadText(payload, mqtt.StringType);
        // Depends on the tag's value type, not the payload's: here the text "0" does become false.
        if (tag.vType() == VT_BOOL)
            return Variant(MeansTrue(text));
        return Variant(text);
    }
    return BinaryValue(payload, mqtt.DataType, layout, mqtt.DataFormat);
}

} // namespace quarn
