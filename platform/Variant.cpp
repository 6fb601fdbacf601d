/*
 * Builds, shares, compares and converts tagged values. Texts, byte arrays and element arrays live
 * in heap bodies with an atomic count, which copying raises and releasing lowers; the last holder
 * frees the body. A conversion first reads the source into a Payload, then a routine for the
 * target's family (integer, real, Boolean, text) makes the result or reports a mismatch or
 * overflow. ChangeType turns that report into an exception, and the As... readers skip the whole
 * path when the payload already fits. Variant comparison and interpolation are built on those
 * readers.
 */
#include "platform/Variant.h"

#include "platform/Formats.h"

#include <atomic>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <ostream>

namespace quarn {

// Header of a single heap block: the characters follow directly after it, so one allocation serves
// both. There is no terminating zero; Size is the only mark of the end.
struct Variant::StringRep {
    std::atomic<uint32_t> Refs;
    uint32_t Size;
    char* Text() { return reinterpret_cast<char*>(this + 1); }
};

// Immutable once made, so copies share it as they share strings.
struct Variant::ArrayRep {
    // Starts at 1 for the Variant that Array is about to return.
    std::atomic<uint32_t> Refs{1};
    int32_t LowerBound = 0;
    std::vector<Variant> Elements;
};

namespace {

using Int128 = __int128;

// The smallest and largest TDateTime a date can hold (years 100 to 9999).
constexpr double kMinDate = -657434.0;
// Exclusive, unlike kMinDate: ToReal accepts 2958465.99 but reports 2958466 as an overflow.
constexpr double kMaxDate = 2958466.0;

// The order matters: Variant::Convert returns these as the plain numbers 0, 1 and 2, and its
// callers test for 0.
enum class ConvertResult { Ok, Mismatch, Overflow };

bool IsIntegerType(VARTYPE type) { return Variant::IsIntegerType(type); }

// A date counts as real because its payload is a double, the day number with the time as fraction.
bool IsRealType(VARTYPE type) { return type == VT_R4 || type == VT_R8 || type == VT_DATE; }

// Int128 holds the limits of both signed and unsigned 64-bit types, so one comparison serves every
// target. Types without a case of their own get the VT_UI8 range, so callers must pass an integer
// type.
void IntegerRange(VARTYPE type, Int128& low, Int128& high)
{
    switch (type) {
    case VT_I1: low = INT8_MIN, high = INT8_MAX; break;
    case VT_I2: low = INT16_MIN, high = INT16_MAX; break;
    case VT_I4: low = INT32_MIN, high = INT32_MAX; break;
    case VT_I8: low = INT64_MIN, high = INT64_MAX; break;
    case VT_UI1: low = 0, high = UINT8_MAX; break;
    case VT_UI2: low = 0, high = UINT16_MAX; break;
    case VT_UI4: low = 0, high = UINT32_MAX; break;
    default: low = 0, high = UINT64_MAX; break;
    }
}

bool IsUnsignedType(VARTYPE type) { return type == VT_UI1 || type == VT_UI2 || type == VT_UI4 || type == VT_UI8; }

std::string_view TrimBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Folds only the ASCII letters, independent of the locale; other bytes must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// A whole number in a text: decimal (also beyond the signed 64-bit range) or hexadecimal.
bool TextToInteger(std::string_view text, Int128& value)
{
    text = TrimBlanks(text);
    int64_t signedValue = 0;
    // This covers what fits in a signed 64-bit number; the rest of the routine is for larger
    // values such as 18446744073709551615.
    if (TryStrToInt64(text, signedValue)) {
        value = signedValue;
        return true;
    }
    // from_chars accepts no leading plus sign, so it is taken off first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    uint64_t unsignedValue = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), unsignedValue);
    // The whole text must be consumed: "12abc" stops at the "a" and is refused, as is a lone "+".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return false;
    value = unsignedValue;
    return true;
}

// Rounds half to even, as variant conversions to integers do.
ConvertResult RealToInteger(double real, Int128& value)
{
    if (!std::isfinite(real))
        return ConvertResult::Overflow;
    // nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5
    // gives 4.
    const double rounded = std::nearbyint(real);
    // An Int128 reaches about 1.7e38, so this limit keeps the cast below defined. The narrower
    // range of the real target is checked later by ToInteger.
    if (std::fabs(rounded) > 1e38)
        return ConvertResult::Overflow;
    value = static_cast<Int128>(rounded);
    return ConvertResult::Ok;
}

// Tries the words first, then a whole number, then a real, so "TRUE", "-1" and "0.5" are all true
// and "0.0" is false. Value is left alone when nothing matches.
bool TextToBoolean(std::string_view text, bool& value)
{
    text = TrimBlanks(text);
    if (EqualsIgnoringCase(text, "true")) {
        value = true;
        return true;
    }
    if (EqualsIgnoringCase(text, "false")) {
        value = false;
        return true;
    }
    Int128 integer = 0;
    if (TextToInteger(text, integer)) {
        value = integer != 0;
        return true;
    }
    double real = 0;
    if (TryStrToFloat(text, real)) {
        value = real != 0;
        return true;
    }
    return false;
}

// std::to_string has no Int128 overload, so the sign is written apart and the magnitude goes
// through uint64_t. Negating in 128 bits also works for the smallest int64_t, whose magnitude fits
// no int64_t. The value must come from a 64-bit or narrower integer.
std::string IntegerToText(Int128 value)
{
    if (value < 0)
        return "-" + std::to_string(static_cast<uint64_t>(-value));
    return std::to_string(static_cast<uint64_t>(value));
}

} // namespace

// ---- construction and copying ----

Variant::Variant(std::string_view text) : FType(VT_BSTR)
{
    // The empty text has no body at all; readers and the counting code take nullptr to mean that.
    FData.S = nullptr;
    if (text.empty())
        return;
    // Size has 32 bits, so a longer text would be stored with a cut length.
    if (text.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("Variant text too long");
    void* memory = ::operator new(sizeof(StringRep) + text.size());
    StringRep* rep = new (memory) StringRep;
    // Relaxed is enough, as no other thread can know the new body yet.
    rep->Refs.store(1, std::memory_order_relaxed);
    rep->Size = static_cast<uint32_t>(text.size());
    std::memcpy(rep->Text(), text.data(), text.size());
    FData.S = rep;
}

Variant Variant::ByteArray(std::string_view bytes)
{
    // Text and bytes use the same body layout, so only the type code has to change. Empty input
    // gives a byte array with a null body.
    Variant v(bytes);
    v.FType = VT_BYTE_ARRAY;
    return v;
}

// Codes that already carry the VT_ARRAY bit fall to the default, so there are no arrays of arrays.
bool IsArrayElementType(VARTYPE elementType) noexcept
{
    switch (elementType) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_BOOL:
    case VT_VARIANT:
        return true;
    default:
        return false;
    }
}

Variant Variant::Array(VARTYPE elementType, const std::vector<Variant>& elements, int32_t lowerBound)
{
    if (!IsArrayElementType(elementType))
        throw EVariantError("No array holds elements of type (" + VarTypeAsText(elementType) + ")");
    // Bytes are packed into one block instead of a Variant each. The given lower bound is not
    // kept, and LowerBound answers 0 for the result.
    if (elementType == VT_UI1) {
        std::string bytes;
        bytes.reserve(elements.size());
        for (const Variant& element : elements)
            bytes.push_back(static_cast<char>(element.ChangeType(VT_UI1).FData.U));
        return ByteArray(bytes);
    }
    // The unique_ptr frees the half-filled body if an element fails to convert.
    auto rep = std::make_unique<ArrayRep>();
    rep->LowerBound = lowerBound;
    rep->Elements.reserve(elements.size());
    for (const Variant& element : elements) {
        // An Empty element becomes the zero or empty text of the element type, except for a date,
        // where it is day 0. Null raises here but is kept as it is in a VT_VARIANT array.
        if (elementType != VT_VARIANT)
            rep->Elements.push_back(element.ChangeType(elementType));
        else if (element.VType() & VT_ARRAY)
            throw EVariantError("An array element cannot be an array");
        else
            rep->Elements.push_back(element);
    }
    Variant v;
    v.FType = VT_ARRAY | elementType;
    // From here the Variant owns the body's single count.
    v.FData.A = rep.release();
    return v;
}

const std::vector<Variant>* Variant::Elements() const noexcept { return IsElementArray() ? &FData.A->Elements : nullptr; }

int32_t Variant::LowerBound() const noexcept { return IsElementArray() ? FData.A->LowerBound : 0; }

void Variant::AddBodyRef() const noexcept
{
    // Relaxed suffices because the Variant being copied holds a count itself, so the body cannot
    // vanish meanwhile.
    if (Shared())
        FData.S->Refs.fetch_add(1, std::memory_order_relaxed);
    else if (IsElementArray())
        FData.A->Refs.fetch_add(1, std::memory_order_relaxed);
}

void Variant::DropBodyRef() noexcept
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
    // acquire-release order makes every other holder's use of the body finish before it is freed.
    if (Shared() && FData.S->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The body came from plain operator new with extra room for the text, so it is destroyed
        // and freed in two steps rather than by delete.
        FData.S->~StringRep();
        ::operator delete(FData.S);
    } else if (IsElementArray() && FData.A->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Destroys the elements too, each of which drops its own count on a text it holds.
        delete FData.A;
    }
}

