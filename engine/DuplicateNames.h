#pragma once
// Names a loaded configuration holds more than once. Only the first of
// them can be found by its name (devices bind to channels by name, OPC
// clients reach tags by their full names), so each later one is told in
// the log once, with the one that stands.
namespace quarn {

class TChannelsList;
class TDevicesList;

// Channel names compare without regard to letter case, as devices look them up.
void LogDuplicateChannelNames(const TChannelsList& channels);
void LogDuplicateDeviceNames(const TDevicesList& devices);

} // namespace quarn
