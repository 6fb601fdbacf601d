#pragma once
// Texts of what crosses the bus in the transcript tests: the values of a
// message as the bus carries them (packed or not, the same text), and the
// C++ values on either side of a call.
#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Unknown.h"
#include "platform/dbus/BusValue.h"

#include <cstdint>
#include <string>

namespace quarn::test {

// "(i 0) (au [1 2])": each value with its signature.
std::string RawText(const TBusValues& values);

std::string Hex(uint32_t value);
std::string Text(LPCWSTR text); // quoted, or null
std::string Text(const Variant& value);
std::string Text(const FILETIME& time);
std::string Text(double value);
std::string Text(const TGUID& id);

// "[a b c]" of Count elements, "null" for no array.
template <class T, class Show>
std::string List(const T* items, uint32_t count, Show&& show)
{
    if (!items)
        return count == 0 ? "null" : "null(" + std::to_string(count) + ")";
    std::string text = "[";
    for (uint32_t i = 0; i < count; ++i)
        text += (i ? " " : "") + show(items[i]);
    return text + "]";
}

template <class T>
std::string Numbers(const T* items, uint32_t count)
{
    return List(items, count, [](T v) {
        if constexpr (std::is_floating_point_v<T>)
            return Text(static_cast<double>(v));
        else if constexpr (std::is_signed_v<T>)
            return Hex(static_cast<uint32_t>(v));
        else
            return std::to_string(v);
    });
}

} // namespace quarn::test
