/*
 * Lets the user choose, for each kind of device, which columns are shown and in what order. Each
 * button changes the dialog's own settings copy first and then calls Refill, which rebuilds both
 * lists from it; the lists themselves hold no state that counts. The kind box and the list items
 * carry raw pointers into that copy, so the objects they point to must stay alive as long as the
 * entries do.
 */
#include "gui/main/ColumnsViewForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarn {

namespace {

constexpr int kColumnRole = Qt::UserRole;

// Reverses the cast made in Refill; it is valid only for items created there.
TDeviceColumn* ColumnOf(const QListWidgetItem* item)
{
    return reinterpret_cast<TDeviceColumn*>(item->data(kColumnRole).value<quintptr>());
}

} // namespace

TColumnsViewForm::TColumnsViewForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("ColumnsViewForm");
    setWindowTitle(QString::fromUtf8("Колонки устройств"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8("Тип устройства"), this), 0, 0);
    FKindBox = new QComboBox(this);
    FKindBox->setObjectName("DeviceTypeBox");
    // Inside this loop "layout" is a column list and hides the grid of the same name.
    for (TDeviceColumnsList* layout : FSett.DialogLayouts())
        FKindBox->addItem(QString::fromStdString(layout->Caption()),
                          QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(layout)));
    layout->addWidget(FKindBox, 0, 1, 1, 2);
    layout->addWidget(new QLabel(QString::fromUtf8("Скрытые колонки"), this), 1, 0);
    layout->addWidget(new QLabel(QString::fromUtf8("Показанные колонки"), this), 1, 2);
    FHidden = new QListWidget(this);
    FHidden->setObjectName("HiddenColumnsBox");
    FVisible = new QListWidget(this);
    FVisible->setObjectName("VisibleColumnsBox");
    for (QListWidget* box : {FHidden, FVisible}) {
        box->setSelectionMode(QAbstractItemView::ExtendedSelection);
        box->setMinimumSize(220, 260);
    }
    layout->addWidget(FHidden, 2, 0);
    layout->addWidget(FVisible, 2, 2);
    auto* moves = new QVBoxLayout;
    const auto button = [this, moves](const char* text, const char* name, auto handler) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(name);
        b->setFixedWidth(40);
        connect(b, &QPushButton::clicked, this, handler);
        moves->addWidget(b);
    };
    moves->addStretch();
    button(">", "ShowButton", [this] { ShowSelected(false); });
    button(">>", "ShowAllButton", [this] { ShowSelected(true); });
    button("<", "HideButton", [this] { HideSelected(false); });
    button("<<", "HideAllButton", [this] { HideSelected(true); });
    moves->addStretch();
    layout->addLayout(moves, 2, 1);
    auto* order = new QVBoxLayout;
    auto* up = new QPushButton("^", this);
    up->setObjectName("UpButton");
    auto* down = new QPushButton("v", this);
    down->setObjectName("DownButton");
    for (QPushButton* b : {up, down})
        b->setFixedWidth(40);
    connect(up, &QPushButton::clicked, this, [this] { MoveSelected(true); });
    connect(down, &QPushButton::clicked, this, [this] { MoveSelected(false); });
    order->addStretch();
    order->addWidget(up);
    order->addWidget(down);
    order->addStretch();
    layout->addLayout(order, 2, 3);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8("Отмена"));
    // The reset role neither accepts nor rejects, so the dialog stays open after the defaults are
    // loaded.
    auto* defaults = buttons->addButton(QString::fromUtf8("По умолчанию"), QDialogButtonBox::ResetRole);
    defaults->setObjectName("DefaultButton");
    connect(defaults, &QPushButton::clicked, this, [this] { Defaults(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons, 3, 0, 1, 4);
    // Connected only after the box is filled: the first addItem already changes the current index,
    // and Refill would then run before the two lists exist. The call below does the first fill
    // instead.
    connect(FKindBox, &QComboBox::currentIndexChanged, this, [this] { Refill(); });
    Refill();
}

TDeviceColumnsList* TColumnsViewForm::Layout() const
{
    // An empty box yields an invalid variant, which converts to 0 and so to a null pointer; Refill
    // tests for that.
    return reinterpret_cast<TDeviceColumnsList*>(FKindBox->currentData().value<quintptr>());
}

void TColumnsViewForm::Refill()
{
    // Clearing deletes the items and with them the selection, so pointers to items must not be
    // kept across a Refill.
    FHidden->clear();
    FVisible->clear();
    const TDeviceColumnsList* layout = Layout();
    if (!layout)
        return;
    for (int i = 0; i < layout->Count(); ++i) {
        TDeviceColumn* column = layout->GetItem(i);
        // Run-only columns appear in neither list, so the buttons cannot show or hide them.
        if (column->ViewMode == dcvmRun)
            continue;
        // The constructor appends the item to the list it is given, so both lists keep the
        // layout's order.
        auto* item = new QListWidgetItem(QString::fromStdString(column->Name), column->Visible ? FVisible : FHidden);
        item->setData(kColumnRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(column)));
    }
}

void TColumnsViewForm::ShowSelected(bool all)
{
    // Only flags change inside the loop; the items move in Refill afterwards, so the row numbers
    // stay valid while looping. A column shown again returns to its place in the layout, not to
    // the end of the list.
    for (int i = 0; i < FHidden->count(); ++i)
        if (all || FHidden->item(i)->isSelected())
            ColumnOf(FHidden->item(i))->Visible = true;
    Refill();
}

void TColumnsViewForm::HideSelected(bool all)
{
    for (int i = 0; i < FVisible->count(); ++i)
        if (all || FVisible->item(i)->isSelected())
            ColumnOf(FVisible->item(i))->Visible = false;
    Refill();
}

void TColumnsViewForm::MoveSelected(bool up)
{
    int selected = -1;
    // Several rows may be selected, but only the topmost one moves.
    for (int i = 0; i < FVisible->count() && selected < 0; ++i)
        if (FVisible->item(i)->isSelected())
            selected = i;
    const int other = up ? selected - 1 : selected + 1;
    // The test for no selection is needed on its own: with selected at -1, moving down gives other
    // = 0, which looks like a valid row.
    if (selected < 0 || other < 0 || other >= FVisible->count())
        return;
    // The column passes the neighbouring shown column, over hidden and
    // run-only columns between them.
    TDeviceColumnsList* layout = Layout();
    const TDeviceColumn* first = ColumnOf(FVisible->item(selected));
    const TDeviceColumn* second = ColumnOf(FVisible->item(other));
    int a = -1;
    int b = -1;
    // List rows skip the columns that are not shown, so both positions are looked up in the full
    // layout. With A, a hidden H and B, moving B up has rows 1 and 0 but exchanges positions 2 and
    // 0.
    for (int i = 0; i < layout->Count(); ++i) {
        if (layout->GetItem(i) == first)
            a = i;
        if (layout->GetItem(i) == second)
            b = i;
    }
    layout->Exchange(a, b);
    Refill();
    // Refill dropped the selection; selecting the column's new row lets repeated clicks carry the
    // same column further.
    FVisible->item(other)->setSelected(true);
}

void TColumnsViewForm::Defaults()
{
    const TAppViewSettings defaults;
    // Replaces the settings as a whole, not just the kind on display. The kind box is not
    // refilled, so its pointers rely on Assign keeping the same list objects.
    FSett.Assign(defaults);
    Refill();
}

} // namespace quarn
