#pragma once
// The device factory as a registration table. Each driver registers the
// kinds it makes at program start (the kind's number and type string, a
// creator and the predefined parameter groups the kind offers), so the
// engine and the windows serve every kind without depending on any driver.
// The built-in kinds ("service", "simulation") are registered by the engine
// itself.
#include "engine/Device.h"
#include "engine/DeviceType.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

// Makes a device in both steps (construct, then Init); see MakeDevice.
using TDeviceCreator = std::function<std::unique_ptr<TDevice>()>;

// A ready-made tag of a predefined group; FallbackName names it when its
// own name is empty.
struct TPredefinedTag {
    std::unique_ptr<TTag> Tag;
    std::string FallbackName;
};

// The groups of a device's own parameter table that the windows offer as
// ready-made tag groups, for a device of the kind they were registered for.
struct TPredefinedGroups {
    // The group names, in table order.
    std::function<std::vector<std::string>(const TDevice& device)> Names;
    // One group's tags, in table order, not yet added to the device.
    // AllGroups: made for the whole-configuration command.
    std::function<std::vector<TPredefinedTag>(TDevice& device, const std::string& group, bool allGroups)> Tags;

    explicit operator bool() const { return Names && Tags; }
};

// Registers (or replaces) a kind; Groups empty: the kind offers none.
void RegisterDeviceKind(TDeviceKindId kind, TDeviceCreator creator, TPredefinedGroups groups = {});
// Takes a kind out of the table (tests).
void UnregisterDeviceKind(TDeviceType type);
// A registration of a kind made by MakeDevice<T>.
template <class T>
void RegisterDeviceClass(TDeviceKindId kind, TPredefinedGroups groups = {})
{
    RegisterDeviceKind(kind, [] { return std::unique_ptr<TDevice>(MakeDevice<T>()); }, std::move(groups));
}

// The stored "type" string of a registered kind; Exception "Неизвестный тип
// устройства" for any other kind.
std::string GetDeviceTypeString(TDeviceType type);
// The registered kind of an exact (case-sensitive) type string; nothing for
// any other text.
std::optional<TDeviceType> FindDeviceType(const std::string& typeString);

// A new device of that kind; nullptr for a kind no driver has registered
// (the kinds without a type string are never registered).
std::unique_ptr<TDevice> CreateDevice(TDeviceType type);
// A new device for the exact, case-sensitive type string; nullptr for any
// other text and for a kind with no registered driver.
std::unique_ptr<TDevice> CreateDevice(const std::string& typeString);

// The predefined groups of a kind; empty when the kind offers none or no
// driver registered it.
TPredefinedGroups FindPredefinedGroups(TDeviceType type);

// The groups of a device class that names its groups (ParamsGroups) and
// makes a group's tags with MakeTags (device, group, allGroups).
template <class TDeviceClass, class TMakeTags>
TPredefinedGroups PredefinedGroupsOf(TMakeTags makeTags)
{
    return {[](const TDevice& device) {
                const auto* own = dynamic_cast<const TDeviceClass*>(&device);
                return own ? std::vector<std::string>(own->ParamsGroups()) : std::vector<std::string>{};
            },
            [makeTags](TDevice& device, const std::string& group, bool allGroups) {
                auto* own = dynamic_cast<TDeviceClass*>(&device);
                return own ? makeTags(*own, group, allGroups) : std::vector<TPredefinedTag>{};
            }};
}

} // namespace quarn
