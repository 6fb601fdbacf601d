/*
 * Shows a device's system tags with their MQTT broker and topic, and edits or clears one binding
 * at a time. A row number is also the tag's index in SystemTags(), so Fill, FillRow, EditRow and
 * DeleteRow pass plain row numbers. EditRow works on a clone of the tag, and the real tag changes
 * only when the dialog is accepted.
 */
#include "gui/devices/DeviceMQTTBind.h"

#include "engine/Device.h"
#include "gui/devices/FormDialog.h"
#include "gui/main/DialogsControl.h"

#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quarn {

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.c_str()); }

} // namespace

TDeviceMQTTBind::TDeviceMQTTBind(TDevice& device, const TEditContext& context, QWidget* parent)
    : QWidget(parent), FDevice(device), FContext(context)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FList = new QTreeWidget(this);
    FList->setObjectName("TagsListView");
    FList->setRootIsDecorated(false);
    FList->setHeaderLabels({Q("Системный тег"), Q("MQTT брокер"), Q("MQTT topic")});
    FList->setColumnWidth(0, 150);
    FList->setColumnWidth(1, 150);
    FList->setColumnWidth(2, 250);
    FList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FList->setContextMenuPolicy(Qt::CustomContextMenu);
    FList->setMinimumSize(420, 200);
    layout->addWidget(FList);
    connect(FList, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { EditRow(FList->indexOfTopLevelItem(item)); });
    connect(FList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The blank space below the rows has no item, so the row is -1 and no menu opens.
        const int row = FList->indexOfTopLevelItem(FList->itemAt(at));
        if (row < 0)
            return;
        QMenu menu(this);
        QAction* edit = menu.addAction(Q("Редактировать"));
        QAction* remove = menu.addAction(Q("Удалить"));
        // A dismissed menu returns nullptr, which matches neither action.
        QAction* chosen = menu.exec(FList->viewport()->mapToGlobal(at));
        if (chosen == edit)
            EditRow(row);
        else if (chosen == remove)
            DeleteRow(row);
    });
    Fill();
}

void TDeviceMQTTBind::Fill()
{
    FList->clear();
    for (int i = 0; i < FDevice.SystemTags().Count(); ++i) {
        // Naming the list as parent appends the item, so it lands at row i, where FillRow looks
        // for it.
        auto* item = new QTreeWidgetItem(FList);
        item->setToolTip(0, Q(std::string(FDevice.SystemTags().GetItem(i)->Description())));
        FillRow(i);
    }
}

void TDeviceMQTTBind::FillRow(int row)
{
    const TTag* tag = FDevice.SystemTags().GetItem(row);
    QTreeWidgetItem* item = FList->topLevelItem(row);
    item->setText(0, Q(std::string(tag->Name())));
    item->setText(1, Q(std::string(tag->MQTTBroker())));
    item->setText(2, Q(tag->MQTTTopic()));
}

bool TDeviceMQTTBind::EditRow(int row)
{
    TTag* tag = FDevice.SystemTags().GetItem(row);
    if (!tag || !isEnabled())
        return false;
    TFormDialog dialog(this);
    dialog.setWindowTitle(Q("Настройки MQTT"));
    dialog.setObjectName("MQTTTagForm");
    std::unique_ptr<TTag> clone = tag->CloneSelf();
    // The page's fields must be declared before BuildView draws them; they work on the clone, so
    // Cancel leaves the tag as it was.
    AddMQTTTagPage(dialog.Form(), *clone, FContext);
    dialog.BuildView();
    if (ExecRegistered(dialog) != QDialog::Accepted)
        return false;
    tag->Assign(*clone);
    FillRow(row);
    return true;
}

void TDeviceMQTTBind::DeleteRow(int row)
{
    TTag* tag = FDevice.SystemTags().GetItem(row);
    if (!tag || !isEnabled())
        return;
    // Only the binding is emptied, without a question; the system tag stays in the device and in
    // the list.
    tag->SetMQTTBroker("");
    tag->SetMQTTTopic("");
    FillRow(row);
}

} // namespace quarn
