// The predefined-group commands of the main window's device and tag-group popups.
#include "engine/Device.h"
#include "engine/Group.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/PredefinedGroups.h"

#include <QTreeWidget>

namespace quarn {

void TMainForm::AddPredefinedGroupsCommand(bool allGroups)
{
    TDevice* device = FLogic.Device();
    if (!device || !FSelectedNode || FLogic.IsReadOnly())
        return;
    TGroup* parent = FLogic.Group();
    std::vector<TGroup*> groups;
    if (allGroups) {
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
    for (TGroup* group : groups)
        AddItems(item, FSelectedNode->Add(TNodeKind::TagGroup, group, group->Name()));
    AfterEdit(false);
}

} // namespace quarn
