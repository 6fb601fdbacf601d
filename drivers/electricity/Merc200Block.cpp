/*
 * Recomputes a block's poll periods from the tags it holds at the time of the call.
 */
#include "drivers/electricity/Merc200Block.h"

#include "engine/Tag.h"

#include <limits>

namespace quarn {

void TMerc200Block::SetPeriods()
{
    for (int channel = 0; channel < 2; ++channel) {
        uint32_t period = std::numeric_limits<uint32_t>::max();
        for (int i = 0; i < Tags().Count(); ++i)
            period = std::min(period, Tags().GetItem(i)->GetPeriod(channel));
        // An empty block keeps its old periods instead of taking the uint32_t maximum.
        if (Tags().Count() > 0)
            SetPeriod(channel, period);
    }
}

} // namespace quarn
