// The main window's copy, cut, paste and duplicate commands: the window
// hands its selection to the marks (TCopyPaste) and shows what a paste changed.
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/RowsModel.h"

#include <QItemSelectionModel>
#include <QTableView>
#include <QTreeWidget>
#include <set>

namespace quarn {

// Takes the snapshot that all the commands here pass to TCopyPaste, so copy, cut, paste and
// duplicate read the selection the same way. Rows is filled only when the list is what is
// selected; otherwise the snapshot describes the tree's node alone. DeviceGroup is null while no
// node is selected.
TCopySelection TMainForm::CopySelection() const
{
    TCopySelection selection;
    const TSelectionInputs inputs = FLogic.CommandInputs().Selection;
    selection.Kind = inputs.Kind;
    selection.ListSelected = inputs.ListSelected;
    selection.Device = FLogic.Device();
    selection.Group = FLogic.Group();
    selection.DeviceGroup = FSelectedNode ? FSelectedNode->AsDeviceGroup() : nullptr;
    if (selection.ListSelected)
        selection.Rows = SelectedTags();
    return selection;
}

void TMainForm::CopyCommand(bool cut)
{
    if (FLogic.IsReadOnly())
        return; // locked, or polling runs
    if (cut)
        FLogic.CopyPaste().CutCommand(CopySelection());
    else
        FLogic.CopyPaste().CopyCommand(CopySelection());
}

void TMainForm::PasteCommand()
{
    if (FLogic.IsReadOnly() || !FConfiguration)
        return;
    // Taken before the paste and used again after it: its object pointers name the node to return
    // to once the tree has been rebuilt.
    const TCopySelection target = CopySelection();
    const TPasteResult result = FLogic.CopyPaste().PasteObjects(*FConfiguration, target);
    // A paste that did nothing must not mark the configuration as changed or disturb the tree.
    if (result.Effect == TPasteEffect::None)
        return;
    FLogic.SetConfigChanged(true);
    UpdateTitle();
    switch (result.Effect) {
    case TPasteEffect::Tags:
        // New tags add no tree nodes, so showing the current node again is enough.
        ReselectNode();
        break;
    case TPasteEffect::TagGroups: {
        // The node stays open when it was, or when it had no children yet.
        const QTreeWidgetItem* item = FTree->currentItem();
        // Read before the rebuild, which makes the tree's items anew.
        const bool expand = item && (item->isExpanded() || item->childCount() == 0);
        // The cast gives both branches one pointer type. Without a selected group the tags' device
        // is the target.
        RebuildTreeAfterPaste(target.Group ? static_cast<const void*>(target.Group) : target.Device, expand);
        break;
    }
    case TPasteEffect::Devices:
    case TPasteEffect::Tree:
        RebuildTreeAfterPaste(target.DeviceGroup, true);
        break;
    case TPasteEffect::None:
        break;
    }
}

// Rebuilds the tree and puts back what was expanded. The expanded nodes are remembered by the
// address of their object, because that outlives BuildTree while the items do not. Nodes without
// an object are not remembered.
void TMainForm::RebuildTreeAfterPaste(const void* target, bool expandTarget)
{
    std::set<const void*> open;
    for (QTreeWidgetItemIterator it(FTree); *it; ++it)
        if ((*it)->isExpanded())
            if (const TConfigNode* node = NodeOf(*it); node && node->Object)
                open.insert(node->Object);
    BuildTree();
    for (QTreeWidgetItemIterator it(FTree); *it; ++it)
        if (const TConfigNode* node = NodeOf(*it); node && open.count(node->Object))
            (*it)->setExpanded(true);
    // Without a target, as when no device group was selected, the first top-level item is taken.
    QTreeWidgetItem* item = target ? ItemOf(target) : FTree->topLevelItem(0);
    if (!item)
        return;
    // Comes after the restoring loop, so for the target expandTarget wins over the remembered
    // state.
    item->setExpanded(expandTarget);
    FTree->scrollToItem(item);
    SelectNode(item, true);
}

void TMainForm::DuplicateCommand()
{
    if (FLogic.IsReadOnly() || !FConfiguration)
        return;
    const TPasteResult result = FLogic.CopyPaste().DuplicateTag(*FConfiguration, CopySelection());
    if (result.NewTags.empty())
        return;
    FLogic.SetConfigChanged(true);
    UpdateTitle();
    ReselectNode();
    // The newest tag's row, selected, with its editor: Cancel takes back
    // what this duplicate made, and nothing else.
    TTag* newest = result.NewTags.back();
    FList->clearSelection();
    // Compares pointers, not names, and starts at the last row.
    for (int row = FModel->rowCount() - 1; row >= 0; --row)
        if (FModel->TagAt(row) == newest) {
            FList->selectRow(row);
            FList->scrollTo(FModel->index(row, 0));
            break;
        }
    // Without a registered editor the duplicate is kept as made. With one, a false result means
    // the user cancelled.
    if (!ConfigEditors().EditTag || ConfigEditors().EditTag(this, *result.Device, *newest, false)) {
        ReselectNode();
        return;
    }
    // The selection goes first, so that no row of a tag about to be removed is still selected.
    FList->clearSelection();
    TCopyPaste::RemoveTags(*result.Device, result.NewTags);
    UpdateTitle();
    ReselectNode();
}

} // namespace quarn
