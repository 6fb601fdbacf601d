#pragma once
// One value of a bus message, kept apart from the bus library so that the
// main thread can read a call's arguments while the bus thread owns the
// connection. Types are the bus's own codes: y b n q i u x t d s o, arrays
// ('a'), structures ('r') and variants ('v').
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct TBusValue {
    char Type = 0;
    int64_t Int = 0;     // y n i x (and b as 0/1)
    uint64_t UInt = 0;   // q u t
    double Real = 0;     // d
    std::string Text;    // s o; for an array the element signature, for a variant the contained one
    std::vector<TBusValue> Items; // array elements, structure fields, the variant's one value
    // An array of fixed-size numbers (y n q i u x t d) may instead hold its
    // elements side by side here, in this machine's byte order, with Items
    // empty: a data change carries thousands of handles, qualities and
    // times, and one buffer costs far less than a value each.
    std::vector<uint8_t> Packed;
    bool IsPacked = false;

    static TBusValue Byte(uint8_t v) { return Make('y', v, 0); }
    static TBusValue Bool(bool v) { return Make('b', v ? 1 : 0, 0); }
    static TBusValue Int16(int16_t v) { return Make('n', v, 0); }
    static TBusValue UInt16(uint16_t v) { return Make('q', 0, v); }
    static TBusValue Int32(int32_t v) { return Make('i', v, 0); }
    static TBusValue UInt32(uint32_t v) { return Make('u', 0, v); }
    static TBusValue Int64(int64_t v) { return Make('x', v, 0); }
    static TBusValue UInt64(uint64_t v) { return Make('t', 0, v); }
    static TBusValue Double(double v);
    static TBusValue String(std::string v);
    static TBusValue Path(std::string v);
    static TBusValue Array(std::string elementSignature, std::vector<TBusValue> items = {});
    static TBusValue Struct(std::vector<TBusValue> fields);
    static TBusValue Boxed(TBusValue value);
    // Count elements of the fixed-size type Element, copied from Data.
    static TBusValue PackedArray(char element, const void* data, size_t count);

    // The size of one element of a fixed-size number type; 0 for the others.
    static size_t FixedSize(char type);
    // The elements of an array, in either form.
    size_t Length() const;

    // The value's signature ("i", "as", "(qv)", ...).
    std::string Signature() const;

private:
    static TBusValue Make(char type, int64_t i, uint64_t u);
};

// What the arguments of one call may hold, set from its header before
// anything is read: the longest array (at any depth), the most array
// elements of the whole message and the most bytes its values may cost
// (BusValueCost).
struct TArgumentLimits {
    uint32_t MaxArrayItems = 1'000'000;
    uint64_t MaxTotalItems = 4'000'000;
    uint64_t MaxBytes = UINT64_MAX;
};

// What a value read from a message costs while it waits to be served: the
// value itself, and its text or packed numbers twice (in the value and in
// the message kept for the answer). Containers count their items apart.
uint64_t BusValueCost(const TBusValue& value);

using TBusValues = std::vector<TBusValue>;

std::string SignatureOf(const TBusValues& values);

// Zero values of a signature of complete types: numbers 0, texts "", paths
// "/", arrays empty, variants holding the byte 0. Raises
// std::invalid_argument for a signature that is no such list.
TBusValues ZeroBusValues(std::string_view signature);

} // namespace quarn
