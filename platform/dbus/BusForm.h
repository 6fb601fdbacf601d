#pragma once
// How one C++ value travels: the bus type it is written as (its wire form)
// and the way there and back. Numbers and values travel as they are, an
// enumeration as its 32-bit number, a float as a double, a text as a bus
// string (read back into task memory, so reading it can fail for want of
// memory). Two forms beside the plain ones: a flag that travels as a
// number, and a text whose empty form stands for none (nullptr).
#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Unknown.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace quarn {

// The bus signature of a wire type.
template <class W>
constexpr const char* WireSignature()
{
    if constexpr (std::is_same_v<W, uint32_t>)
        return "u";
    else if constexpr (std::is_same_v<W, int32_t>)
        return "i";
    else if constexpr (std::is_same_v<W, uint16_t>)
        return "q";
    else if constexpr (std::is_same_v<W, int64_t>)
        return "x";
    else if constexpr (std::is_same_v<W, uint64_t> || std::is_same_v<W, FILETIME>)
        return "t";
    else if constexpr (std::is_same_v<W, bool>)
        return "b";
    else if constexpr (std::is_same_v<W, double>)
        return "d";
    else if constexpr (std::is_same_v<W, std::u16string>)
        return "s";
    else if constexpr (std::is_same_v<W, Variant>)
        return "(qv)";
    else if constexpr (std::is_same_v<W, TGUID>)
        return "ay";
    else
        static_assert(sizeof(W) == 0, "no bus type for this wire form");
}

// Each form: Out makes the wire value, In makes a value of one's own from
// it (false for want of memory), View lends one for the length of a call,
// Release frees what a value owns.

// A value that travels as it is.
template <class T>
struct TSameForm {
    using Value = T;
    using Wire = T;
    static const T& Out(const T& value) { return value; }
    static T& View(T& wire) { return wire; }
    static bool In(T&& wire, T& value)
    {
        value = std::move(wire);
        return true;
    }
    static void Release(T&) noexcept {}
};

// A value of type V that travels as a number of type W.
template <class V, class W>
struct TNumberForm {
    using Value = V;
    using Wire = W;
    static W Out(V value) { return static_cast<W>(value); }
    static V View(W wire)
    {
        V value{};
        In(wire, value);
        return value;
    }
    static bool In(W wire, V& value)
    {
        if constexpr (std::is_same_v<V, bool>)
            value = wire != 0;
        else
            value = static_cast<V>(wire);
        return true;
    }
    static void Release(V&) noexcept {}
};

// A text in task memory. Empty travels as "" and comes back as a text of
// its own unless EmptyIsNone, where it comes back as nullptr.
template <class P, bool EmptyIsNone>
struct TTextForm {
    using Value = P; // LPWSTR or LPCWSTR
    using Wire = std::u16string;
    static std::u16string Out(LPCWSTR value) { return std::u16string(WideStringView(value)); }
    static P View(std::u16string& wire) { return wire.data(); }
    static bool In(std::u16string&& wire, P& value)
    {
        if (EmptyIsNone && wire.empty()) {
            value = nullptr;
            return true;
        }
        value = TaskMemWideString(std::u16string_view(wire));
        return value != nullptr;
    }
    static void Release(P& value) noexcept { CoTaskMemFree(const_cast<LPWSTR>(std::exchange(value, nullptr))); }
};

// Whether T travels as it is.
template <class T>
constexpr bool TravelsAsItIs()
{
    return std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t> || std::is_same_v<T, uint16_t> ||
           std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> || std::is_same_v<T, bool> ||
           std::is_same_v<T, double> || std::is_same_v<T, FILETIME> || std::is_same_v<T, Variant> ||
           std::is_same_v<T, TGUID>;
}

// The plain form of T: the ones below.
template <class T>
struct TBusFormOf;

template <class T>
    requires(TravelsAsItIs<T>())
struct TBusFormOf<T> : TSameForm<T> {};
template <class T>
    requires(std::is_enum_v<T> && sizeof(T) == sizeof(uint32_t))
struct TBusFormOf<T> : TNumberForm<T, uint32_t> {};
template <>
struct TBusFormOf<float> : TNumberForm<float, double> {};
template <>
struct TBusFormOf<LPWSTR> : TTextForm<LPWSTR, false> {};
template <>
struct TBusFormOf<LPCWSTR> : TTextForm<LPCWSTR, false> {};

using TBoolAsNumber = TNumberForm<bool, uint32_t>;
using TTextOrNone = TTextForm<LPWSTR, true>;

} // namespace quarn
