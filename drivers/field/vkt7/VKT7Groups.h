#pragma once
// The VKT-7's predefined parameter groups: one ready-made tag, bound to its
// parameter, per parameter of a group of the meter's table.
#include "engine/DeviceFactory.h"

namespace quarn {

TPredefinedGroups VKT7Groups();

} // namespace quarn
