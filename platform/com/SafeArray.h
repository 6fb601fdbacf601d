#pragma once
// SAFEARRAY in our own layout: an array of fixed-size elements of one
// VARTYPE with one lower bound and element count per dimension. Element
// memory is zeroed on creation; BSTR elements are owned by the array and
// VT_VARIANT elements are Variant objects.
//
// Indices are given per dimension, Indices[0] for dimension 1; the last
// dimension varies fastest in the element memory.
#include "platform/Variant.h"
#include "platform/com/HResult.h"

#include <cstdint>

namespace quarn {

struct TSafeArrayBound {
    uint32_t Elements = 0;
    int32_t LowerBound = 0;
};

struct SAFEARRAY;

// nullptr for a type arrays cannot hold, no dimensions, an element or byte
// count that does not fit 32 bits, an upper bound beyond INT32_MAX, or no
// memory.
SAFEARRAY* SafeArrayCreate(VARTYPE type, uint32_t dims, const TSafeArrayBound* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE type, int32_t lowerBound, uint32_t elements);
// DISP_E_ARRAYISLOCKED while its data is accessed. nullptr is allowed.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
// A deep copy (strings and variants copied); nullptr in gives nullptr out.
HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy);

uint32_t SafeArrayGetDim(const SAFEARRAY* array);
uint32_t SafeArrayGetElemsize(const SAFEARRAY* array);
HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* type);
// All elements of all dimensions.
uint32_t SafeArrayElementCount(const SAFEARRAY* array);
// Dim counts from 1; DISP_E_BADINDEX outside.
HRESULT SafeArrayGetLBound(const SAFEARRAY* array, uint32_t dim, int32_t* bound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* array, uint32_t dim, int32_t* bound);

// Locks the array and gives its element memory; each Access needs an Unaccess.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array); // E_UNEXPECTED when not locked

// Value points to the element type's value: a BSTR for VT_BSTR (copied), a
// Variant for VT_VARIANT (copied). DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* indices, const void* value);
// Value receives a copy: a new BSTR the caller frees, or an assigned Variant.
HRESULT SafeArrayGetElement(const SAFEARRAY* array, const int32_t* indices, void* value);

} // namespace quarn
