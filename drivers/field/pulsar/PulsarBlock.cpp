/*
 * Sets up a request block that starts out disabled, and on each Start opens both channel periods
 * to the 32-bit maximum, 4294967295.
 */
#include "drivers/field/pulsar/PulsarBlock.h"

#include <limits>

namespace quarn {

TPulsarBlock::TPulsarBlock(uint8_t cmd, uint8_t subCmd, bool writeable) : FCmd(cmd), FSubCmd(subCmd)
{
    SetName("Блок");
    SetEnable(false);
    SetEnableConfig(false);
    SetEnableOPC(false);
    SetTemporary(false);
    SetWriteable(writeable);
}

void TPulsarBlock::Start()
{
    TBlock::Start();
    SetPeriod(0, std::numeric_limits<uint32_t>::max());
    SetPeriod(1, std::numeric_limits<uint32_t>::max());
}

} // namespace quarn
