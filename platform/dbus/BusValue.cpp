/*
 * Builds the values that travel in bus messages and works out their type signatures. The factory
 * functions set the type code and the one storage member that goes with it, and Signature() later
 * rebuilds the signature from these. ZeroBusValues goes the other way and parses a signature into
 * empty values, which lets a failed call still answer in its described shape.
 */
#include "platform/dbus/BusValue.h"

#include <stdexcept>

namespace quarn {

// Signed types and booleans pass their number in i, unsigned ones in u, and the unused one stays
// 0. A reader must pick Int or UInt by Type.
TBusValue TBusValue::Make(char type, int64_t i, uint64_t u)
{
    TBusValue v;
    v.Type = type;
    v.Int = i;
    v.UInt = u;
    return v;
}

TBusValue TBusValue::Double(double value)
{
    TBusValue v;
    v.Type = 'd';
    v.Real = value;
    return v;
}

TBusValue TBusValue::String(std::string value)
{
    TBusValue v;
    v.Type = 's';
    v.Text = std::move(value);
    return v;
}

TBusValue TBusValue::Path(std::string value)
{
    TBusValue v;
    v.Type = 'o';
    v.Text = std::move(value);
    return v;
}

// The element signature is stored, not derived from the items, so an empty array still knows its
// type. Nothing here compares the items with it.
TBusValue TBusValue::Array(std::string elementSignature, std::vector<TBusValue> items)
{
    TBusValue v;
    v.Type = 'a';
    v.Text = std::move(elementSignature);
    v.Items = std::move(items);
    return v;
}

TBusValue TBusValue::Struct(std::vector<TBusValue> fields)
{
    TBusValue v;
    v.Type = 'r';
    v.Items = std::move(fields);
    return v;
}

TBusValue TBusValue::Boxed(TBusValue value)
{
    TBusValue v;
    v.Type = 'v';
    // The signature has to be taken before the value is moved away on the next line.
    v.Text = value.Signature();
    v.Items.push_back(std::move(value));
    return v;
}

// The element must be a type FixedSize knows: for any other the size is 0 and no bytes are copied.
// Three 'u' elements copy 12 bytes.
TBusValue TBusValue::PackedArray(char element, const void* data, size_t count)
{
    TBusValue v;
    v.Type = 'a';
    v.Text = std::string(1, element);
    v.IsPacked = true;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (count != 0)
        v.Packed.assign(bytes, bytes + count * FixedSize(element));
    return v;
}

size_t TBusValue::FixedSize(char type)
{
    switch (type) {
    case 'y':
        return 1;
    case 'n':
    case 'q':
        return 2;
    case 'i':
    case 'u':
        return 4;
    case 'x':
    case 't':
    case 'd':
        return 8;
    // Booleans, texts and containers end here, so 0 also means that the type cannot be packed.
    default:
        return 0;
    }
}

size_t TBusValue::Length() const
{
    if (!IsPacked)
        return Items.size();
    // The count comes from the bytes: 24 bytes of 'x' are 3 elements. A size of 0 must not reach
    // the division.
    const size_t size = Text.size() == 1 ? FixedSize(Text[0]) : 0;
    return size ? Packed.size() / size : 0;
}

// A variant gives just "v", whatever it holds. The codes 'r' and 'e' never appear in the result:
// they become brackets around the signatures of the fields.
std::string TBusValue::Signature() const
{
    switch (Type) {
    case 'a':
        return "a" + Text;
    case 'r':
    case 'e': {
        std::string s = Type == 'r' ? "(" : "{";
        for (const TBusValue& field : Items)
            s += field.Signature();
        return s + (Type == 'r' ? ")" : "}");
    }
    default:
        return std::string(1, Type);
    }
}

std::string SignatureOf(const TBusValues& values)
{
    std::string s;
    for (const TBusValue& v : values)
        s += v.Signature();
    return s;
}

namespace {

// Takes one complete type off the front of the signature and leaves the remainder to the caller.
// It calls itself for nested types.
TBusValue ZeroBusValue(std::string_view& signature)
{
    if (signature.empty())
        throw std::invalid_argument("an incomplete signature");
    const char type = signature.front();
    signature.remove_prefix(1);
    switch (type) {
    case 'y': return TBusValue::Byte(0);
    case 'b': return TBusValue::Bool(false);
    case 'n': return TBusValue::Int16(0);
    case 'q': return TBusValue::UInt16(0);
    case 'i': return TBusValue::Int32(0);
    case 'u': return TBusValue::UInt32(0);
    case 'x': return TBusValue::Int64(0);
    case 't': return TBusValue::UInt64(0);
    case 'd': return TBusValue::Double(0);
    case 's': return TBusValue::String("");
    case 'o': return TBusValue::Path("/");
    case 'g': {
        TBusValue value;
        value.Type = 'g';
        return value;
    }
    case 'v': return TBusValue::Boxed(TBusValue::Byte(0));
    case 'a': {
        // The element's type is read to learn where it ends; the array stays empty.
        std::string_view rest = signature;
        // A dictionary entry is allowed only as an array's element and holds exactly two types,
        // the key and the value.
        if (!rest.empty() && rest.front() == '{') {
            rest.remove_prefix(1);
            ZeroBusValue(rest);
            ZeroBusValue(rest);
            if (rest.empty() || rest.front() != '}')
                throw std::invalid_argument("an unclosed dictionary entry");
            rest.remove_prefix(1);
        } else {
            ZeroBusValue(rest);
        }
        // For "a{sv}i" the signature is now "{sv}i" and rest is "i", so the element is the first 5
        // - 1 = 4 characters, "{sv}".
        const std::string element(signature.substr(0, signature.size() - rest.size()));
        signature = rest;
        return TBusValue::Array(element);
    }
    case '(': {
        std::vector<TBusValue> fields;
        while (!signature.empty() && signature.front() != ')')
            fields.push_back(ZeroBusValue(signature));
        if (signature.empty() || fields.empty())
            throw std::invalid_argument("an unclosed or empty structure");
        signature.remove_prefix(1);
        return TBusValue::Struct(std::move(fields));
    }
    // A stray ')' or '{' also ends here, as neither can start a type.
    default:
        throw std::invalid_argument(std::string("no zero value of type ") + type);
    }
}

} // namespace

TBusValues ZeroBusValues(std::string_view signature)
{
    TBusValues values;
    while (!signature.empty())
        values.push_back(ZeroBusValue(signature));
    return values;
}

uint64_t BusValueCost(const TBusValue& value)
{
    // A packed array of 1000 't' has 8000 bytes and a one-letter Text, so it costs
    // sizeof(TBusValue) + 16002.
    return sizeof(TBusValue) + 2 * (value.Text.size() + value.Packed.size());
}

} // namespace quarn
