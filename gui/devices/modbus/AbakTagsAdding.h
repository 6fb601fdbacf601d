#pragma once
// What the main window adds to an Abak+ controller from its parameter base:
// tags for picked parameters and tag groups for picked groups and
// sub-groups. Every new tag takes its parameter's name, made unique in its
// group; every new tag group its caption, made unique among its siblings.
#include "gui/devices/modbus/AbakTagsPicker.h"

#include <vector>

namespace quarn {

class TDevice;
class TGroup;
class TTag;

// The parameters the tags of Group are bound to (not offered again there).
std::vector<const TXParam*> AbakParamsInGroup(const TDevice& device, const TGroup* group);

// One tag per parameter, in order, in Group; the new tags.
std::vector<TTag*> AddAbakTags(TDevice& device, TGroup* group, const std::vector<TXParam*>& params);

// Under Parent (nullptr: the device), in order: a chosen group becomes a tag
// group with one tag group per sub-group, a chosen sub-group one tag group;
// each holds its parameters' tags. The new tag groups directly under Parent.
std::vector<TGroup*> AddAbakGroups(TDevice& device, TGroup* parent, const std::vector<TAbakNode>& nodes);

// Every group of the base, in order (the whole-configuration command).
std::vector<TAbakNode> AllAbakGroups(const TXParams* base);

} // namespace quarn
