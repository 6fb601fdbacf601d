#pragma once
// One request of a Pulsar counter's parameter table: a command and, for
// parameter reads and writes, the parameter number.
#include "engine/Block.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace quarn {

class TPulsarBlock : public TBlock {
public:
    TPulsarBlock(uint8_t cmd, uint8_t subCmd, bool writeable);

    uint8_t Cmd() const { return FCmd; }
    uint8_t SubCmd() const { return FSubCmd; }

    // Both poll periods start at their largest so that the device's Start
    // can lower them to the smallest period of the block's tags.
    void Start() override;

    // A clock write that replaces single fields must first read the clock,
    // so that the other fields go out as the counter has them now.
    bool ClockReadPending() const { return FClockReadPending; }
    void SetClockReadPending(bool value) { FClockReadPending = value; }
    // The clock fields a write replaces (index 0 .. 5 and the byte), in order.
    std::vector<std::pair<int, uint8_t>>& ClockFields() { return FClockFields; }

private:
    std::vector<std::pair<int, uint8_t>> FClockFields;
    uint8_t FCmd;
    uint8_t FSubCmd;
    bool FClockReadPending = false;
};

} // namespace quarn
