#pragma once
// The device factory as a registration table. Each driver registers the
// kinds it makes (a creator per kind) at program start, so the engine makes
// devices of every kind without depending on any driver. The built-in kinds
// ("service", "simulation") are registered by the engine itself.
#include "engine/Device.h"
#include "engine/DeviceType.h"

#include <functional>
#include <memory>
#include <string>

namespace quarn {

// Makes a device in both steps (construct, then Init); see MakeDevice.
using TDeviceCreator = std::function<std::unique_ptr<TDevice>()>;

// Registers (or replaces) the creator of a kind.
void RegisterDeviceKind(TDeviceType type, TDeviceCreator creator);
// Takes a kind out of the table (tests).
void UnregisterDeviceKind(TDeviceType type);
// A registration of a kind made by MakeDevice<T>.
template <class T>
void RegisterDeviceClass(TDeviceType type)
{
    RegisterDeviceKind(type, [] { return std::unique_ptr<TDevice>(MakeDevice<T>()); });
}

// A new device of that kind; nullptr for a kind no driver has registered
// (the kinds without a type string are never registered).
std::unique_ptr<TDevice> CreateDevice(TDeviceType type);
// A new device for the exact, case-sensitive type string; nullptr for any
// other text and for a kind with no registered driver.
std::unique_ptr<TDevice> CreateDevice(const std::string& typeString);

} // namespace quarn