// The view points into the shared body, so it is valid only while some Variant still holds that
// body.
std::string_view Variant::StringView() const noexcept
{
    if (FType != VT_BSTR || !FData.S)
        return {};
    return {FData.S->Text(), FData.S->Size};
}

std::string_view Variant::Bytes() const noexcept
{
    if (FType != VT_BYTE_ARRAY || !FData.S)
        return {};
    return {FData.S->Text(), FData.S->Size};
}

// Requires both values to have the same type, since only the type of a picks the union member to
// read.
bool Variant::SamePayload(const Variant& a, const Variant& b) noexcept
{
    switch (a.FType) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_BOOL:
        return a.FData.B == b.FData.B;
    case VT_R4:
        // Two NaNs count as the same payload here, although == on the floats says otherwise; a
        // value that stays NaN therefore compares as unchanged.
        return a.FData.F == b.FData.F || (std::isnan(a.FData.F) && std::isnan(b.FData.F));
    case VT_R8:
    case VT_DATE:
        return a.FData.D == b.FData.D || (std::isnan(a.FData.D) && std::isnan(b.FData.D));
    case VT_BSTR:
        return a.StringView() == b.StringView();
    case VT_BYTE_ARRAY:
        return a.Bytes() == b.Bytes();
    default:
        if (a.FType & VT_ARRAY) {
            const std::vector<Variant>* x = a.Elements();
            const std::vector<Variant>* y = b.Elements();
            // The vectors compare element by element through operator==, so the elements' types
            // must agree as well. Two arrays of different lower bound differ even with equal
            // elements.
            return x && y ? a.LowerBound() == b.LowerBound() && *x == *y : x == y;
        }
        return a.FData.U == b.FData.U;
    }
}

