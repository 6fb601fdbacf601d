#pragma once
// The tags that let OPC clients tune a read block of a field device while
// it runs ("Enable", "TryCount", "TryCounter", "TryDelay", "Period" and,
// for devices with a reserve period, "ResPeriod").
#include "engine/Block.h"
#include "engine/Group.h"
#include "engine/TagsList.h"

namespace quarn {

class TDevice;

// Appends the block's tags, in Group (whose data becomes the block), to List.
void AddFieldBlockTags(TDevice& owner, TTagsList& list, TGroup& group, TBlock& block, bool withResPeriod);
// Applies one block tag's write value to its block (or, for "TryCounter",
// shows the block's counter). Returns the new "Enable" state when the tag
// is "Enable"; throws when the write value does not convert.
void ApplyFieldBlockTag(TTag& tag, TBlock& block);

} // namespace quarn
