/*
 * Checks arguments by throwing EOpcError on the first bad one, so a caller that gets past a check
 * can rely on it.
 */
#include "opc/OpcChecks.h"

#include "opc/OpcError.h"
#include "platform/TextEncoding.h"
#include "platform/opc/OpcErrors.h"

namespace quarn {

bool IsSupportedVarType(VARTYPE type)
{
    // Only the array bit is dropped: 0x2005, an array of VT_R8, is judged as 5, while a VT_BYREF
    // bit stays and leads to the default.
    switch (type & ~VT_ARRAY) {
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

void CheckVarType(VARTYPE type)
{
    if (!IsSupportedVarType(type))
        throw EOpcError(OPC_E_BADTYPE);
}

void CheckRange(int64_t value, int64_t low, int64_t high)
{
    if (value < low || value > high)
        throw EOpcError(E_INVALIDARG);
}

void CheckArgs(uint32_t count, const void* array)
{
    if (count == 0 || !array)
        throw EOpcError(E_INVALIDARG);
}

bool ClientTextFits(LPCWSTR text) noexcept
{
    if (!text)
        return true;
    // The bound is inclusive because a text of exactly 4096 units has its terminator at index
    // 4096.
    for (size_t i = 0; i <= kMaxClientTextLength; ++i)
        if (text[i] == 0)
            return true;
    return false;
}

void CheckClientText(LPCWSTR text)
{
    if (!ClientTextFits(text))
        throw EOpcError(E_INVALIDARG);
}

std::string ClientText(LPCWSTR text)
{
    // Comes first so that an overlong text is refused before any of it is converted.
    CheckClientText(text);
    return Utf16ToUtf8(WideStringView(text));
}

} // namespace quarn
