/*
 * Shows a TAbakTagsPicker in a window and passes the user's actions to it. A typical handler turns
 * selected rows into nodes, parameters or indexes, calls the model and refills the lists from the
 * model's answer, so the results live in the model and not in the widgets. Rows are matched to the
 * model by position, which holds only if the lists are refilled after the model changes. The order
 * of tree selection is the one piece of state kept here, in FOrder.
 */
#include "gui/devices/modbus/AbakTagsPickerDialog.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace quarn {

namespace {

QString U(const std::string& text) { return QString::fromStdString(text); }

// The chosen list takes drops from the middle list; the drop itself goes
// through the model, so only offered parameters arrive.
class TChosenList : public QListWidget {
public:
    // May be left empty, hence the test in dropEvent: calling an empty std::function throws.
    std::function<void()> Dropped;

protected:
    // Qt delivers a drop only where the drag was accepted, so both the enter and the move event
    // accept it.
    void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    // The base class is not called, so Qt inserts no rows of its own; ShowChosen fills the list.
    void dropEvent(QDropEvent* event) override
    {
        event->acceptProposedAction();
        if (Dropped)
            Dropped();
    }
};

const int kNodeRole = Qt::UserRole;

} // namespace

// FOwned is declared before FModel and so is built first; with the two members swapped, FModel
// would be bound through a pointer not yet set.
TAbakTagsPickerDialog::TAbakTagsPickerDialog(const TXParams* base, TAbakPickMode mode,
                                             std::vector<const TXParam*> disabled, QWidget* parent)
    : QDialog(parent), FOwned(std::make_unique<TAbakTagsPicker>(base, mode, std::move(disabled))), FModel(*FOwned)
{
    Build();
}

// FOwned stays empty here: the caller keeps ownership, and its model must outlive the dialog.
TAbakTagsPickerDialog::TAbakTagsPickerDialog(TAbakTagsPicker& model, QWidget* parent) : QDialog(parent), FModel(model)
{
    Build();
}

