#pragma once
// The text form of an OPC quality word, as the main window and the OPC
// server show it.
#include "platform/opc/OpcConstants.h"

#include <cstdint>
#include <string>

namespace quarn {

// "Good limit ok", "Bad comm failure limit ok", "limit ok" for 0x80, ...
std::string QualityToText(uint16_t quality);

// Both status bits set.
constexpr bool IsGoodQuality(uint16_t quality) { return (quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD; }
// Both status bits clear.
constexpr bool IsBadQuality(uint16_t quality) { return (quality & OPC_QUALITY_MASK) == OPC_QUALITY_BAD; }
// Both bits 08h and 10h (24): the line is lost, not an answer refused (12)
// or a line merely down (8).
constexpr bool IsLineLoss(uint16_t quality) { return (quality & OPC_QUALITY_COMM_FAILURE) == OPC_QUALITY_COMM_FAILURE; }
// Bad with the substatus of a silent or lost line.
constexpr bool IsSilent(uint16_t quality)
{
    const uint16_t substatus = quality & 0xFC;
    return IsBadQuality(quality) && (substatus == OPC_QUALITY_COMM_FAILURE || substatus == OPC_QUALITY_NOT_CONNECTED);
}

} // namespace quarn
