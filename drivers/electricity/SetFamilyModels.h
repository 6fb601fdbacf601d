#pragma once
// The sixteen meter models of the SET family: what each one fixes for the
// shared driver. Built once, never changed.
#include "engine/DeviceType.h"

#include <cstdint>
#include <span>
#include <string>

namespace quarn {

inline constexpr TDeviceKindId dtPSCh405{25, "psch4tm05"};
inline constexpr TDeviceKindId dtPSCh405M{26, "psch4tm05m"};
inline constexpr TDeviceKindId dtPSCh405D{27, "psch4tm05d"};
inline constexpr TDeviceKindId dtPSCh405MD{28, "psch4tm05md"};
inline constexpr TDeviceKindId dtPSCh405MK{29, "psch4tm05mk"};
inline constexpr TDeviceKindId dtPSCh405MN{30, "psch4tm05mn"};
inline constexpr TDeviceKindId dtSet4TM01{31, "set4tm01"};
inline constexpr TDeviceKindId dtSet4TM02{32, "set4tm02"};
inline constexpr TDeviceKindId dtSet4TM03{33, "set4tm03"};
inline constexpr TDeviceKindId dtSet4TM02M{34, "set4tm02m"};
inline constexpr TDeviceKindId dtSet4TM03M{35, "set4tm03m"};
inline constexpr TDeviceKindId dtSeb1TM01{36, "seb1tm01"};
inline constexpr TDeviceKindId dtSeb1TM02{37, "seb1tm02"};
inline constexpr TDeviceKindId dtSeb1TM02D{38, "seb1tm02d"};
inline constexpr TDeviceKindId dtSeb1TM02M{39, "seb1tm02m"};
inline constexpr TDeviceKindId dtSeb1TM03{40, "seb1tm03"};

struct TSetModel {
    TDeviceKindId Type;
    const char* TypeText;   // as shown to the user
    uint32_t ProfileRing;   // rows of the power profile
    uint16_t MaxInSize;     // the default largest answer of one profile chunk
    bool ShortID;           // an ID over 255 and the extended address are refused
    double ValueMultiplier; // Kc and Ci; 0 where the model has none
};

// All sixteen, by device type.
std::span<const TSetModel> SetModels();
// The model of a device type, or nullptr for a type outside the family.
const TSetModel* FindSetModel(int deviceType);

} // namespace quarn
