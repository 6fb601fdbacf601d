/*
 * Stores a field device's read blocks and user tags as XML lists matched by position, and builds
 * the full names of its block tags. Loading fills objects the driver has already created, so they
 * must exist, in the order they were saved in, before it runs.
 */
#include "drivers/field/FieldSettings.h"

#include "engine/Device.h"
#include "engine/Group.h"

namespace quarn {

void SaveFieldBlocksAndTags(const TBlocksList& blocks, const TTagsList& tags, TXmlNode node)
{
    TXmlNode blocksNode = node.append_child("blocks");
    for (int i = 0; i < blocks.Count(); ++i)
        blocks.GetItem(i)->SaveSettings(blocksNode.append_child("block"));
    TXmlNode tagsNode = node.append_child("tags");
    for (int i = 0; i < tags.Count(); ++i)
        tags.GetItem(i)->SaveSettings(tagsNode.append_child("tag"));
}

void LoadFieldBlocksAndTags(TBlocksList& blocks, TTagsList& tags, TXmlNode node)
{
    int i = 0;
    for (TXmlNode element : node.child("tags").children()) {
        // Surplus elements are ignored: with 5 stored and 3 tags in the device, the last two are
        // not read.
        if (i >= tags.Count())
            break;
        TTag* tag = tags.GetItem(i++);
        // Group, name and type are noted before LoadSettings, which may overwrite them.
        TGroup* group = tag->Group();
        const std::string name(tag->Name());
        const VARTYPE type = tag->vType();
        tag->LoadSettings(element);
        tag->SetGroup(group);
        tag->SetvType(type);
        if (tag->Name().empty())
            tag->SetName(name);
    }
    i = 0;
    for (TXmlNode element : node.child("blocks").children()) {
        if (i >= blocks.Count())
            break;
        blocks.GetItem(i++)->LoadSettings(element);
    }
}

void RenameFieldBlockTags(const TDevice& device, TTagsList& blockTags)
{
    for (int i = 0; i < blockTags.Count(); ++i) {
        TTag* tag = blockTags.GetItem(i);
        tag->SetFullName(device.FullName() + "." + tag->Group()->FullName() + "." + std::string(tag->Name()));
        // The list is handed the tag and not the name, so the tag must have its new name first.
        blockTags.UpdateTagFullName(i, tag);
    }
}

} // namespace quarn