void TAbakTagsPickerDialog::Build()
{
    const TAbakPickMode mode = FModel.Mode();
    setObjectName("SelectAbakTagsForm");
    setWindowTitle(U(FModel.Caption()));

    FTree = new QTreeWidget;
    FTree->setObjectName("TreeView");
    FTree->setHeaderHidden(true);
    FTree->setSelectionMode(FModel.TreeMultiSelect() ? QAbstractItemView::ExtendedSelection
                                                     : QAbstractItemView::SingleSelection);
    // Counts in step with nodes, so the number stored in an item is its index there: two groups
    // with two and one sub-groups get 0, 1, 2 and 3, 4.
    int index = 0;
    std::vector<TAbakNode> nodes;
    for (const TAbakTreeItem& group : FModel.Tree()) {
        auto* root = new QTreeWidgetItem(FTree, {U(group.Caption)});
        root->setData(0, kNodeRole, index++);
        nodes.push_back(group.Node);
        for (const TAbakTreeItem& sub : group.Children) {
            auto* child = new QTreeWidgetItem(root, {U(sub.Caption)});
            child->setData(0, kNodeRole, index++);
            nodes.push_back(sub.Node);
        }
    }
    // The lambda holds its own copy of nodes, a local that is gone when Build returns.
    connect(FTree, &QTreeWidget::itemSelectionChanged, this, [this, nodes] {
        // Keep the order the user selected in; Qt's list is by position.
        std::vector<TAbakNode> now;
        for (QTreeWidgetItem* item : FTree->selectedItems())
            now.push_back(nodes[item->data(0, kNodeRole).toInt()]);
        // Deselected nodes leave and new ones go to the end: after B then A the order is B, A;
        // dropping B and taking it again gives A, B.
        std::erase_if(FOrder, [&](const TAbakNode& n) { return std::find(now.begin(), now.end(), n) == now.end(); });
        for (const TAbakNode& n : now)
            if (std::find(FOrder.begin(), FOrder.end(), n) == FOrder.end())
                FOrder.push_back(n);
        TreeSelectionChanged();
    });

    FParams = new QTreeWidget;
    FParams->setObjectName("TagsListView");
    FParams->setRootIsDecorated(false);
    FParams->setHeaderLabels({U("Параметр"), U("Описание")});
    FParams->setColumnWidth(0, 150);
    FParams->setColumnWidth(1, 280);
    FParams->setSelectionBehavior(QAbstractItemView::SelectRows);
    FParams->setSelectionMode(mode == TAbakPickMode::Multi ? QAbstractItemView::ExtendedSelection
                                                           : QAbstractItemView::SingleSelection);
    FParams->setDragEnabled(mode == TAbakPickMode::Multi);
    // Grid lines; a style sheet on items drops the selection colours, so they are named again.
    FParams->setStyleSheet("QTreeView::item { border: 1px solid #d0d0d0; }"
                           "QTreeView::item:selected { background: palette(highlight); color: palette(highlighted-text); }");
    connect(FParams, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (FModel.Mode() != TAbakPickMode::Single)
            return;
        QList<QTreeWidgetItem*> selected = FParams->selectedItems();
        // ShowParams adds one row per parameter in the order of Params(), so the row index is the
        // parameter's index.
        FModel.SelectParam(selected.isEmpty() ? nullptr
                                              : FModel.Params()[FParams->indexOfTopLevelItem(selected.first())]);
    });
    connect(FParams, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (FModel.Mode() == TAbakPickMode::Multi)
            AddSelected();
    });

    auto* chosen = new TChosenList;
    chosen->Dropped = [this] { AddSelected(); };
    FChosen = chosen;
    FChosen->setObjectName("TagsListBox");
    FChosen->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FChosen->setAcceptDrops(true);
    FChosen->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* remove = new QAction(U("Удалить из списка"), FChosen);
    remove->setObjectName("DeleteMenuItem");
    remove->setShortcut(QKeySequence::Delete);
    // Delete works only while the chosen list itself has the focus.
    remove->setShortcutContext(Qt::WidgetShortcut);
    connect(remove, &QAction::triggered, this, [this] { RemoveSelected(); });
    FChosen->addAction(remove);

    FAdd = new QPushButton(U("Добавить"));
    FAdd->setObjectName("AddButton");
    connect(FAdd, &QPushButton::clicked, this, [this] { AddSelected(); });
    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(FAdd);
    rightLayout->addWidget(FChosen);

    auto* splitter = new QSplitter;
    splitter->addWidget(FTree);
    splitter->addWidget(FParams);
    splitter->addWidget(right);
    // Must follow addWidget: a widget without a parent opens as a window of its own when made
    // visible.
    FParams->setVisible(FModel.ShowsParams());
    right->setVisible(FModel.ShowsChosen());
    // The sizes add up to the model's width for the mode: 200 + 440 + 195 = 835 and 190 + 440 =
    // 630.
    if (mode == TAbakPickMode::Multi)
        splitter->setSizes({200, 440, 195});
    else if (mode == TAbakPickMode::Single)
        splitter->setSizes({190, 440, 0});

    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(U("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName("OKButton");
    QPushButton* cancel = buttons->addButton(U("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("CancelButton");
    // Return means OK wherever the focus is; "Добавить" takes Space.
    ok->setDefault(true);
    FAdd->setAutoDefault(false);
    // Left to right, as the lists are read.
    setTabOrder(FTree, FParams);
    setTabOrder(FParams, FAdd);
    setTabOrder(FAdd, FChosen);
    setTabOrder(FChosen, ok);
    setTabOrder(ok, cancel);
    FTree->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter);
    layout->addWidget(buttons);
    resize(FModel.Width(), 445);
}

void TAbakTagsPickerDialog::TreeSelectionChanged()
{
    // Passes the whole order, not just the change, as SelectNodes starts from an empty selection.
    FModel.SelectNodes(FOrder);
    ShowParams();
}

void TAbakTagsPickerDialog::ShowParams()
{
    FParams->clear();
    for (const TXParam* param : FModel.Params())
        new QTreeWidgetItem(FParams, {U(param->Tag()), U(param->Name())});
}

void TAbakTagsPickerDialog::ShowChosen()
{
    FChosen->clear();
    for (const TXParam* param : FModel.Chosen())
        FChosen->addItem(U(param->Tag()));
}

void TAbakTagsPickerDialog::AddSelected()
{
    // Collected in full before Choose, which rebuilds Params() and would shift the indexes under
    // the loop.
    std::vector<const TXParam*> picked;
    for (QTreeWidgetItem* item : FParams->selectedItems())
        picked.push_back(FModel.Params()[FParams->indexOfTopLevelItem(item)]);
    FModel.Choose(picked);
    ShowParams();
    ShowChosen();
}

void TAbakTagsPickerDialog::RemoveSelected()
{
    // The indexes refer to the list as shown, so all are gathered before the model drops any.
    std::vector<int> rows;
    for (QListWidgetItem* item : FChosen->selectedItems())
        rows.push_back(FChosen->row(item));
    FModel.Remove(rows);
    // A removed parameter can return to the middle list if it belongs to the sub-group now shown.
    ShowParams();
    ShowChosen();
}

} // namespace quarn