// ---- conversions ----

namespace {

// The source read in one of its three forms.
struct Payload {
    // Only the member that fits Type is filled. Text is a view into the source Variant, which must
    // outlive the Payload.
    VARTYPE Type;
    Int128 Integer = 0; // integer types, and Boolean as -1 / 0
    double Real = 0;    // real types
    std::string_view Text;
};

// Brings every source to an Int128 first and checks the target's range once, so 300 to VT_UI1 is
// an overflow and not 44. Empty reads as 0; Null, arrays and unknown types are mismatches.
ConvertResult ToInteger(const Payload& p, VARTYPE target, Variant& result)
{
    Int128 value = 0;
    if (p.Type == VT_EMPTY) {
        value = 0;
    } else if (IsIntegerType(p.Type)) {
        value = p.Integer;
    } else if (p.Type == VT_BOOL) {
        // True has every bit set in every width, as the OLE Boolean has.
        value = p.Integer;
        // For an unsigned target the upper limit is written straight into value: True becomes 255
        // as VT_UI1 and 65535 as VT_UI2. A signed target keeps -1.
        if (IsUnsignedType(target) && value != 0) {
            Int128 low = 0;
            IntegerRange(target, low, value);
        }
    } else if (IsRealType(p.Type)) {
        const ConvertResult r = RealToInteger(p.Real, value);
        if (r != ConvertResult::Ok)
            return r;
    } else if (p.Type == VT_BSTR) {
        // Whole numbers are tried first because a double cannot hold every 64-bit integer exactly.
        // The real form is the fallback, so "12.5" gives 12 by half-to-even rounding.
        if (!TextToInteger(p.Text, value)) {
            double real = 0;
            if (!TryStrToFloat(p.Text, real))
                return ConvertResult::Mismatch;
            const ConvertResult r = RealToInteger(real, value);
            if (r != ConvertResult::Ok)
                return r;
        }
    } else {
        return ConvertResult::Mismatch;
    }
    Int128 low = 0, high = 0;
    IntegerRange(target, low, high);
    if (value < low || value > high)
        return ConvertResult::Overflow;
    // The cast picks the Variant constructor and with it the type code of the result, so each case
    // must name the C++ type that belongs to its VARTYPE.
    switch (target) {
    case VT_I1: result = Variant(static_cast<signed char>(value)); break;
    case VT_I2: result = Variant(static_cast<short>(value)); break;
    case VT_I4: result = Variant(static_cast<int>(value)); break;
    case VT_I8: result = Variant(static_cast<long long>(value)); break;
    case VT_UI1: result = Variant(static_cast<unsigned char>(value)); break;
    case VT_UI2: result = Variant(static_cast<unsigned short>(value)); break;
    case VT_UI4: result = Variant(static_cast<unsigned int>(value)); break;
    default: result = Variant(static_cast<unsigned long long>(value)); break;
    }
    return ConvertResult::Ok;
}

ConvertResult ToReal(const Payload& p, VARTYPE target, Variant& result)
{
    double value = 0;
    if (p.Type == VT_EMPTY) {
        value = 0;
    } else if (IsIntegerType(p.Type) || p.Type == VT_BOOL) {
        // True arrives as -1 and so becomes -1.0.
        value = static_cast<double>(p.Integer);
    } else if (IsRealType(p.Type)) {
        value = p.Real;
    } else if (p.Type == VT_BSTR) {
        // The target decides how a text is read: as a date for VT_DATE, otherwise as a number.
        const bool ok = target == VT_DATE ? TryStrToDateTime(p.Text, value) : TryStrToFloat(p.Text, value);
        if (!ok)
            return ConvertResult::Mismatch;
    } else {
        return ConvertResult::Mismatch;
    }
    if (target == VT_R4) {
        // Infinities and NaN pass on to the float; only a finite value beyond its range, such as
        // 1e39, is an overflow.
        if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
            return ConvertResult::Overflow;
        result = Variant(static_cast<float>(value));
    } else if (target == VT_DATE) {
        // Written as a negated test so that NaN, which fails every comparison, is refused too.
        // FromDateTime makes no check of its own.
        if (!(value >= kMinDate && value < kMaxDate))
            return ConvertResult::Overflow;
        result = Variant::FromDateTime(value);
    } else {
        result = Variant(value);
    }
    return ConvertResult::Ok;
}

ConvertResult ToBoolean(const Payload& p, Variant& result)
{
    bool value = false;
    if (p.Type == VT_EMPTY)
        value = false;
    else if (IsIntegerType(p.Type) || p.Type == VT_BOOL)
        value = p.Integer != 0;
    else if (IsRealType(p.Type))
        value = p.Real != 0;
    else if (p.Type != VT_BSTR || !TextToBoolean(p.Text, value))
        return ConvertResult::Mismatch;
    result = Variant(value);
    return ConvertResult::Ok;
}

ConvertResult ToText(const Payload& p, Variant& result)
{
    switch (p.Type) {
    case VT_EMPTY: result = Variant(std::string_view()); break;
    case VT_BOOL: result = Variant(p.Integer != 0 ? "True" : "False"); break;
    // Fewer digits than for VT_R8, since a float widened to double would show digits it never had:
    // 0.1f is 0.100000001490116 at 15 digits.
    case VT_R4: result = Variant(FloatToStr(p.Real, 7)); break;
    case VT_R8: result = Variant(FloatToStr(p.Real, 15)); break;
    case VT_DATE: result = Variant(DateTimeToStr(p.Real)); break;
    default:
        if (!IsIntegerType(p.Type))
            return ConvertResult::Mismatch;
        result = Variant(IntegerToText(p.Integer));
        break;
    }
    return ConvertResult::Ok;
}

ConvertResult Convert(const Payload& p, VARTYPE target, Variant& result)
{
    // Empty and Null as targets accept any source, even an array or Null, so they must be tested
    // before the Null source is refused.
    if (target == VT_EMPTY) {
        result = Variant();
        return ConvertResult::Ok;
    }
    if (target == VT_NULL) {
        result = Variant::Null();
        return ConvertResult::Ok;
    }
    if (p.Type == VT_NULL)
        return ConvertResult::Mismatch;
    if (IsIntegerType(target))
        return ToInteger(p, target, result);
    if (IsRealType(target))
        return ToReal(p, target, result);
    if (target == VT_BOOL)
        return ToBoolean(p, result);
    if (target == VT_BSTR)
        return ToText(p, result);
    // Reached for array targets and for codes such as VT_CY that have no conversion.
    return ConvertResult::Mismatch;
}

} // namespace

