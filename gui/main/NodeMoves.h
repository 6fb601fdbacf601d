#pragma once
// Moving devices, groups and tags up and down. A device's place in the
// configuration's device list is its polling order, and every list is saved
// in its order, so a move in the window is a move in the list behind it.
#include "gui/main/ConfigTree.h"

namespace quarn {

class TConfiguration;
class TDevice;
class TTag;

// Node trades places with its neighbouring sibling of the same kind (Up:
// the one before it): its object takes the index of the sibling's object
// in the object's list (devices in the configuration's device list, device
// groups in its group list, tag groups in their device's group list), and
// Node moves among its parent's children. False, and nothing moves, when
// there is no such sibling.
bool MoveConfigNode(TConfiguration& config, TConfigNode& node, bool up);

// The two tags swap their places in the device's tag list (the saved
// order). False when either is not the device's.
bool SwapDeviceTags(TDevice& device, const TTag& first, const TTag& second);

} // namespace quarn
