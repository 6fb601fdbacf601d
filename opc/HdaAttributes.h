#pragma once
// The item attributes the history server offers, in the order it lists them.
#include "platform/Variant.h"

#include <cstdint>

namespace quarn {

// The VARTYPE announced for a text attribute (a plain wide string).
constexpr VARTYPE VT_LPWSTR = 31;

struct THdaAttributeInfo {
    uint32_t Id;
    const char* Name;
    const char* Description;
    VARTYPE DataType; // as announced; the data type itself is read as VT_I4
};

inline constexpr THdaAttributeInfo kHdaAttributes[] = {
    {1, "Item data type", "Тип данных тега", VT_I2},
    {2, "Item description", "Описание тега", VT_LPWSTR},
    {13, "Item Id", "Item Id", VT_LPWSTR},
};

inline bool IsHdaAttribute(uint32_t id)
{
    for (const THdaAttributeInfo& attribute : kHdaAttributes)
        if (attribute.Id == id)
            return true;
    return false;
}

} // namespace quarn