int Variant::Convert(VARTYPE type, Variant& result) const noexcept
{
    // Done before the comparison with FType, so asking a text for varString is a plain copy and
    // the result carries VT_BSTR.
    if (type == varString)
        type = VT_BSTR;
    // The only way an array passes through a conversion other than to Empty or Null.
    if (type == FType) {
        result = *this;
        return 0;
    }
    Payload p{FType, 0, 0, {}};
    switch (FType) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8: p.Integer = FData.I; break;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8: p.Integer = FData.U; break;
    // Minus one is the OLE form of True; ToInteger and the numeric comparison rely on it.
    case VT_BOOL: p.Integer = FData.B ? -1 : 0; break;
    case VT_R4: p.Real = FData.F; break;
    case VT_R8:
    case VT_DATE: p.Real = FData.D; break;
    case VT_BSTR: p.Text = StringView(); break;
    default: break;
    }
    try {
        // Work goes into a temporary, so a failed conversion leaves result untouched, and result
        // may even be this same Variant: p.Text stays valid until the final move.
        Variant converted;
        const ConvertResult r = quarn::Convert(p, type, converted);
        if (r == ConvertResult::Ok)
            result = std::move(converted);
        return static_cast<int>(r);
    } catch (const std::bad_alloc&) {
        // Running out of memory while making a text is reported as a mismatch.
        return static_cast<int>(ConvertResult::Mismatch);
    }
}

