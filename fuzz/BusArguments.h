#pragma once
// Bus call arguments made from fuzzer bytes: values that follow a method's
// signature (and so reach its reading code), or any values at all.
#include "platform/dbus/BusValue.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quarn::fuzzing {

class TBytes {
public:
    TBytes(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    uint64_t Number()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = v << 8 | Byte();
        return v;
    }
    std::string Text()
    {
        const size_t length = std::min<size_t>(Byte(), FSize - std::min(FPos, FSize));
        std::string text(reinterpret_cast<const char*>(FData + FPos), length);
        FPos += length;
        return text;
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

inline TBusValue Basic(char type, TBytes& in)
{
    switch (type) {
    case 'y':
        return TBusValue::Byte(in.Byte());
    case 'b':
        return TBusValue::Bool(in.Byte() & 1);
    case 'n':
        return TBusValue::Int16(static_cast<int16_t>(in.Number()));
    case 'q':
        return TBusValue::UInt16(static_cast<uint16_t>(in.Number()));
    case 'i':
        return TBusValue::Int32(static_cast<int32_t>(in.Number()));
    case 'u':
        return TBusValue::UInt32(static_cast<uint32_t>(in.Number()));
    case 'x':
        return TBusValue::Int64(static_cast<int64_t>(in.Number()));
    case 't':
        return TBusValue::UInt64(in.Number());
    case 'd': {
        const uint64_t bits = in.Number();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return TBusValue::Double(d);
    }
    case 'o':
        return TBusValue::Path(in.Text());
    default:
        return TBusValue::String(in.Text());
    }
}

inline TBusValue AnyValue(TBytes& in, int depth);

// One complete type of Signature, advanced past it.
inline TBusValue ValueFor(const char*& signature, TBytes& in, int depth)
{
    const char type = *signature ? *signature++ : 'y';
    switch (type) {
    case 'a': {
        const char* element = signature;
        const int count = depth > 4 ? 0 : in.Byte() % 20;
        std::vector<TBusValue> items;
        const char* after = element;
        ValueFor(after, in, depth + 1); // the element type's end
        for (int i = 0; i < count; ++i) {
            const char* s = element;
            items.push_back(ValueFor(s, in, depth + 1));
        }
        signature = after;
        return TBusValue::Array(std::string(element, after), std::move(items));
    }
    case '(': {
        std::vector<TBusValue> fields;
        while (*signature && *signature != ')')
            fields.push_back(ValueFor(signature, in, depth + 1));
        if (*signature == ')')
            ++signature;
        return TBusValue::Struct(std::move(fields));
    }
    case 'v':
        return TBusValue::Boxed(AnyValue(in, depth + 1));
    default:
        return Basic(type, in);
    }
}

inline TBusValue AnyValue(TBytes& in, int depth)
{
    static const char types[] = "ybnqiuxtdsoaarv";
    const char type = depth > 6 ? 'u' : types[in.Byte() % (sizeof types - 1)];
    if (type == 'a') {
        std::vector<TBusValue> items;
        const int count = in.Byte() % 20;
        for (int i = 0; i < count; ++i)
            items.push_back(AnyValue(in, depth + 1));
        const std::string element = items.empty() ? "y" : items.front().Signature();
        return TBusValue::Array(element, std::move(items));
    }
    if (type == 'r') {
        std::vector<TBusValue> fields;
        const int count = 1 + in.Byte() % 4;
        for (int i = 0; i < count; ++i)
            fields.push_back(AnyValue(in, depth + 1));
        return TBusValue::Struct(std::move(fields));
    }
    if (type == 'v')
        return TBusValue::Boxed(AnyValue(in, depth + 1));
    return Basic(type, in);
}

} // namespace quarn::fuzzing
