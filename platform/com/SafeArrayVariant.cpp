/*
 * Converts one-dimensional arrays element by element between SAFEARRAY memory and array Variants.
 * Both directions count up from the lower bound, go through the SafeArray element calls, and pass
 * fixed-size values through an eight-byte buffer. Strings change encoding on the way: UTF-16 in
 * the SAFEARRAY, UTF-8 in the Variant. The result is built aside and given to the caller only when
 * it is complete.
 */
#include "platform/com/SafeArrayVariant.h"

#include "platform/TextEncoding.h"
#include "platform/com/TaskMem.h"

#include <cstring>
#include <vector>

namespace quarn {

namespace {

// One element read from the array's memory as a Variant of its type.
Variant ElementAt(const SAFEARRAY* array, VARTYPE type, int32_t index)
{
    switch (type) {
    case VT_BSTR: {
        // SafeArrayGetElement hands out a new string, which has to be freed once its UTF-8 form is
        // made.
        BSTR text = nullptr;
        SafeArrayGetElement(array, &index, &text);
        const std::string utf8 = Utf16ToUtf8(BStrView(text));
        SysFreeString(text);
        return Variant(utf8);
    }
    case VT_VARIANT: {
        Variant element;
        SafeArrayGetElement(array, &index, &element);
        return element;
    }
    default:
        break;
    }
    // Eight bytes hold the widest type read below; a narrower value fills only the first bytes.
    unsigned char raw[8] = {};
    SafeArrayGetElement(array, &index, raw);
    // The argument only selects T. Copying with memcpy reads the value whatever the alignment of
    // raw.
    const auto as = [&raw]<class T>(T) {
        T value;
        std::memcpy(&value, raw, sizeof value);
        return value;
    };
    switch (type) {
    case VT_I1: return Variant(as(static_cast<signed char>(0)));
    case VT_UI1: return Variant(as(static_cast<unsigned char>(0)));
    case VT_I2: return Variant(as(static_cast<short>(0)));
    case VT_UI2: return Variant(as(static_cast<unsigned short>(0)));
    case VT_I4: return Variant(as(0));
    case VT_UI4: return Variant(as(0u));
    case VT_I8: return Variant(as(0LL));
    case VT_UI8: return Variant(as(0ULL));
    case VT_R4: return Variant(as(0.0f));
    case VT_R8: return Variant(as(0.0));
    case VT_DATE: return Variant::FromDateTime(as(0.0));
    // Any nonzero value counts as true, so 1 and -1 both do.
    case VT_BOOL: return Variant(as(static_cast<short>(0)) != 0);
    default: return Variant();
    }
}

// Writes Element (already of the array's type) into the array.
HRESULT PutElement(SAFEARRAY* array, VARTYPE type, int32_t index, const Variant& element)
{
    unsigned char raw[8] = {};
    // The type of the value decides how many bytes land in raw, so each cast below has to match
    // its case's element size: VT_I2 puts a 2-byte short, and SafeArrayPutElement copies 2 bytes.
    const auto put = [&raw](auto value) { std::memcpy(raw, &value, sizeof value); };
    switch (type) {
    case VT_BSTR: {
        BSTR text = SysAllocStringUtf8(element.StringView());
        if (!text)
            return E_OUTOFMEMORY;
        // The array stores its own copy, so the temporary is freed whether or not the call
        // succeeds.
        const HRESULT hr = SafeArrayPutElement(array, &index, &text);
        SysFreeString(text);
        return hr;
    }
    case VT_VARIANT: return SafeArrayPutElement(array, &index, &element);
    case VT_I1: put(static_cast<signed char>(element.AsInt64())); break;
    case VT_UI1: put(static_cast<unsigned char>(element.AsUInt64())); break;
    case VT_I2: put(static_cast<short>(element.AsInt64())); break;
    case VT_UI2: put(static_cast<unsigned short>(element.AsUInt64())); break;
    case VT_I4: put(static_cast<int32_t>(element.AsInt64())); break;
    case VT_UI4: put(static_cast<uint32_t>(element.AsUInt64())); break;
    case VT_I8: put(element.AsInt64()); break;
    case VT_UI8: put(element.AsUInt64()); break;
    case VT_R4: put(static_cast<float>(element.AsDouble())); break;
    case VT_R8: put(element.AsDouble()); break;
    case VT_DATE: put(static_cast<double>(element.AsDateTime())); break;
    // True is stored as -1, all 16 bits set, which is COM's form of a VT_BOOL.
    case VT_BOOL: put(static_cast<short>(element.AsBoolean() ? -1 : 0)); break;
    default: return DISP_E_BADVARTYPE;
    }
    return SafeArrayPutElement(array, &index, raw);
}

} // namespace

HRESULT VariantFromSafeArray(const SAFEARRAY* array, Variant& value)
{
    if (!array || SafeArrayGetDim(array) != 1)
        return E_INVALIDARG;
    VARTYPE type = VT_EMPTY;
    SafeArrayGetVartype(array, &type);
    if (!IsArrayElementType(type))
        return DISP_E_BADVARTYPE;
    int32_t lower = 0;
    SafeArrayGetLBound(array, 1, &lower);
    // With a single dimension, the total count is also that dimension's length.
    const uint32_t count = SafeArrayElementCount(array);
    try {
        std::vector<Variant> elements;
        elements.reserve(count);
        // The index is summed in 64 bits because i is unsigned: a lower bound of -2 with three
        // elements reads -2, -1 and 0.
        for (uint32_t i = 0; i < count; ++i)
            elements.push_back(ElementAt(array, type, static_cast<int32_t>(lower + int64_t{i})));
        value = Variant::Array(type, elements, lower);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const EVariantError&) {
        return DISP_E_BADVARTYPE; // a variant element that is an array
    }
}

HRESULT SafeArrayFromVariant(const Variant& value, SAFEARRAY** array)
{
    if (!array)
        return E_INVALIDARG;
    *array = nullptr;
    const VARTYPE type = value.VType() & ~VT_ARRAY;
    if (!(value.VType() & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
    // Declared at function level because elements may point at it until the copy loop ends.
    std::vector<Variant> bytes;
    const std::vector<Variant>* elements = value.Elements();
    // These bytes are wrapped one by one into Variants so that the loop below can treat them like
    // other elements. The unsigned cast keeps a byte of 0xFF at 255 where char is signed.
    if (value.VType() == VT_BYTE_ARRAY) {
        for (const char byte : value.Bytes())
            bytes.emplace_back(static_cast<unsigned char>(byte));
        elements = &bytes;
    }
    if (!elements)
        return DISP_E_TYPEMISMATCH;
    SAFEARRAY* made = SafeArrayCreateVector(type, value.LowerBound(), static_cast<uint32_t>(elements->size()));
    if (!made)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < elements->size(); ++i)
        if (const HRESULT hr = PutElement(made, type, static_cast<int32_t>(value.LowerBound() + int64_t(i)), (*elements)[i]);
            FAILED(hr)) {
            // Frees the elements put so far along with the array; the caller's pointer is still
            // nullptr.
            SafeArrayDestroy(made);
            return hr;
        }
    *array = made;
    return S_OK;
}

} // namespace quarn
