// Payloads received from MQTT brokers, decoded for a tag, and the decoded
// value published again.
//
// Input: the tag's MQTT data type (one byte, an index into the types below,
// some of which no payload carries), one byte of settings (bits 0-1 the
// string encoding, 3 being none; bits 2-3 the byte order; bits 4-7 the
// tag's own type), then the payload.
#include "engine/SimpleTag.h"
#include "mqtt/MQTTMessage.h"
#include "engine/MQTTPayloadLayout.h"
#include "engine/PublishMessage.h"
#include "platform/TextEncoding.h"

#include <cmath>
#include <cstdint>

namespace {

using namespace quarn;

const VARTYPE kDataTypes[] = {VT_BOOL, VT_UI1, VT_I1,   VT_UI2, VT_I2,   VT_I4, VT_UI4,    VT_I8,
                              VT_R4,   VT_R8,  VT_DATE, VT_BSTR, VT_UI8, VT_NULL, varString};
const VARTYPE kTagTypes[] = {VT_I2, VT_I4, VT_R4, VT_R8, VT_DATE, VT_BSTR, VT_BOOL, VT_I1,
                             VT_UI1, VT_UI2, VT_UI4, VT_I8};

void Configure(TTag& tag, VARTYPE tagType, VARTYPE dataType, uint8_t settings)
{
    tag.SetvType(tagType);
    tag.SetQuality(0xC0);
    tag.SetMQTTDataType(dataType);
    tag.SetMQTTStringType(static_cast<TStringType>(settings & 0x03));
    tag.SetMQTTDataFormat(static_cast<TMQTTDataFormat>((settings >> 2) & 0x03));
    tag.SetMQTTPoints(static_cast<uint8_t>(settings * 17));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    const VARTYPE dataType = kDataTypes[data[0] % std::size(kDataTypes)];
    const uint8_t settings = data[1];
    const VARTYPE tagType = kTagTypes[(settings >> 4) % std::size(kTagTypes)];
    const TMQTTPayloadLayout layout = MQTTPayloadLayout(dataType);

    TSimpleTag tag;
    Configure(tag, tagType, dataType, settings);
    const TMQTTMessage message(1, "fuzz", data + 2, static_cast<int>(size - 2), 0, false);
    if (!message.Valid())
        __builtin_trap();

    Variant value;
    try {
        value = message.GetValueFromMessage(tag);
    } catch (const EMQTTPayloadError&) {
        // Only a payload the type cannot hold is refused.
        const bool fits = layout.Size == 0 ? size > 2 : size - 2 == layout.Size;
        if (layout.Known && fits && (settings & 0x03) != 3 && dataType != VT_DATE)
            __builtin_trap();
        return 0;
    }
    if (!layout.Known || size == 2)
        __builtin_trap();
    if (dataType == VT_BSTR && tagType != VT_BOOL) {
        if (value.VType() != VT_BSTR || !IsValidUtf8(value.StringView()))
            __builtin_trap();
    } else if (value.VType() != (dataType == VT_BSTR ? VT_BOOL : dataType)) {
        __builtin_trap();
    }

    // A binary value published by a tag of its own type gives the bytes back.
    const bool quietedNaN = dataType == VT_R4 && std::isnan(value.AsDouble());
    if (layout.Size != 0 && !quietedNaN) {
        TSimpleTag same;
        Configure(same, dataType, dataType, settings);
        same.SetValue(value);
        const TPublishMessage again(same, nullptr);
        if (!again.Valid() || again.PayloadBytes() != message.Msg().payload)
            __builtin_trap();
    }

    // Published by the tag itself, whatever its type makes of the value.
    Variant own;
    if (value.TryChangeType(tagType, own)) {
        tag.SetValue(own);
        const TPublishMessage published(tag, nullptr);
        if (published.Valid() ? layout.Size != 0 && static_cast<size_t>(published.Payloadlen()) != layout.Size
                              : published.Payloadlen() != 0)
            __builtin_trap();
    }
    return 0;
}
