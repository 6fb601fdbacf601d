#pragma once
// Argument checks every OPC method starts with; each raises EOpcError.
#include "platform/Variant.h"
#include "platform/com/TaskMem.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn {

// The data types the server takes from and gives to clients (arrays of them too).
bool IsSupportedVarType(VARTYPE type);
// OPC_E_BADTYPE for a type IsSupportedVarType refuses.
void CheckVarType(VARTYPE type);
// E_INVALIDARG when Value lies outside Low to High.
void CheckRange(int64_t value, int64_t low, int64_t high);
// E_INVALIDARG for no elements or no array.
void CheckArgs(uint32_t count, const void* array);

// The longest text a client may hand over (item IDs, names, filters), in
// UTF-16 units: far beyond any tag's full name, and short enough that
// nothing a client sends costs the shared main thread more than a moment.
inline constexpr size_t kMaxClientTextLength = 4096;
// Whether Text (none counts as empty) is at most kMaxClientTextLength
// long; reads no further than that.
bool ClientTextFits(LPCWSTR text) noexcept;
// E_INVALIDARG for a text ClientTextFits refuses.
void CheckClientText(LPCWSTR text);
// Text in UTF-8 once CheckClientText passed it (none: empty).
std::string ClientText(LPCWSTR text);

} // namespace quarn
