#pragma once
// The parts of a field device's element that every field driver stores the
// same way: its read blocks and its fixed user tags, each configured by its
// position in the file; and the full names of its block tags.
#include "engine/Block.h"
#include "engine/TagsList.h"
#include "foundation/Xml.h"

namespace quarn {

class TDevice;

// "blocks" with one "block" per read block, "tags" with one "tag" per user tag.
void SaveFieldBlocksAndTags(const TBlocksList& blocks, const TTagsList& tags, TXmlNode node);
// The i-th "tag" configures the i-th tag and the i-th "block" the i-th
// block, as many as both have. The driver fixes a tag's group and type; a
// tag stored without a name keeps its own.
void LoadFieldBlocksAndTags(TBlocksList& blocks, TTagsList& tags, TXmlNode node);
// Each block tag's full name: device, its group's full name, its name.
void RenameFieldBlockTags(const TDevice& device, TTagsList& blockTags);

} // namespace quarn
