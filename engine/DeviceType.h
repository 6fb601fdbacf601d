#pragma once
// The kinds of device. A kind is a number (the chooser and the meter models
// order by it) and the "type" string a stored device element names it by;
// each driver declares its own kinds beside its device class and registers
// them with the factory, so the engine lists only the kinds it makes itself.
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

enum TDeviceType : uint8_t {};

struct TDeviceKindId {
    TDeviceType Number;
    std::string_view TypeString; // empty: a kind that is never stored

    constexpr TDeviceKindId(uint8_t number, std::string_view typeString = {})
        : Number(TDeviceType{number}), TypeString(typeString)
    {
    }
    constexpr operator TDeviceType() const { return Number; }
};

inline constexpr TDeviceType dtNone{0};
inline constexpr TDeviceKindId dtService{19, "service"};
inline constexpr TDeviceKindId dtSimulation{23, "simulation"};
inline constexpr TDeviceType dtSystemInfo{42}; // the built-in "_System", never stored
inline constexpr TDeviceType dtChannel{50};    // the channel-settings devices, made at engine start

} // namespace quarn
