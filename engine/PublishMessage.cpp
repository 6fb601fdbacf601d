/*
 * Turns a tag's value into payload bytes according to the tag's MQTT settings. Make copies the
 * flags and passes the value to EncodeValue, which picks the integer, floating, boolean or text
 * form and sets FValid only once the bytes are in place. Payloads up to kInlineSize lie in FInline
 * and longer ones in FLong; FSize alone tells Payload which to read, so whatever writes bytes must
 * set it too.
 */
#include "engine/PublishMessage.h"

#include "engine/MQTTPayloadLayout.h"
#include "platform/Formats.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <string>

namespace quarn {

namespace {

// The value with Points decimals, as "%.*f" writes it, whatever the
// process locale, in Buffer.
using TDigits = std::array<char, 320 + 256>; // the largest double has 309 digits before the point
// The returned view may point into buffer, which must outlive it. 2.5 with 2 points gives "2.50".
// A sign, 309 digits and the point leave room for 265 decimals at the largest magnitude; when the
// text does not fit, to_chars reports it and the exception makes the message invalid in
// EncodeValue.
std::string_view FixedText(double value, int points, TDigits& buffer)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, points);
    if (ec != std::errc())
        throw EConvertError("Cannot format " + FloatToStr(value));
    return {buffer.data(), static_cast<size_t>(end - buffer.data())};
}

bool IsAsciiText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<uint8_t> TextBytes(std::string_view text, TStringType stringType)
{
    switch (stringType) {
    case stASCII: {
        const std::string ansi = Utf8ToAnsi(text);
        return {ansi.begin(), ansi.end()};
    }
    case stUnicode: {
        std::vector<uint8_t> bytes;
        const std::u16string units = Utf8ToUtf16(text);
        bytes.reserve(units.size() * 2);
        // Low byte first whatever the host's order: U+0416 becomes 16 04.
        for (const char16_t unit : units) {
            bytes.push_back(static_cast<uint8_t>(unit));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
        return bytes;
    }
    case stUTF8: {
        const std::string utf8 = SanitizeUtf8(text);
        return {utf8.begin(), utf8.end()};
    }
    }
    throw EConvertError("Unknown string type " + std::to_string(static_cast<int>(stringType)));
}

} // namespace

TPublishMessage::TPublishMessage(const TTag& tag, TMQTTTopic* topic)
{
    // Make resets FTopic, so the topic can only be set after it.
    Make(tag, nullptr);
    FTopic = topic;
}

TPublishMessage::TPublishMessage(const TTag& tag, TMQTTTopic* topic, const Variant& value)
{
    Make(tag, &value);
    FTopic = topic;
}

void TPublishMessage::Make(const TTag& tag, const Variant* value)
{
    FTopic = nullptr;
    // Only the address is kept: the tag must outlive the message's use of Tag().
    FTag = &tag;
    const TTagMQTTSettings& mqtt = tag.MQTTPayloadSettings();
    FRetain = mqtt.Retain;
    FQos = mqtt.PubQos;
    if (value) {
        EncodeValue(*value, mqtt);
        return;
    }
    // EncodeValue handles conversion errors itself; this also covers reading the tag's value,
    // after which there is no value to keep.
    try {
        EncodeValue(tag.Value(), mqtt);
    } catch (const std::exception&) {
        ClearPayload();
        FValue = Variant();
    }
}

void TPublishMessage::SetPayload(const void* data, size_t size, bool swap)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint8_t* target = FInline.data();
    if (size > kInlineSize) {
        FLong.assign(bytes, bytes + size);
        target = FLong.data();
    } else {
        FLong.clear();
        std::copy(bytes, bytes + size, target);
    }
    FSize = size;
    if (swap)
        std::reverse(target, target + size);
}

// Sets the size before any byte is written, so the caller has to fill exactly that many. A short
// payload leaves FLong as it was, which does no harm since Payload goes by FSize.
uint8_t* TPublishMessage::PayloadBuffer(size_t size)
{
    FSize = size;
    if (size <= kInlineSize)
        return FInline.data();
    FLong.resize(size);
    return FLong.data();
}

