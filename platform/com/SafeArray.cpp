/*
 * Builds and manages arrays whose elements sit in one flat block of task memory, described by
 * type, element size, count and bounds. Creation fixes the shape; reads and writes then turn one
 * index per dimension into a flat position and copy the element by kind: strings are duplicated,
 * Variants assigned, the rest copied as bytes. The lock count only holds off destruction, so
 * element calls and copies go on while it is above zero. Nothing here synchronizes threads;
 * callers that share an array must do so.
 */
#include "platform/com/SafeArray.h"

#include "platform/com/TaskMem.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace quarn {

// Count is the product of the Elements in Bounds, and ElementSize follows from Type. Nothing
// changes them after creation, and the loops and offsets rely on that. Data is non-null in a
// finished array, even one without elements.
struct SAFEARRAY {
    VARTYPE Type = VT_EMPTY;
    uint32_t ElementSize = 0;
    uint32_t Count = 0;
    uint32_t Locks = 0;
    std::vector<TSafeArrayBound> Bounds;
    unsigned char* Data = nullptr;
};

namespace {

// Bytes per element, with 0 marking a type that SafeArrayCreate refuses. A VT_BSTR cell is just
// the pointer, while a VT_VARIANT cell is a whole C++ object that has to be constructed and
// destroyed in place.
uint32_t ElementSizeOf(VARTYPE type)
{
    switch (type) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_VARIANT: return sizeof(Variant);
    default: return 0;
    }
}

BSTR* BStrAt(const SAFEARRAY* a, uint32_t i) { return reinterpret_cast<BSTR*>(a->Data) + i; }
Variant* VariantAt(const SAFEARRAY* a, uint32_t i) { return reinterpret_cast<Variant*>(a->Data) + i; }

// Ends what the elements own before freeing the block. SysFreeString accepts the null of a cell
// that was never filled; Variants need an explicit destructor call because they were built with
// placement new.
void FreeElements(SAFEARRAY* a)
{
    if (!a->Data)
        return;
    for (uint32_t i = 0; i < a->Count; ++i) {
        if (a->Type == VT_BSTR)
            SysFreeString(*BStrAt(a, i));
        else if (a->Type == VT_VARIANT)
            VariantAt(a, i)->~Variant();
    }
    CoTaskMemFree(a->Data);
    a->Data = nullptr;
}

// A copy of Source (nullptr stays nullptr); false when out of memory.
bool CopyBStr(BSTR source, BSTR& copy)
{
    copy = source ? SysAllocStringLen(source, SysStringLen(source)) : nullptr;
    return !source || copy;
}

