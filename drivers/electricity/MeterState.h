#pragma once
#include <cstdint>

namespace quarn {

// The link state of a three-phase meter: which request it is sent next.
// Only the Mercury 230 switches the load.
enum TMeterState : uint8_t {
    msTest,        // the meter must answer a test first
    msOpenSession, // open the link with the password
    msFix,         // fix the current values
    msPoll,        // the link is open: blocks are polled
    msCorrectTime, // set the meter's clock
    msPower,       // switch the load
};

} // namespace quarn
