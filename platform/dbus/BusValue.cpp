#include "platform/dbus/BusValue.h"

namespace quarn {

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
    v.Text = value.Signature();
    v.Items.push_back(std::move(value));
    return v;
}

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
    default:
        return 0;
    }
}

size_t TBusValue::Length() const
{
    if (!IsPacked)
        return Items.size();
    const size_t size = Text.size() == 1 ? FixedSize(Text[0]) : 0;
    return size ? Packed.size() / size : 0;
}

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

} // namespace quarn
