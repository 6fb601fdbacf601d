#pragma once
// Between sd-bus messages and our bus values; used on the bus thread only.
#include "platform/dbus/BusValue.h"

struct sd_bus_message;

namespace quarn {

// Reads the rest of the message (or of the container entered). False for
// what our values cannot hold (file descriptors) or a broken message, and
// with Limits for an array longer than they allow: an array of fixed-size
// numbers is measured before it is copied, any other stops being read at
// the first element too many. Cost, when given, adds up what the values
// read cost (BusValueCost); reading stops once that passes Limits' MaxBytes.
bool ReadBusValues(sd_bus_message* message, TBusValues& values, const TArgumentLimits* limits = nullptr,
                   uint64_t* cost = nullptr);
// False when a value cannot be written (an invalid object path, a variant
// or array whose signature does not match its items).
bool AppendBusValues(sd_bus_message* message, const TBusValues& values);

} // namespace quarn
