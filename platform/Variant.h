#pragma once
// The one value type of tags, write values, history samples and OPC items: a
// VARTYPE code with its payload. Empty and Null are distinct. Conversions
// follow the OLE variant rules in the program's fixed formats (decimal ".",
// dates "dd.MM.yyyy h:mm:ss"); a conversion that cannot be made raises.
//
// A Variant is 16 bytes. Strings are immutable and shared between copies, so
// copying a tag's value under its lock never allocates.
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

using VARTYPE = uint16_t;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_CY = 6;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_DECIMAL = 14;
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_INT = 22;
constexpr VARTYPE VT_UINT = 23;
// Flag bit: an array of the type in the low bits.
constexpr VARTYPE VT_ARRAY = 0x2000;
// An array of bytes, indexed from 0, kept as one block of bytes.
constexpr VARTYPE VT_BYTE_ARRAY = VT_ARRAY | VT_UI1;
// The code older files use for a string; conversions treat it as VT_BSTR.
constexpr VARTYPE varString = 256;

class EVariantError : public Exception {
public:
    using Exception::Exception;
};

// The value cannot be read as the type asked for (Null, a text that is no number).
class EVariantTypeCastError : public EVariantError {
public:
    using EVariantError::EVariantError;
};

// The value does not fit the type asked for.
class EVariantOverflowError : public EVariantError {
public:
    using EVariantError::EVariantError;
};

class EZeroDivide : public EVariantError {
public:
    using EVariantError::EVariantError;
};

class Variant {
public:
    Variant() noexcept { FData.I = 0; }
    Variant(bool value) noexcept : FType(VT_BOOL) { FData.B = value; }
    Variant(signed char value) noexcept : FType(VT_I1) { FData.I = value; }
    Variant(unsigned char value) noexcept : FType(VT_UI1) { FData.U = value; }
    Variant(short value) noexcept : FType(VT_I2) { FData.I = value; }
    Variant(unsigned short value) noexcept : FType(VT_UI2) { FData.U = value; }
    Variant(int value) noexcept : FType(VT_I4) { FData.I = value; }
    Variant(unsigned int value) noexcept : FType(VT_UI4) { FData.U = value; }
    Variant(long value) noexcept : FType(VT_I8) { FData.I = value; }
    Variant(unsigned long value) noexcept : FType(VT_UI8) { FData.U = value; }
    Variant(long long value) noexcept : FType(VT_I8) { FData.I = value; }
    Variant(unsigned long long value) noexcept : FType(VT_UI8) { FData.U = value; }
    Variant(float value) noexcept : FType(VT_R4) { FData.F = value; }
    Variant(double value) noexcept : FType(VT_R8) { FData.D = value; }
    Variant(std::string_view text);
    Variant(const std::string& text) : Variant(std::string_view(text)) {}
    Variant(const char* text) : Variant(std::string_view(text)) {}

    static Variant Null() noexcept
    {
        Variant v;
        v.FType = VT_NULL;
        return v;
    }
    // An array of bytes (VT_BYTE_ARRAY); it converts to no other type.
    static Variant ByteArray(std::string_view bytes);
    // A one-dimensional array (VT_ARRAY | ElementType) of Elements, each
    // converted to ElementType; VT_VARIANT elements keep their own types
    // but may not be arrays. Bytes give a VT_BYTE_ARRAY (lower bound 0).
    // Raises EVariantError for an element type no array holds and the
    // conversion's error for an element that does not convert. Like a
    // byte array it converts to no other type.
    static Variant Array(VARTYPE elementType, const std::vector<Variant>& elements, int32_t lowerBound = 0);
    static Variant FromDateTime(TDateTime value) noexcept
    {
        Variant v(value);
        v.FType = VT_DATE;
        return v;
    }

    // Inline: a tag's update copies and drops plain values several times;
    // only a counted body (texts, arrays) needs the out-of-line work. The
    // assignments and Release are forced inline: in a file with many of
    // them the compiler would rather call one shared copy, which costs a
    // polled value more than the work itself.
    Variant(const Variant& other) noexcept : FType(other.FType), FData(other.FData)
    {
        if (HoldsBody())
            AddBodyRef();
    }
    Variant(Variant&& other) noexcept : FType(other.FType), FData(other.FData)
    {
        other.FType = VT_EMPTY;
        other.FData.I = 0;
    }
    [[gnu::always_inline]] Variant& operator=(const Variant& other) noexcept
    {
        if (this != &other) {
            if (other.HoldsBody())
                other.AddBodyRef();
            Release();
            FType = other.FType;
            FData = other.FData;
        }
        return *this;
    }
    [[gnu::always_inline]] Variant& operator=(Variant&& other) noexcept
    {
        if (this != &other) {
            Release();
            FType = other.FType;
            FData = other.FData;
            other.FType = VT_EMPTY;
            other.FData.I = 0;
        }
        return *this;
    }
    ~Variant() { Release(); }

