// The predefined-group commands of the main window's device and tag-group popups.
#include "drivers/modbus/abak/AbakDevice.h"
#include "engine/Device.h"
#include "engine/Group.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/PredefinedGroups.h"

#include <QTreeWidget>

namespace quarn {

namespace {

// The node of a new tag group and of the groups made under it.
void AddGroupNode(TConfigNode& parent, TDevice& device, TGroup* group)
{
    TConfigNode& node = parent.Add(TNodeKind::TagGroup, group, group->Name());
    for (int i = 0; i < device.Groups().Count(); ++i)
        if (TGroup* child = device.Groups().GetItem(i); child->Parent() == group)
            AddGroupNode(node, device, child);
}

} // namespace

void TMainForm::AddPredefinedGroupsCommand(bool allGroups)
{
    TDevice* device = FLogic.Device();
    if (!device || !FSelectedNode || FLogic.IsReadOnly())
        return;
    TGroup* parent = FLogic.Group();
    std::vector<TGroup*> groups;
    if (device->DeviceType() == dtAbak) {
        // The picker checks the polling state itself after OK.
        if (!ConfigEditors().AddAbakGroups)
            return;
        groups = ConfigEditors().AddAbakGroups(this, *device, parent, allGroups);
    } else if (allGroups) {
        groups = AddFullConfiguration(*device, parent);
    } else {
        std::string name;
        if (!ConfigEditors().AskPredefinedGroup || !ConfigEditors().AskPredefinedGroup(this, *device, name))
            return;
        // Polling may have started while the dialog was up.
        if (FLogic.IsReadOnly())
            return;
        if (TGroup* group = AddPredefinedGroup(*device, parent, name))
            groups.push_back(group);
    }
    if (groups.empty())
        return;
    QTreeWidgetItem* item = FTree->currentItem();
    for (TGroup* group : groups) {
        AddGroupNode(*FSelectedNode, *device, group);
        AddItems(item, *FSelectedNode->Children.back());
    }
    AfterEdit();
}

} // namespace quarn
