#pragma once
// How each MQTT data type of a tag travels in a payload. A binary payload
// carries exactly one value: no header, terminator or length prefix.
#include "platform/Variant.h"

#include <cstddef>

namespace quarn {

struct TMQTTPayloadLayout {
    bool Known = false;     // a payload can carry the type
    size_t Size = 0;        // bytes of a binary value; 0 for Bool and text (any length)
    bool ByteOrder = false; // the tag's byte order applies
};

constexpr TMQTTPayloadLayout MQTTPayloadLayout(VARTYPE dataType)
{
    switch (dataType) {
    case VT_BOOL: return {true, 0, false};
    case VT_BSTR: return {true, 0, false};
    case VT_UI1: return {true, 1, false};
    case VT_I1: return {true, 1, true};
    case VT_UI2:
    case VT_I2: return {true, 2, true};
    case VT_I4:
    case VT_UI4:
    case VT_R4: return {true, 4, true};
    case VT_I8:
    case VT_R8:
    case VT_DATE: return {true, 8, true};
    default: return {};
    }
}

// The integers whose number Variant::AsInt64 gives as it is, with no
// conversion that could fail.
constexpr bool IsPlainInteger(VARTYPE type)
{
    switch (type) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8: return true;
    default: return false;
    }
}

} // namespace quarn