    VARTYPE VType() const noexcept { return FType; }
    bool IsEmpty() const noexcept { return FType == VT_EMPTY; }
    bool IsNull() const noexcept { return FType == VT_NULL; }

    // The value as the given type; raises EVariantTypeCastError or
    // EVariantOverflowError. Converting to the value's own type copies it.
    Variant ChangeType(VARTYPE type) const;
    // The same without raising; false leaves Result untouched.
    bool TryChangeType(VARTYPE type, Variant& result) const noexcept;

    int64_t AsInt64() const;
    uint64_t AsUInt64() const;
    int32_t AsInteger() const;
    double AsDouble() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;
    std::string AsString() const;

    // The text of a VT_BSTR value without a copy; empty for other types.
    std::string_view StringView() const noexcept;
    // The bytes of a VT_BYTE_ARRAY value without a copy; empty for other types.
    std::string_view Bytes() const noexcept;
    // The elements of an array made by Array (not a byte array); nullptr
    // for other values.
    const std::vector<Variant>* Elements() const noexcept;
    int32_t LowerBound() const noexcept;

    // Same type and same payload (strings by content, reals bit for bit
    // apart from signed zeros); not the variant comparison, see VarSameValue.
    // Integers, what a poll compares most, are compared inline.
    friend bool operator==(const Variant& a, const Variant& b) noexcept
    {
        if (a.FType != b.FType)
            return false;
        if (IsIntegerType(a.FType))
            return a.FData.U == b.FData.U;
        return SamePayload(a, b);
    }
    // The integer types the conversions know (not VT_INT or VT_UINT); their
    // whole payload word is the value.
    static bool IsIntegerType(VARTYPE type) noexcept
    {
        return type == VT_I2 || type == VT_I4 || (type >= VT_I1 && type <= VT_UI8);
    }

private:
    struct StringRep;
    struct ArrayRep;
    [[gnu::always_inline]] void Release() noexcept
    {
        if (HoldsBody())
            DropBodyRef();
        FType = VT_EMPTY;
        FData.I = 0;
    }
    // A text, byte array or array shares a counted body between copies.
    bool HoldsBody() const noexcept { return (FType == VT_BSTR || (FType & VT_ARRAY)) && FData.S; }
    void AddBodyRef() const noexcept;
    void DropBodyRef() noexcept;
    bool IsElementArray() const noexcept { return (FType & VT_ARRAY) && FType != VT_BYTE_ARRAY && FData.A; }
    // Strings and byte arrays share their payload between copies.
    bool Shared() const noexcept { return (FType == VT_BSTR || FType == VT_BYTE_ARRAY) && FData.S; }
    int Convert(VARTYPE type, Variant& result) const noexcept; // 0 done, 1 mismatch, 2 overflow
    // operator== for two values of one type.
    static bool SamePayload(const Variant& a, const Variant& b) noexcept;

    VARTYPE FType = VT_EMPTY;
    union {
        int64_t I;
        uint64_t U;
        double D;
        float F;
        bool B;
        StringRep* S; // nullptr for the empty string
        ArrayRep* A;  // arrays other than bytes
    } FData;
};

// Whether Array takes ElementType.
bool IsArrayElementType(VARTYPE elementType) noexcept;

// The display name of a type code ("Word", "String", ...).
std::string VarTypeAsText(VARTYPE type);
// The text of a value; empty for Null and Empty.
std::string VarToStr(const Variant& value);
// The variant comparison: Empty equals only Empty, Null only Null; numbers
// compare by value across types, a text against a number as a number.
// Raises when a text cannot be read as the other side's type.
bool VarSameValueOfAnyTypes(const Variant& a, const Variant& b);
// The same, inline for two integers of one type: a polled value against
// its old one.
inline bool VarSameValue(const Variant& a, const Variant& b)
{
    if (a.VType() == b.VType() && Variant::IsIntegerType(a.VType()))
        return a == b;
    return VarSameValueOfAnyTypes(a, b);
}

// Y0 + (X - X0) * (Y1 - Y0) / (X1 - X0) in reals; raises EZeroDivide when
// X1 equals X0 and EVariantTypeCastError when an argument is no number.
Variant LinearInterpolation(const Variant& x, const Variant& x0, const Variant& x1, const Variant& y0,
                            const Variant& y1);

// For test output.
void PrintTo(const Variant& value, std::ostream* os);

} // namespace quarn
