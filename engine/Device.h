#pragma once
// The base of every driver and built-in device: it owns the device's tags,
// groups and blocks and gives its tags their full names. The driver contract
// (polling step, channels, write tasks, history reads) builds on this.
#include "engine/Block.h"
#include "engine/Group.h"
#include "engine/TagsList.h"

#include <cstdint>
#include <string>

namespace quarn {

class TDevice {
public:
    TDevice();
    virtual ~TDevice();
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;

    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    const std::string& Description() const { return FDescription; }
    void SetDescription(std::string text) { FDescription = std::move(text); }
    // The device's group in the configuration tree; nullptr at the root.
    TDeviceGroup* Owner() const { return FOwner; }
    void SetOwner(TDeviceGroup* owner) { FOwner = owner; }
    // The owner group's full name, ".", the name; the name alone at the root.
    std::string FullName() const;

    // User tags, system tags and history tags (all owned).
    TTagsList& Tags() { return FTags; }
    TTagsList& SystemTags() { return FSystemTags; }
    TTagsList& HistoryTags() { return FHistoryTags; }
    // The user tag groups and the history groups (owned).
    TGroupList& Groups() { return FGroups; }
    // Read and write blocks (owned).
    TBlocksList& ReadBlocks() { return FReadBlocks; }
    TBlocksList& WriteBlocks() { return FWriteBlocks; }

    void AddTag(TTag* tag) { FTags.Add(tag); }
    // Removes the tag from the user tags and frees it.
    void RemoveTag(TTag* tag) { FTags.Remove(tag); }

    // Every system, user and history tag gets the full name device "."
    // group "." name and is re-keyed in its list.
    virtual void UpdateTagsNames();

    // The OPC server references and releases a tag of this device; the
    // count never drops below 0.
    void AddItemFromOPC(TTag& tag) { tag.AddReference(); }
    void RemoveItemFromOPC(TTag& tag) { tag.ReleaseReference(); }

    // A failed block waits its try delay from now with the given quality;
    // with nullptr every read block fails.
    virtual void SetBlocksFail(TBlock* block, uint16_t quality);

private:
    void UpdateNames(TTagsList& tags);

    TDeviceGroup* FOwner = nullptr;
    std::string FName;
    std::string FDescription;
    TTagsList FTags{true};
    TTagsList FSystemTags{true};
    TTagsList FHistoryTags{true};
    TGroupList FGroups{true};
    TBlocksList FReadBlocks{true};
    TBlocksList FWriteBlocks{true};
};

} // namespace quarn