// The element's position, or false when an index lies outside its dimension.
bool ElementOffset(const SAFEARRAY* a, const int32_t* indices, uint32_t& position)
{
    if (!indices)
        return false;
    uint64_t result = 0;
    for (size_t d = 0; d < a->Bounds.size(); ++d) {
        const TSafeArrayBound& bound = a->Bounds[d];
        // Subtracted in 64 bits, since INT32_MAX against a lower bound of -1 would overflow 32. A
        // dimension with no elements rejects every index.
        const int64_t offset = int64_t(indices[d]) - bound.LowerBound;
        if (offset < 0 || offset >= int64_t(bound.Elements))
            return false;
        // For a 2 by 3 array with lower bounds 0, indices {1, 2} give 0 * 2 + 1 = 1, then 1 * 3 +
        // 2 = 5, the last of the six elements.
        result = result * bound.Elements + uint64_t(offset);
    }
    // Each offset is below its dimension's Elements, so the result is below Count and fits.
    position = static_cast<uint32_t>(result);
    return true;
}

} // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE type, uint32_t dims, const TSafeArrayBound* bounds)
{
    const uint32_t size = ElementSizeOf(type);
    if (size == 0 || dims == 0 || dims > 0xFFFF || !bounds)
        return nullptr;
    uint64_t count = 1;
    for (uint32_t d = 0; d < dims; ++d) {
        // The highest index must fit int32_t: a lower bound of 2147483647 passes with one element
        // and fails with two. An empty dimension has no highest index and skips the test.
        if (bounds[d].Elements > 0 && int64_t(bounds[d].LowerBound) + bounds[d].Elements - 1 > INT32_MAX)
            return nullptr;
        // Count stayed below 2^32 / Size, so neither product wraps in 64 bits.
        count *= bounds[d].Elements;
        if (count * size > std::numeric_limits<uint32_t>::max())
            return nullptr;
    }
    auto* array = new (std::nothrow) SAFEARRAY;
    if (!array)
        return nullptr;
    array->Type = type;
    array->ElementSize = size;
    array->Count = static_cast<uint32_t>(count);
    array->Bounds.assign(bounds, bounds + dims);
    // CoTaskMemAlloc turns a size of 0 into 1, so nullptr means out of memory even for an empty
    // array.
    array->Data = static_cast<unsigned char*>(CoTaskMemAlloc(size_t(count) * size));
    if (!array->Data) {
        delete array;
        return nullptr;
    }
    // Zeroed cells are null BSTRs, which lets a partly filled array be destroyed at any point.
    std::memset(array->Data, 0, size_t(count) * size);
    if (type == VT_VARIANT)
        for (uint32_t i = 0; i < array->Count; ++i)
            new (VariantAt(array, i)) Variant();
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, int32_t lowerBound, uint32_t elements)
{
    const TSafeArrayBound bound{elements, lowerBound};
    return SafeArrayCreate(type, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (!array)
        return S_OK;
    // A pointer from SafeArrayAccessData may still be in use. The array stays whole, and the call
    // can be repeated after the last unaccess.
    if (array->Locks > 0)
        return DISP_E_ARRAYISLOCKED;
    FreeElements(array);
    delete array;
    return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    if (!array)
        return S_OK;
    SAFEARRAY* result = SafeArrayCreate(array->Type, static_cast<uint32_t>(array->Bounds.size()), array->Bounds.data());
    if (!result)
        return E_OUTOFMEMORY;
    for (uint32_t i = 0; i < array->Count; ++i) {
        if (array->Type == VT_BSTR) {
            if (!CopyBStr(*BStrAt(array, i), *BStrAt(result, i))) {
                // Cells not reached yet are still null, so the partial copy can be destroyed as it
                // stands.
                SafeArrayDestroy(result);
                return E_OUTOFMEMORY;
            }
        } else if (array->Type == VT_VARIANT) {
            *VariantAt(result, i) = *VariantAt(array, i);
        }
    }
    if (array->Type != VT_BSTR && array->Type != VT_VARIANT && array->Count != 0)
        std::memcpy(result->Data, array->Data, size_t(array->Count) * array->ElementSize);
    *copy = result;
    return S_OK;
}

uint32_t SafeArrayGetDim(const SAFEARRAY* array) { return array ? static_cast<uint32_t>(array->Bounds.size()) : 0; }

uint32_t SafeArrayGetElemsize(const SAFEARRAY* array) { return array ? array->ElementSize : 0; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* type)
{
    if (!array || !type)
        return E_INVALIDARG;
    *type = array->Type;
    return S_OK;
}

uint32_t SafeArrayElementCount(const SAFEARRAY* array) { return array ? array->Count : 0; }

HRESULT SafeArrayGetLBound(const SAFEARRAY* array, uint32_t dim, int32_t* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim < 1 || dim > array->Bounds.size())
        return DISP_E_BADINDEX;
    *bound = array->Bounds[dim - 1].LowerBound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* array, uint32_t dim, int32_t* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim < 1 || dim > array->Bounds.size())
        return DISP_E_BADINDEX;
    const TSafeArrayBound& b = array->Bounds[dim - 1];
    // An empty dimension has its upper bound one below its lower bound.
    *bound = static_cast<int32_t>(int64_t(b.LowerBound) + b.Elements - 1);
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (!array || !data)
        return E_INVALIDARG;
    // Accesses nest: after two of them, one unaccess still leaves the array locked.
    ++array->Locks;
    *data = array->Data;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    if (array->Locks == 0)
        return E_UNEXPECTED;
    --array->Locks;
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* indices, const void* value)
{
    if (!array || !value)
        return E_INVALIDARG;
    uint32_t i = 0;
    if (!ElementOffset(array, indices, i))
        return DISP_E_BADINDEX;
    if (array->Type == VT_BSTR) {
        // Copied before the old string is freed: a failed copy leaves the element as it was, and
        // value may even point at the element's own cell.
        BSTR copy = nullptr;
        if (!CopyBStr(*static_cast<const BSTR*>(value), copy))
            return E_OUTOFMEMORY;
        SysFreeString(*BStrAt(array, i));
        *BStrAt(array, i) = copy;
    } else if (array->Type == VT_VARIANT) {
        *VariantAt(array, i) = *static_cast<const Variant*>(value);
    } else {
        std::memcpy(array->Data + size_t(i) * array->ElementSize, value, array->ElementSize);
    }
    return S_OK;
}

HRESULT SafeArrayGetElement(const SAFEARRAY* array, const int32_t* indices, void* value)
{
    if (!array || !value)
        return E_INVALIDARG;
    uint32_t i = 0;
    if (!ElementOffset(array, indices, i))
        return DISP_E_BADINDEX;
    if (array->Type == VT_BSTR) {
        // The caller's BSTR variable is overwritten without being freed, so it must not hold the
        // only pointer to a string.
        BSTR copy = nullptr;
        if (!CopyBStr(*BStrAt(array, i), copy))
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(value) = copy;
    } else if (array->Type == VT_VARIANT) {
        *static_cast<Variant*>(value) = *VariantAt(array, i);
    } else {
        std::memcpy(value, array->Data + size_t(i) * array->ElementSize, array->ElementSize);
    }
    return S_OK;
}

} // namespace quarn
