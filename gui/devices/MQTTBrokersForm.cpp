/*
 * Connects the shared list-editor window to the brokers model. Button clicks go to FModel, which
 * changes the brokers and calls back through OnRowsChanged or OnTextsChanged, and those callbacks
 * redraw the list from the overrides here.
 */
#include "gui/devices/MQTTBrokersForm.h"

#include "gui/devices/FormView.h"

#include <QPushButton>
#include <QTreeWidget>

namespace quarn {

namespace {

QString Q(const char* text) { return QString::fromUtf8(text); }

} // namespace

TMQTTForm::TMQTTForm(const TMQTTBrokersList* brokers, QWidget* parent)
    : TListEditorForm("MQTTForm", "Настройка связи с MQTT брокерами", "BrokersListView", {Q("Название"), Q("Адрес")},
                      parent)
{
    QTreeWidget* list = List();
    list->setColumnWidth(0, 100);
    list->setColumnWidth(1, 150);
    list->setMinimumWidth(256);
    QPushButton* add = AddListButton("AddButton", "Добавить");
    QPushButton* remove = AddListButton("DeleteButton", "Удалить");
    QPushButton* duplicate = AddListButton("DublicateButton", "Дублировать");
    BuildView(FModel.Form(), "SettingsPanel");
    View()->setMinimumWidth(300);

    connect(add, &QPushButton::clicked, this, [this] {
        if (!RefuseWhileRed())
            FModel.AddNew();
    });
    // Unlike adding and duplicating, deleting does not ask RefuseWhileRed, so a broker with a red
    // field can still be removed.
    connect(remove, &QPushButton::clicked, this, [this] { DeleteClicked(); });
    connect(duplicate, &QPushButton::clicked, this, [this] {
        if (!RefuseWhileRed())
            FModel.Duplicate();
    });

    FModel.OnRowsChanged = [this] { FillRows(); };
    FModel.OnTextsChanged = [this] { UpdateTexts(); };
    if (brokers)
        FModel.Fill(*brokers);
    // Fill ends by selecting row 0 without a notification, so the list is filled once more here;
    // this also covers a null brokers pointer.
    FillRows();
    resize(720, 537);
}

TMQTTForm::~TMQTTForm()
{
    // FModel is destroyed after this body and changes its selection on the way out, so the
    // callbacks must be gone by then. The view goes too, as it was built from the model's form.
    FModel.OnRowsChanged = nullptr;
    FModel.OnTextsChanged = nullptr;
    DropView();
}

std::vector<std::string> TMQTTForm::RowTexts(int row) const
{
    const auto texts = FModel.RowTexts(row);
    return {texts.begin(), texts.end()};
}

int TMQTTForm::FocusedRow() const
{
    const std::vector<int> rows = FModel.SelectedRows();
    // -1 stands for no single row: with rows 1 and 3 selected, neither has the focus.
    return rows.size() == 1 ? rows.front() : -1;
}

void TMQTTForm::DeleteClicked()
{
    if (FModel.SelectedRows().empty() || !Confirm("Вы действительно хотите удалить выбранные MQTT брокеры?"))
        return;
    FModel.DeleteSelected();
}

} // namespace quarn