bool Variant::TryChangeType(VARTYPE type, Variant& result) const noexcept { return Convert(type, result) == 0; }

Variant Variant::ChangeType(VARTYPE type) const
{
    Variant result;
    const int r = Convert(type, result);
    if (r == 0)
        return result;
    // Built only on failure, so a conversion that succeeds pays nothing for the message.
    const std::string names = "(" + VarTypeAsText(FType) + ") into type (" + VarTypeAsText(type) + ")";
    if (r == static_cast<int>(ConvertResult::Overflow))
        throw EVariantOverflowError("Overflow while converting variant of type " + names);
    throw EVariantTypeCastError("Could not convert variant of type " + names);
}

int64_t Variant::AsInt64() const
{
    switch (FType) {
    // Every integer narrower than 64 bits fits as it is, signed or not.
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8: return FData.I;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4: return static_cast<int64_t>(FData.U);
    // VT_UI8 comes here as well, because above 9223372036854775807 it must raise an overflow
    // rather than turn negative.
    default: return ChangeType(VT_I8).FData.I;
    }
}

uint64_t Variant::AsUInt64() const
{
    if (FType == VT_UI8)
        return FData.U;
    return ChangeType(VT_UI8).FData.U;
}

int32_t Variant::AsInteger() const
{
    switch (FType) {
    // The integers that always fit, without a conversion.
    case VT_I1:
    case VT_I2:
    case VT_I4: return static_cast<int32_t>(FData.I);
    case VT_UI1:
    case VT_UI2: return static_cast<int32_t>(FData.U);
    // VT_UI4 needs the range check: 3000000000 raises an overflow instead of wrapping.
    default: return static_cast<int32_t>(ChangeType(VT_I4).FData.I);
    }
}

