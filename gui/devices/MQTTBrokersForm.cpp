#include "gui/devices/MQTTBrokersForm.h"

#include "gui/devices/FormView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quarn {

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.c_str()); }

const char* kCaption = "Настройка связи с MQTT брокерами";

} // namespace

TMQTTForm::TMQTTForm(const TMQTTBrokersList* brokers, QWidget* parent) : QDialog(parent)
{
    setObjectName("MQTTForm");
    setWindowTitle(Q(kCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Passwords show "*" for each character.
    setStyleSheet("QLineEdit { lineedit-password-character: 42; }");

    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout();
    layout->addLayout(body, 1);
    auto* left = new QVBoxLayout();
    FList = new QTreeWidget(this);
    FList->setObjectName("BrokersListView");
    FList->setRootIsDecorated(false);
    FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FList->setHeaderLabels({Q("Название"), Q("Адрес")});
    FList->setColumnWidth(0, 100);
    FList->setColumnWidth(1, 150);
    FList->setMinimumWidth(256);
    left->addWidget(FList);
    auto* listButtons = new QHBoxLayout();
    auto* add = new QPushButton(Q("Добавить"), this);
    add->setObjectName("AddButton");
    auto* remove = new QPushButton(Q("Удалить"), this);
    remove->setObjectName("DeleteButton");
    auto* duplicate = new QPushButton(Q("Дублировать"), this);
    duplicate->setObjectName("DublicateButton");
    listButtons->addWidget(add);
    listButtons->addWidget(remove);
    listButtons->addWidget(duplicate);
    left->addLayout(listButtons);
    body->addLayout(left);

    FView = new TFormView(FModel.Form(), {}, this);
    FView->setObjectName("SettingsPanel");
    FView->setMinimumWidth(300);
    body->addWidget(FView, 1);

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
        return QMessageBox::question(this, windowTitle(), Q(question), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    connect(add, &QPushButton::clicked, this, [this] { FModel.AddNew(); });
    connect(remove, &QPushButton::clicked, this, [this] { DeleteClicked(); });
    connect(duplicate, &QPushButton::clicked, this, [this] { FModel.Duplicate(); });
    connect(ok, &QPushButton::clicked, this, [this] { TryAccept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(FList, &QTreeWidget::itemSelectionChanged, this, [this] { ListSelectionChanged(); });

    FModel.OnRowsChanged = [this] { FillRows(); };
    FModel.OnTextsChanged = [this] { UpdateTexts(); };
    if (brokers)
        FModel.Fill(*brokers);
    FillRows();
    resize(std::max(sizeHint().width(), 720), 537);
}

TMQTTForm::~TMQTTForm()
{
    // The view refers to the model's form: it goes first.
    FModel.OnRowsChanged = nullptr;
    FModel.OnTextsChanged = nullptr;
    delete FView;
    FView = nullptr;
}

void TMQTTForm::FillRows()
{
    FFilling = true;
    FList->clear();
    for (int row = 0; row < FModel.RowCount(); ++row) {
        const auto texts = FModel.RowTexts(row);
        new QTreeWidgetItem(FList, {Q(texts[0]), Q(texts[1])});
    }
    for (int row : FModel.SelectedRows()) {
        FList->setCurrentItem(FList->topLevelItem(row), 0, QItemSelectionModel::NoUpdate);
        FList->topLevelItem(row)->setSelected(true);
    }
    FFilling = false;
}

void TMQTTForm::UpdateTexts()
{
    for (int row = 0; row < FModel.RowCount() && row < FList->topLevelItemCount(); ++row) {
        const auto texts = FModel.RowTexts(row);
        FList->topLevelItem(row)->setText(0, Q(texts[0]));
        FList->topLevelItem(row)->setText(1, Q(texts[1]));
    }
}

void TMQTTForm::ListSelectionChanged()
{
    if (FFilling)
        return;
    std::vector<int> rows;
    for (QTreeWidgetItem* item : FList->selectedItems())
        rows.push_back(FList->indexOfTopLevelItem(item));
    FModel.Select(rows);
}

void TMQTTForm::DeleteClicked()
{
    if (FModel.SelectedRows().empty() || !Confirm("Вы действительно хотите удалить выбранные MQTT брокеры?"))
        return;
    FModel.DeleteSelected();
}

void TMQTTForm::TryAccept()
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
