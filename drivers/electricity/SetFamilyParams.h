#pragma once
// The SET family's answers to the parameter request 08h: how many data
// bytes each parameter code answers with, and the value each tag takes from
// them. Pure functions of the answer's data bytes (after the address, before
// the CRC) and the values the device keeps; the device applies them.
#include "drivers/electricity/ElectricCounter.h"

#include <optional>
#include <span>

namespace quarn {

// What a value may depend on besides its answer.
struct TSetParamContext {
    int DeviceType = 0;
    Variant A = Variant::Null();   // meter constant, imp/kWh
    Variant Kn = Variant::Null();  // voltage transformer ratio
    Variant Ki = Variant::Null();  // current transformer ratio
    Variant Ti0 = Variant::Null(); // integration time of profile array 1, min
    double Kc = 0;                 // power factor of the three-byte values
    double Ci = 0;                 // current factor of the three-byte values
};

// The data length an answer to 08h Param [SubParam] must have; nullopt for a
// code whose answers are taken as they come.
std::optional<size_t> SetParamsAnswerLength(uint8_t param, uint16_t subParam, int deviceType);

// The value of a tag bound to Param, read from an answer of the expected
// length; nullopt leaves the tag as it is. A value that cannot be formed
// (no date, a division by a 0 or Null constant, a NaN or infinite single)
// is Null.
std::optional<Variant> SetParamValue(uint8_t code, uint16_t subParam, const TMercuryParam& param,
                                     std::span<const uint8_t> data, const TSetParamContext& context);

// The data length of an energy answer (requests 05h and 0Ah): 4 bytes for
// parameters 0Ah and 0Bh, else all energies of the model at once.
size_t SetEnergyAnswerLength(uint8_t param, int deviceType);
// A tag's energy: the 32-bit count at its Index, in kWh for a Double tag
// (scaled by the constant and ratios), the count itself for any other type.
Variant SetEnergyValue(const TMercuryParam& param, VARTYPE tagType, std::span<const uint8_t> data,
                       const TSetParamContext& context);

// count × Kn × Ki / (2 × A); Null when a factor is missing or A is 0.
Variant SetScaleEnergy(uint32_t count, const TSetParamContext& context);

} // namespace quarn