double Variant::AsDouble() const
{
    switch (FType) {
    case VT_R8:
    case VT_DATE: return FData.D;
    case VT_R4: return FData.F;
    default: return ChangeType(VT_R8).FData.D;
    }
}

bool Variant::AsBoolean() const
{
    if (FType == VT_BOOL)
        return FData.B;
    if (IsIntegerType(FType))
        return FData.U != 0;
    return ChangeType(VT_BOOL).FData.B;
}

TDateTime Variant::AsDateTime() const
{
    if (FType == VT_DATE)
        return FData.D;
    return ChangeType(VT_DATE).FData.D;
}

std::string Variant::AsString() const
{
    if (FType == VT_BSTR)
        return std::string(StringView());
    return std::string(ChangeType(VT_BSTR).StringView());
}

// ---- free routines ----

std::string VarTypeAsText(VARTYPE type)
{
    switch (type) {
    case VT_EMPTY: return "Empty";
    case VT_NULL: return "Null";
    case VT_I2: return "Smallint";
    case VT_I4: return "Integer";
    case VT_R4: return "Single";
    case VT_R8: return "Double";
    case VT_DATE: return "Date";
    case VT_BSTR: return "OleStr";
    case VT_BOOL: return "Boolean";
    case VT_I1: return "ShortInt";
    case VT_UI1: return "Byte";
    case VT_UI2: return "Word";
    case VT_UI4: return "LongWord";
    case VT_I8: return "Int64";
    case VT_UI8: return "UInt64";
    case varString: return "String";
    case VT_BYTE_ARRAY: return "Array of Byte";
    case VT_VARIANT: return "Variant";
    default:
        // Takes off the array bit and names the element type by one further call, so VT_ARRAY |
        // VT_I4 gives "Array of Integer". An unnamed code shows its number: VT_CY is "Unknown 6".
        if ((type & VT_ARRAY) && IsArrayElementType(type & ~VT_ARRAY))
            return "Array of " + VarTypeAsText(type & ~VT_ARRAY);
        return "Unknown " + std::to_string(type);
    }
}

std::string VarToStr(const Variant& value)
{
    // AsString would raise a cast error for Null, so it is answered here. Arrays still raise.
    if (value.IsNull() || value.IsEmpty())
        return {};
    return value.AsString();
}

