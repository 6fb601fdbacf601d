#pragma once
// The predefined parameter groups of a WAKE device: one tag of the device's
// own class per parameter of a group, set from the parameter.
#include "engine/DeviceFactory.h"

namespace quarn {

TPredefinedGroups WAKEGroups();

} // namespace quarn
