/*
 * Builds nested bus values out of a run of bytes. The builders draw from one TBytes cursor passed
 * by reference, so a value depends on the draws made before it. ValueFor follows a signature and
 * gives leaf types to Basic, variants to AnyValue and some (qv) structures to ShapedValue; the
 * last two pick their types from the bytes. Depth is handed down one higher at each nesting, and
 * past a limit arrays lose their items or a plain value ends the branch.
 */
#pragma once
// Bus call arguments made from fuzzer bytes: values that follow a method's
// signature (and so reach its reading code), or any values at all.
#include "platform/dbus/BusValue.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace quarn::fuzzing {

// Borrows the bytes, which must outlive it. Byte gives 0 once they run out, so a builder can go on
// drawing counts and numbers.
class TBytes {
public:
    TBytes(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    uint64_t Number()
    {
        // The first byte ends up highest, so casts to narrower types keep the last ones: eight
        // bytes ending in 01 02 give 0x0102 as a UInt16.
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
        // Any bit pattern goes through, so NaN and the infinities can turn up.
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

// A (qv) value: a type code (VT_ARRAY set or not, sometimes any number)
// with a payload of the kind that type travels as, or of any kind.
inline TBusValue ShapedValue(TBytes& in, int depth)
{
    static const uint16_t types[] = {0, 1, 2, 3, 4, 5, 7, 8, 11, 12, 16, 17, 18, 19, 20, 21, 22, 23};
    static const char payloads[] = "ybxtdsx";
    uint16_t vt = types[in.Byte() % std::size(types)];
    const uint8_t shape = in.Byte();
    if (shape & 1)
        vt |= 0x2000;
    // With all three bits set, one shape in eight, any number replaces the type together with its
    // array flag, so the test below looks at vt and not at shape.
    if ((shape & 0x0E) == 0x0E)
        vt = static_cast<uint16_t>(in.Number());
    TBusValue payload;
    if (!(vt & 0x2000) || depth > 4) {
        payload = shape & 0x10 ? AnyValue(in, depth + 1) : Basic(payloads[in.Byte() % (sizeof payloads - 1)], in);
    } else {
        std::vector<TBusValue> items;
        const int count = in.Byte() % 20;
        for (int i = 0; i < count; ++i) {
            const uint8_t kind = in.Byte();
            items.push_back(TBusValue::Boxed(kind & 1   ? ShapedValue(in, depth + 1)
                                             : kind & 2 ? AnyValue(in, depth + 1)
                                                        : Basic(payloads[in.Byte() % (sizeof payloads - 1)], in)));
        }
        // The leading number is drawn on its own, not taken from items.size(), so it can disagree
        // with the array's length.
        payload = TBusValue::Struct({shape & 0x20 ? Basic('u', in) : TBusValue::Int32(static_cast<int32_t>(in.Number())),
                                     TBusValue::Array("v", std::move(items))});
    }
    return TBusValue::Struct({TBusValue::UInt16(vt), TBusValue::Boxed(std::move(payload))});
}

// One complete type of Signature, advanced past it.
inline TBusValue ValueFor(const char*& signature, TBytes& in, int depth)
{
    // A signature that has ended reads as 'y' without moving the pointer off its terminator.
    const char type = *signature ? *signature++ : 'y';
    switch (type) {
    case 'a': {
        const char* element = signature;
        const int count = depth > 4 ? 0 : in.Byte() % 20;
        std::vector<TBusValue> items;
        const char* after = element;
        // The value is dropped; the call moves after past the element type even when count is 0.
        // For a(iu)s it stops at the s. It draws input bytes as well.
        ValueFor(after, in, depth + 1); // the element type's end
        for (int i = 0; i < count; ++i) {
            const char* s = element;
            items.push_back(ValueFor(s, in, depth + 1));
        }
        signature = after;
        // Numbers arrive from the bus packed: as often that form.
        if (after - element == 1 && TBusValue::FixedSize(*element) && (in.Byte() & 1)) {
            // The items built above are dropped, and the same count is filled from fresh bytes.
            std::vector<uint8_t> bytes(static_cast<size_t>(count) * TBusValue::FixedSize(*element));
            for (uint8_t& b : bytes)
                b = in.Byte();
            return TBusValue::PackedArray(*element, bytes.data(), static_cast<size_t>(count));
        }
        return TBusValue::Array(std::string(element, after), std::move(items));
    }
    case '(': {
        // A value (type code, boxed payload): often one shaped like a value,
        // arrays among them, so the value decoding is reached past its checks.
        if (std::strncmp(signature, "qv)", 3) == 0 && (in.Byte() & 1)) {
            signature += 3;
            return ShapedValue(in, depth + 1);
        }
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
    // Past depth 6 a plain number ends the recursion. The letter a stands twice, so arrays come up
    // about twice as often as any other kind.
    const char type = depth > 6 ? 'u' : types[in.Byte() % (sizeof types - 1)];
    if (type == 'a') {
        std::vector<TBusValue> items;
        const int count = in.Byte() % 20;
        for (int i = 0; i < count; ++i)
            items.push_back(AnyValue(in, depth + 1));
        // Copied before the items are moved away. Only the first item is asked; the others draw
        // their own types and may differ from it.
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
