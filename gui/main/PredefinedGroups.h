#pragma once
// The predefined parameter groups of the devices that know their own
// parameters (the kinds whose driver registered groups): a tag group named
// after a group of the device's table, holding one ready-made tag per
// parameter. Abak+ controllers pick from their parameter base instead and
// are not served here.
#include <string>
#include <vector>

namespace quarn {

class TDevice;
class TGroup;

// The device's predefined group names, in table order; empty for a device
// without them.
std::vector<std::string> PredefinedGroupNames(const TDevice& device);
bool OffersPredefinedGroups(const TDevice& device);

// The name a new tag group under Parent takes: "Копия " in front while the
// device's user groups hold its full name, then while its system groups do.
std::string UniqueGroupName(TDevice& device, const TGroup* parent, const std::string& name);

// One predefined group under Parent (nullptr: the device) with its tags;
// the new group, or nullptr when the device has no group of that name.
// AllGroups: the whole-configuration command, whose meter tags are named
// after the parameters' descriptions (the one-group command names them
// after the internal names). Tag names never hold "." and never repeat.
TGroup* AddPredefinedGroup(TDevice& device, TGroup* parent, const std::string& groupName, bool allGroups = false);
// Every predefined group in table order; the new groups.
std::vector<TGroup*> AddFullConfiguration(TDevice& device, TGroup* parent);

} // namespace quarn