namespace {

bool IsIntegral(VARTYPE type) { return IsIntegerType(type) || type == VT_BOOL; }

// Widening to 128 bits keeps signed and unsigned apart: -1 as VT_I8 is not equal to
// 18446744073709551615 as VT_UI8, though their 64 bits are the same. VT_UI8 has its own reader
// because AsInt64 raises for large values.
Int128 IntegralOf(const Variant& v)
{
    if (v.VType() == VT_BOOL)
        return v.AsBoolean() ? -1 : 0;
    if (v.VType() == VT_UI8)
        return v.AsUInt64();
    return v.AsInt64();
}

} // namespace

bool VarSameValueOfAnyTypes(const Variant& a, const Variant& b)
{
    if (a.IsEmpty())
        return b.IsEmpty();
    if (a.IsNull())
        return b.IsNull();
    if (b.IsEmpty() || b.IsNull())
        return false;
    const VARTYPE ta = a.VType(), tb = b.VType();
    // Arrays of one type are compared here too. Reals are left to the last line, where NaN differs
    // from NaN, unlike under operator==.
    if (ta == tb && !IsRealType(ta)) // integers, Booleans and texts of one type
        return a == b;
    // Both being texts was settled above, so exactly one side is a text here.
    if (ta == VT_BSTR || tb == VT_BSTR) {
        const Variant& text = ta == VT_BSTR ? a : b;
        const Variant& other = ta == VT_BSTR ? b : a;
        // Both sides are reduced to true or false, so the text "2" equals True.
        if (other.VType() == VT_BOOL)
            return text.AsBoolean() == other.AsBoolean();
        if (other.VType() == VT_DATE)
            return text.AsDateTime() == other.AsDateTime();
        return text.AsDouble() == other.AsDouble();
    }
    // Booleans count as -1 and 0, so True equals the integer -1 but not 1.
    if (IsIntegral(ta) && IsIntegral(tb))
        return IntegralOf(a) == IntegralOf(b);
    // At least one side is a real here, or an array, for which AsDouble raises.
    return a.AsDouble() == b.AsDouble();
}

Variant LinearInterpolation(const Variant& x, const Variant& x0, const Variant& x1, const Variant& y0,
                            const Variant& y1)
{
    const double dx = x1.AsDouble() - x0.AsDouble();
    // Computed before the zero test, so all five arguments have been read and one that is no
    // number raises its cast error first.
    const double numerator = (x.AsDouble() - x0.AsDouble()) * (y1.AsDouble() - y0.AsDouble());
    if (dx == 0)
        throw EZeroDivide("Floating point division by zero");
    // With x = 5, x0 = 0, x1 = 10, y0 = 20 and y1 = 40 this is 20 + 100 / 10 = 30. Nothing limits
    // x to the interval, so values outside it extrapolate along the same line.
    return Variant(y0.AsDouble() + numerator / dx);
}

void PrintTo(const Variant& value, std::ostream* os)
{
    *os << VarTypeAsText(value.VType());
    if (value.VType() == VT_BYTE_ARRAY) {
        *os << "(";
        // Bytes are printed as numbers, since a char would go out as a raw character: "Array of
        // Byte( 1 255 )".
        for (unsigned char byte : value.Bytes())
            *os << ' ' << static_cast<int>(byte);
        *os << " )";
    } else if (const std::vector<Variant>* elements = value.Elements()) {
        *os << "[" << value.LowerBound() << "](";
        for (const Variant& element : *elements) {
            *os << ' ';
            // Goes one level deep at most, because Array refuses arrays as elements. Two integers
            // print as "Array of Integer[0]( Integer(1) Integer(2) )".
            PrintTo(element, os);
        }
        *os << " )";
    } else if (!value.IsEmpty() && !value.IsNull())
        *os << "(" << VarToStr(value) << ")";
}

} // namespace quarn
