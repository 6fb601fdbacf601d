#pragma once
// The meters' predefined parameter groups: one ready-made tag per parameter
// of a group of the meter's table.
#include "engine/DeviceFactory.h"

namespace quarn {

TPredefinedGroups ElectricCounterGroups(); // Mercury 230 and the SET family
TPredefinedGroups Mercury20xGroups();      // Mercury 200, 203, 206

} // namespace quarn
