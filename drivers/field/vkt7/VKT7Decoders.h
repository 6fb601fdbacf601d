#pragma once
// The VKT-7's answers turned into parameter properties and tag values.
// Data is what follows an answer's byte count and lies inside the checked
// frame. Each decoder returns the quality of the answer: C0h when it was
// read, 0Ch when it cannot be (then no tag changes).
#include "drivers/field/vkt7/VKT7Param.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

class TTagsList;

// Decimal places: three bytes (value, two status bytes) per property element
// of Properties, in order, for the active parameters with that element.
uint16_t VKT7ParseProperties(std::span<const uint8_t> data, const std::vector<uint8_t>& properties,
                             const std::vector<TVKT7Param*>& activeParams);

// The meter's active elements: six bytes each (element, .., size low byte
// first at 4-5). Every bound tag turns inactive first; the tags of each
// listed parameter turn active, and the listed parameters form DeviceActive.
uint16_t VKT7ParseActiveElements(std::span<const uint8_t> data, const std::vector<std::unique_ptr<TVKT7Param>>& params,
                                 std::vector<TVKT7Param*>& deviceActive);

// Values with their two status bytes, element after element.
uint16_t VKT7ParseValues(std::span<const uint8_t> data, const std::vector<TVKT7Param*>& activeParams, uint64_t now);

// The 16-byte device information record, for the tags of its block.
uint16_t VKT7ParseDeviceInfo(std::span<const uint8_t> data, TTagsList& tags, uint64_t now);
// The 12-byte archive start dates.
uint16_t VKT7ParseDateInterval(std::span<const uint8_t> data, TTagsList& tags, uint64_t now);
// The clock: 6 or 8 bytes.
uint16_t VKT7ParseDateTime(std::span<const uint8_t> data, TTagsList& tags, uint64_t now);

} // namespace quarn
