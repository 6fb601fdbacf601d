/*
 * Shows the channels editor and the small dialog that asks for the kind of a new channel. Buttons,
 * menu actions and header clicks end in calls to FModel, which changes its channels and reports
 * back through OnRowsChanged and OnTextsChanged; the form answers by refilling the list or
 * updating its texts. Duplicating and deleting work on the model's selection, so
 * ListSelectionChanged runs before them. The destructor takes the callbacks and the view away
 * while the model is still alive.
 */
#include "gui/devices/ChannelsForm.h"

#include "engine/channels/ChannelKindChoice.h"
#include "gui/devices/FormView.h"
#include "gui/main/DialogsControl.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quarn {

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.c_str()); }

} // namespace

// The dialog changes nothing itself. The caller reads the index of KindBox after OK and passes it
// back into a TChannelKindChoice, so the box has to keep the order of TChannelKindChoice::Items().
TCreateChannelForm::TCreateChannelForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("CreateChannelForm");
    setWindowTitle(Q(TChannelKindChoice::kCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Q(TChannelKindChoice::kLabel), this));
    FKindBox = new QComboBox(this);
    FKindBox->setObjectName("ChannelTypeBox");
    for (const std::string& item : TChannelKindChoice::Items())
        FKindBox->addItem(Q(item));
    FKindBox->setCurrentIndex(TChannelKindChoice().ItemIndex());
    layout->addWidget(FKindBox);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OkButton");
    ok->setDefault(true);
    auto* cancel = new QPushButton(QString::fromUtf8("Отмена"), this);
    cancel->setObjectName("CancelButton");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TChannelsForm::TChannelsForm(const TChannelsList& channels, std::vector<std::string> ports, QWidget* parent)
    : TListEditorForm("ChannelsForm", "Каналы связи", "ChannelsView",
                      {Q("Название"), Q("IP адрес (COM)"), Q("Порт"), Q("Тип")}, parent),
      FModel(std::move(ports))
{
    QTreeWidget* list = List();
    list->header()->setSectionsClickable(true);
    list->setColumnWidth(0, 150);
    list->setColumnWidth(1, 120);
    list->setColumnWidth(2, 60);
    list->setMinimumWidth(440);
    // With this policy Qt builds the context menu from the list's own actions, so addAction below
    // supplies both the menu item and its shortcut.
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    QPushButton* add = AddListButton("AddButton", "Добавить");
    QPushButton* remove = AddListButton("DeleteButton", "Удалить");
    QPushButton* duplicate = AddListButton("Button1", "Дубликат");
    BuildView(FModel.Form(), "EditorPanel");
    View()->setMinimumWidth(360);

    auto* clone = new QAction(Q("Дубликат"), list);
    clone->setObjectName("CloneMenuItem");
    clone->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    clone->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    auto* deleteItem = new QAction(Q("Удалить"), list);
    deleteItem->setObjectName("DeleteChannalMenuItem");
    deleteItem->setShortcut(QKeySequence(Qt::Key_Delete));
    // Delete acts only while the list itself has the focus, so the key still erases text in an
    // editor field.
    deleteItem->setShortcutContext(Qt::WidgetShortcut);
    list->addAction(clone);
    list->addAction(deleteItem);

    // Shared by the button and the menu action. Duplicate clones the model's focused channel,
    // hence the selection step just before it.
    const auto duplicateNow = [this] {
        if (RefuseWhileRed())
            return;
        ListSelectionChanged();
        FModel.Duplicate();
    };
    connect(add, &QPushButton::clicked, this, [this] { AddClicked(); });
    connect(remove, &QPushButton::clicked, this, [this] { DeleteClicked(); });
    connect(duplicate, &QPushButton::clicked, this, duplicateNow);
    connect(clone, &QAction::triggered, this, duplicateNow);
    connect(deleteItem, &QAction::triggered, this, [this] { DeleteClicked(); });
    connect(list->header(), &QHeaderView::sectionClicked, this, [this](int column) { FModel.SortByColumn(column); });

    FModel.OnRowsChanged = [this] { FillRows(); };
    FModel.OnTextsChanged = [this] { UpdateTexts(); };
    FModel.Fill(channels);
    // Fill ends with Select on row 0, which raises no row callback, and an empty source raises
    // none at all, so the final state is drawn here.
    FillRows();
    resize(860, 620);
}

TChannelsForm::~TChannelsForm()
{
    // FModel is a member and is destroyed before the base class part. The view works on
    // FModel.Form(), so it has to go first, and no callback may reach the form meanwhile.
    FModel.OnRowsChanged = nullptr;
    FModel.OnTextsChanged = nullptr;
    DropView();
}

std::vector<std::string> TChannelsForm::RowTexts(int row) const
{
    const auto texts = FModel.RowTexts(row);
    return {texts.begin(), texts.end()};
}

void TChannelsForm::AddClicked()
{
    if (RefuseWhileRed())
        return;
    TCreateChannelForm chooser(this);
    if (ExecRegistered(chooser) == QDialog::Accepted)
        FModel.AddChannelOfKind(chooser.KindBox()->currentIndex());
}

void TChannelsForm::DeleteClicked()
{
    // There is no RefuseWhileRed here, so a channel with a red field can still be deleted. With
    // nothing selected the question is not asked.
    ListSelectionChanged();
    if (FModel.Selected().empty() || !Confirm("Вы действительно хотите удалить выбранные каналы?"))
        return;
    FModel.DeleteSelected();
}

} // namespace quarn
