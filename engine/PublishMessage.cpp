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
// process locale.
std::string FixedText(double value, int points)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // The largest double has 309 digits before the point.
    std::array<char, 320 + 256> buffer;
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, points);
    if (ec != std::errc())
        throw EConvertError("Cannot format " + FloatToStr(value));
    return std::string(buffer.data(), end);
}

std::vector<uint8_t> TextBytes(const std::string& text, TStringType stringType)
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
    FTag = &tag;
    const TTagMQTTSettings& mqtt = tag.MQTTPayloadSettings();
    FRetain = mqtt.Retain;
    FQos = mqtt.PubQos;
    if (value) {
        EncodeValue(*value);
        return;
    }
    try {
        EncodeValue(tag.Value());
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

void TPublishMessage::ClearPayload()
{
    FSize = 0;
    FLong.clear();
    FValid = false;
}

void TPublishMessage::EncodeValue(const Variant& value)
{
    ClearPayload();
    FValue = value;
    const TTagMQTTSettings& mqtt = FTag->MQTTPayloadSettings();
    const TMQTTPayloadLayout layout = MQTTPayloadLayout(mqtt.DataType);
    // No payload at all: an empty one, retained, would delete the value the
    // broker keeps for the topic.
    if (!layout.Known)
        return;
    try {
        const Variant converted = value.ChangeType(mqtt.DataType);
        const bool swap = layout.ByteOrder && mqtt.DataFormat == mqttdfMSB;
        switch (mqtt.DataType) {
        case VT_BOOL: {
            const uint8_t byte = converted.AsBoolean() ? 1 : 0;
            SetPayload(&byte, 1, false);
            break;
        }
        case VT_BSTR: {
            const VARTYPE tagType = FTag->vType();
            const std::string text = tagType == VT_R4 || tagType == VT_R8 ? FixedText(value.AsDouble(), mqtt.Points)
                                                                          : std::string(converted.StringView());
            const std::vector<uint8_t> bytes = TextBytes(text, mqtt.StringType);
            if (bytes.size() > kMaxPayloadSize)
                return;
            SetPayload(bytes.data(), bytes.size(), false);
            break;
        }
        default: {
            uint64_t raw = 0;
            if (mqtt.DataType == VT_R4)
                raw = std::bit_cast<uint32_t>(static_cast<float>(converted.AsDouble()));
            else if (mqtt.DataType == VT_R8 || mqtt.DataType == VT_DATE)
                raw = std::bit_cast<uint64_t>(converted.AsDouble());
            else
                raw = static_cast<uint64_t>(converted.AsInt64());
            std::array<uint8_t, 8> bytes{};
            for (size_t i = 0; i < layout.Size; ++i)
                bytes[i] = static_cast<uint8_t>(raw >> (8 * i));
            SetPayload(bytes.data(), layout.Size, swap);
            break;
        }
        }
        FValid = true;
    } catch (const std::exception&) {
        ClearPayload();
    }
}

} // namespace quarn
