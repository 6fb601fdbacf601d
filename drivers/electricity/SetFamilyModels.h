#pragma once
// The sixteen meter models of the SET family: what each one fixes for the
// shared driver. Built once, never changed.
#include "engine/DeviceType.h"

#include <cstdint>
#include <span>
#include <string>

namespace quarn {

struct TSetModel {
    TDeviceType Type;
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
