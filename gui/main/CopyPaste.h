#pragma once
// Copy, cut, paste and duplicate inside the one configuration. There is no
// clipboard: Copy and Cut only remember the selected objects (all of one
// kind: device groups, devices, tag groups or tags); Paste clones or moves
// them to the selected tree node, making names unique on the way. Runs on
// the main thread, only while polling is stopped and the configuration is
// not locked (the window checks that before calling).
//
// The marks point at live objects of the configuration: every command that
// frees or replaces such objects calls ForgetMarks. A paste also checks that
// the marked objects are still there before it touches them.
#include "gui/main/CommandState.h"

#include <string>
#include <vector>

namespace quarn {

class TConfiguration;
class TDevice;
class TDeviceGroup;
class TGroup;
class TTag;

// What is selected: the tree node and, when the last click was in the
// list, the tags of the selected rows.
struct TCopySelection {
    TSelectionKind Kind = TSelectionKind::None;
    bool ListSelected = false;
    TDeviceGroup* DeviceGroup = nullptr; // the selected device group node
    TDevice* Device = nullptr;           // the selected device, or the one above the tag group
    TGroup* Group = nullptr;             // the selected tag group
    std::vector<TTag*> Rows;             // the selected rows' tags, in row order
};

enum class TMarkKind { None, DeviceGroup, Device, TagGroup, Tags };

// What a paste changed, so the window updates only that.
enum class TPasteEffect {
    None,       // nothing fitted: nothing changed
    Devices,    // a device was added or moved: the tree changes
    Tree,       // device groups were copied or moved: the whole tree again
    TagGroups,  // tag groups were added to the target device (and maybe removed from the source)
    Tags,       // tags were added to the selected tag group
};

struct TPasteResult {
    TPasteEffect Effect = TPasteEffect::None;
    TDevice* Device = nullptr;         // the new or moved device; the target device of tag pastes
    std::vector<TGroup*> NewGroups;    // tag groups made by the paste, the first one on top
    std::vector<TTag*> NewTags;        // tags made by the paste, in order
};

class TCopyPaste {
public:
    // The Copy command: paste will copy; not a duplicate.
    void CopyCommand(const TCopySelection& selection);
    // The Cut command: paste will move.
    void CutCommand(const TCopySelection& selection);
    // Paste copies, then the marks are taken.
    void MarkForCopy(const TCopySelection& selection);
    // The marks from the tree node, or from the selected rows when the last
    // click was in the list.
    void CollectSelection(const TCopySelection& selection);
    // Pastes the marks into the selected node; nothing when they do not fit.
    TPasteResult PasteObjects(TConfiguration& config, const TCopySelection& target);
    // The selected rows pasted into their own tag group with the next free
    // names and addresses; the marks are emptied afterwards. The window
    // then opens the editor of the last new tag; a cancelled editor takes
    // back exactly NewTags (RemoveTags).
    TPasteResult DuplicateTag(TConfiguration& config, const TCopySelection& selection);
    // Frees the tags a duplicate made (and plans a Modbus device's blocks again).
    static void RemoveTags(TDevice& device, const std::vector<TTag*>& tags);

    // Every command that frees or replaces configuration objects calls this.
    void ForgetMarks();

    TMarkKind MarkKind() const { return FKind; }
    size_t MarksCount() const;
    bool Copying() const { return FCopy; }
    bool Duplicating() const { return FDublicate; }

    // The first free name for the tag in Group of Device: the tag's own
    // name when free; else its trailing number counted on (the next free
    // one), or "Копия " in front when it ends in no digit.
    static std::string MakeUniqueTagName(const TDevice& device, const TGroup* group, const TTag& tag);
    static std::string MakeUniqueTagName(const TDevice& device, const TGroup* group, const std::string& name);
    // Text's trailing digits counted on by one, as text of any length
    // (leading zeros dropped): "Temp5" -> "Temp6", "x007" -> "x8"; a text
    // without trailing digits gets "Копия " in front.
    static std::string NextName(const std::string& text);

private:
    // The marked objects still belong to the configuration.
    bool MarksAlive(TConfiguration& config) const;
    TPasteResult PasteDevice(TConfiguration& config, const TCopySelection& target);
    TPasteResult PasteDeviceGroup(TConfiguration& config, const TCopySelection& target);
    TPasteResult PasteTagGroup(const TCopySelection& target);
    TPasteResult PasteTags(const TCopySelection& target);

    TMarkKind FKind = TMarkKind::None;
    TDeviceGroup* FDeviceGroup = nullptr; // a marked device group
    TDevice* FDevice = nullptr;           // a marked device, or the source device of tag groups and tags
    TGroup* FGroup = nullptr;             // a marked tag group
    std::vector<TTag*> FTags;             // marked tags
    bool FCopy = false;
    bool FDublicate = false;
};

} // namespace quarn
