#pragma once
// The self-diagnosis flags of the SET family's status word, with their
// texts per model: flag E-nn sits in byte (nn - 1) / 8, bit (nn - 1) % 8.
#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

struct TSetStatusFlag {
    uint8_t Code; // nn of E-nn
    std::string Text;
};

// The flags model DeviceType has, in code order.
std::vector<TSetStatusFlag> SetStatusFlags(int deviceType);

} // namespace quarn
