#include "gui/devices/ChannelsForm.h"

#include "engine/channels/ChannelKindChoice.h"
#include "gui/devices/FormView.h"
#include "gui/main/DialogsControl.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quarn {

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.c_str()); }

const char* kCaption = "Каналы связи";

// Passwords show "*" for each character.
const char* kMaskStyle = "QLineEdit { lineedit-password-character: 42; }";

} // namespace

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
    : QDialog(parent), FModel(std::move(ports))
{
    setObjectName("ChannelsForm");
    setWindowTitle(Q(kCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setStyleSheet(kMaskStyle);

    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout();
    layout->addLayout(body, 1);

    auto* left = new QVBoxLayout();
    FList = new QTreeWidget(this);
    FList->setObjectName("ChannelsView");
    FList->setRootIsDecorated(false);
    FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FList->setHeaderLabels({Q("Название"), Q("IP адрес (COM)"), Q("Порт"), Q("Тип")});
    FList->header()->setSectionsClickable(true);
    FList->setColumnWidth(0, 150);
    FList->setColumnWidth(1, 120);
    FList->setColumnWidth(2, 60);
    FList->setMinimumWidth(440);
    FList->setContextMenuPolicy(Qt::ActionsContextMenu);
    left->addWidget(FList);
    auto* listButtons = new QHBoxLayout();
    auto* add = new QPushButton(Q("Добавить"), this);
    add->setObjectName("AddButton");
    auto* remove = new QPushButton(Q("Удалить"), this);
    remove->setObjectName("DeleteButton");
    auto* duplicate = new QPushButton(Q("Дубликат"), this);
    duplicate->setObjectName("Button1");
    listButtons->addWidget(add);
    listButtons->addWidget(remove);
    listButtons->addWidget(duplicate);
    listButtons->addStretch(1);
    left->addLayout(listButtons);
    body->addLayout(left, 1);

    FView = new TFormView(FModel.Form(), {}, this);
    FView->setObjectName("EditorPanel");
    FView->setMinimumWidth(360);
    body->addWidget(FView);

    auto* clone = new QAction(Q("Дубликат"), FList);
    clone->setObjectName("CloneMenuItem");
    clone->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    clone->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    auto* deleteItem = new QAction(Q("Удалить"), FList);
    deleteItem->setObjectName("DeleteChannalMenuItem");
    deleteItem->setShortcut(QKeySequence(Qt::Key_Delete));
    deleteItem->setShortcutContext(Qt::WidgetShortcut);
    FList->addAction(clone);
    FList->addAction(deleteItem);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OkButton");
    ok->setDefault(true);
    auto* cancel = new QPushButton(Q("Отмена"), this);
    cancel->setObjectName("CancelButton");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    Confirm = [this](const std::string& question) {
        return QMessageBox::question(this, Q(kCaption), Q(question), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    const auto duplicateNow = [this] {
        ListSelectionChanged();
        FModel.Duplicate();
    };
    connect(add, &QPushButton::clicked, this, [this] { AddClicked(); });
    connect(remove, &QPushButton::clicked, this, [this] { DeleteClicked(); });
    connect(duplicate, &QPushButton::clicked, this, duplicateNow);
    connect(clone, &QAction::triggered, this, duplicateNow);
    connect(deleteItem, &QAction::triggered, this, [this] { DeleteClicked(); });
    connect(ok, &QPushButton::clicked, this, [this] { TryAccept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(FList->header(), &QHeaderView::sectionClicked, this, [this](int column) { FModel.SortByColumn(column); });
    connect(FList, &QTreeWidget::itemSelectionChanged, this, [this] { ListSelectionChanged(); });

    FModel.OnRowsChanged = [this] { FillRows(); };
    FModel.OnTextsChanged = [this] { UpdateTexts(); };
    FModel.Fill(channels);
    FillRows();
    // The fields hidden before the first show still count in the layouts' caches.
    for (QLayout* child : findChildren<QLayout*>())
        child->invalidate();
    resize(860, 620);
}

TChannelsForm::~TChannelsForm()
{
    // The view refers to the model's form: it goes first.
    FModel.OnRowsChanged = nullptr;
    FModel.OnTextsChanged = nullptr;
    delete FView;
    FView = nullptr;
}

void TChannelsForm::FillRows()
{
    FFilling = true;
    FList->clear();
    for (int row = 0; row < FModel.RowCount(); ++row) {
        QStringList texts;
        for (const std::string& text : FModel.RowTexts(row))
            texts << Q(text);
        new QTreeWidgetItem(FList, texts);
    }
    const std::vector<int> selected = FModel.SelectedRows();
    const int focused = FModel.RowOf(FModel.Focused());
    if (focused >= 0)
        FList->setCurrentItem(FList->topLevelItem(focused), 0, QItemSelectionModel::NoUpdate);
    for (int row : selected)
        FList->topLevelItem(row)->setSelected(true);
    FFilling = false;
}

void TChannelsForm::UpdateTexts()
{
    for (int row = 0; row < FModel.RowCount() && row < FList->topLevelItemCount(); ++row) {
        const auto texts = FModel.RowTexts(row);
        for (int column = 0; column < static_cast<int>(texts.size()); ++column)
            FList->topLevelItem(row)->setText(column, Q(texts[static_cast<size_t>(column)]));
    }
}

void TChannelsForm::ListSelectionChanged()
{
    if (FFilling)
        return;
    std::vector<int> rows;
    for (QTreeWidgetItem* item : FList->selectedItems())
        rows.push_back(FList->indexOfTopLevelItem(item));
    QTreeWidgetItem* current = FList->currentItem();
    FModel.Select(rows, current && current->isSelected() ? FList->indexOfTopLevelItem(current) : -1);
}

void TChannelsForm::AddClicked()
{
    TCreateChannelForm chooser(this);
    if (ExecRegistered(chooser) == QDialog::Accepted)
        FModel.AddChannelOfKind(chooser.KindBox()->currentIndex());
}

void TChannelsForm::DeleteClicked()
{
    ListSelectionChanged();
    if (FModel.Selected().empty() || !Confirm("Вы действительно хотите удалить выбранные каналы?"))
        return;
    FModel.DeleteSelected();
}

void TChannelsForm::TryAccept()
{
    std::string focus;
    if (FModel.Accept(focus)) {
        accept();
        return;
    }
    if (!focus.empty())
        FView->FocusField(focus);
}

} // namespace quarn
