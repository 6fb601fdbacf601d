#pragma once
// Arrays between the two forms a program meets them in: a SAFEARRAY (what a
// COM caller builds) and an array Variant (what tags, items and the bus
// carry). One dimension only, with its lower bound.
#include "platform/Variant.h"
#include "platform/com/HResult.h"
#include "platform/com/SafeArray.h"

namespace quarn {

// Value becomes an array Variant of the array's elements; E_INVALIDARG for
// no array or more than one dimension, DISP_E_BADVARTYPE for an element
// type an array Variant does not hold or a variant element that is itself
// an array. Value is untouched on failure.
HRESULT VariantFromSafeArray(const SAFEARRAY* array, Variant& value);
// A new SAFEARRAY of an array Variant's elements (the caller destroys it);
// DISP_E_TYPEMISMATCH for a value that is no array.
HRESULT SafeArrayFromVariant(const Variant& value, SAFEARRAY** array);

} // namespace quarn