bool TPublishMessage::SetTextPayload(std::string_view text, TStringType stringType)
{
    // ASCII reads the same in the code page and in UTF-8, and a valid UTF-8
    // text goes as it is: most texts are copied without a conversion.
    const bool ascii = IsAsciiText(text);
    if (stringType == stUnicode && ascii) {
        // Each character takes two bytes, so the limit is halved before anything is allocated: at
        // most 134217727 characters.
        if (text.size() > kMaxPayloadSize / 2)
            return false;
        uint8_t* target = PayloadBuffer(text.size() * 2);
        for (const char c : text) {
            *target++ = static_cast<uint8_t>(c);
            *target++ = 0;
        }
        return true;
    }
    if ((stringType == stASCII && ascii) || (stringType == stUTF8 && (ascii || IsValidUtf8(text)))) {
        if (text.size() > kMaxPayloadSize)
            return false;
        SetPayload(text.data(), text.size(), false);
        return true;
    }
    // Left for here are texts with characters beyond ASCII for the code page or UTF-16, and
    // malformed UTF-8. Their length is known only after the conversion, so the limit is checked on
    // the result.
    const std::vector<uint8_t> bytes = TextBytes(text, stringType);
    if (bytes.size() > kMaxPayloadSize)
        return false;
    SetPayload(bytes.data(), bytes.size(), false);
    return true;
}

void TPublishMessage::ClearPayload()
{
    FSize = 0;
    // Clearing keeps the vector's capacity, which the next long payload can use.
    FLong.clear();
    FValid = false;
}

void TPublishMessage::SetBinaryPayload(uint64_t raw, size_t size, bool swap)
{
    FLong.clear();
    FSize = size;
    static_assert(kInlineSize >= sizeof(raw));
    // BinaryBytes writes eight bytes whatever the size, hence the assertion above. For 0x1234 in
    // two bytes, swapped, the byte swap and a shift by 48 leave 0x3412, which is written as 12 34;
    // unswapped it is 34 12.
    BinaryBytes(raw, size, swap, FInline.data());
}

void TPublishMessage::EncodeValue(const Variant& value, const TTagMQTTSettings& mqtt)
{
    // Invalid from the outset, so each early return below leaves a message without a payload.
    ClearPayload();
    FValue = value;
    const TMQTTPayloadLayout layout = MQTTPayloadLayout(mqtt.DataType);
    // No payload at all: an empty one, retained, would delete the value the
    // broker keeps for the topic.
    if (!layout.Known)
        return;
    const bool swap = layout.ByteOrder && mqtt.DataFormat == mqttdfMSB;
    if (value.VType() == mqtt.DataType && IsPlainInteger(mqtt.DataType)) {
        // A register's own integer (nearly every message): no conversion can fail.
        SetBinaryPayload(static_cast<uint64_t>(value.AsInt64()), layout.Size, swap);
        FValid = true;
        return;
    }
    try {
        // A value of the payload's own type (nearly every one) needs no copy.
        const bool ownType = value.VType() == mqtt.DataType;
        const Variant changed = ownType ? Variant() : value.ChangeType(mqtt.DataType);
        // A reference to either the caller's value or the converted one; changed must therefore
        // live until the payload is written.
        const Variant& converted = ownType ? value : changed;
        switch (mqtt.DataType) {
        case VT_BOOL: {
            const uint8_t byte = converted.AsBoolean() ? 1 : 0;
            SetPayload(&byte, 1, false);
            break;
        }
        case VT_BSTR: {
            const VARTYPE tagType = FTag->vType();
            TDigits digits;
            // The tag's own type decides, not the payload's: a floating tag is written from the
            // unconverted value with the configured decimals. The text may lie in digits, which
            // stays in scope until SetTextPayload has copied it.
            const std::string_view text = tagType == VT_R4 || tagType == VT_R8
                                              ? FixedText(value.AsDouble(), mqtt.Points, digits)
                                              : converted.StringView();
            // A text that is too long is refused before any byte is stored, so the message stays
            // as ClearPayload left it.
            if (!SetTextPayload(text, mqtt.StringType))
                return;
            break;
        }
        default: {
            uint64_t raw = 0;
            // The four bytes of a float sit in the low half of raw, where BinaryBytes expects
            // them: 1.0 is 0x3F800000 and goes out as 00 00 80 3F, or 3F 80 00 00 when swapped.
            if (mqtt.DataType == VT_R4)
                raw = std::bit_cast<uint32_t>(static_cast<float>(converted.AsDouble()));
            else if (mqtt.DataType == VT_R8 || mqtt.DataType == VT_DATE)
                raw = std::bit_cast<uint64_t>(converted.AsDouble());
            else
                raw = static_cast<uint64_t>(converted.AsInt64());
            SetBinaryPayload(raw, layout.Size, swap);
            break;
        }
        }
        FValid = true;
    } catch (const std::exception&) {
        // FValue is kept here, so Value() still tells which value could not be encoded.
        ClearPayload();
    }
}

} // namespace quarn
