#pragma once
// Argument checks every OPC method starts with; each raises EOpcError.
#include "platform/Variant.h"

#include <cstdint>

namespace quarn {

// The data types the server takes from and gives to clients (arrays of them too).
bool IsSupportedVarType(VARTYPE type);
// OPC_E_BADTYPE for a type IsSupportedVarType refuses.
void CheckVarType(VARTYPE type);
// E_INVALIDARG when Value lies outside Low to High.
void CheckRange(int64_t value, int64_t low, int64_t high);
// E_INVALIDARG for no elements or no array.
void CheckArgs(uint32_t count, const void* array);

} // namespace quarn
