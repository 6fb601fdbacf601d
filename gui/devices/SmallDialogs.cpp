/*
 * Builds the small modal dialogs in code and returns what the user chose. The group-name and
 * tag-settings dialogs fill a TFormDialog from a builder function and edit a local copy, while the
 * device chooser and the predefined-group dialog lay out their own widgets. Apart from the value
 * dialog, they run through ExecRegistered, so a start of polling cancels them. A cancelled dialog
 * gives dtNone or false.
 */
#include "gui/devices/SmallDialogs.h"

#include "engine/Tag.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/FormDialog.h"
#include "gui/main/DialogsControl.h"
#include "gui/devices/SmallForms.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarn {

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.c_str()); }

// OK and Cancel at the bottom right.
void AddButtons(QDialog* dialog, QVBoxLayout* layout, const char* okText)
{
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = new QPushButton(QString::fromUtf8(okText), dialog);
    ok->setObjectName("OKButton");
    ok->setDefault(true);
    auto* cancel = new QPushButton(QString::fromUtf8("Отмена"), dialog);
    cancel->setObjectName("CancelButton");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

} // namespace

TSelectDeviceForm::TSelectDeviceForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("SelectDeviceForm");
    setWindowTitle(Q("Выбор устройства"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Q("Выберите устройство"), this));
    FList = new QListWidget(this);
    FList->setObjectName("DevicesListBox");
    for (const TChooserItem& item : ChooserItems()) {
        // Constructing the item with FList as its parent also appends it to the list.
        auto* row = new QListWidgetItem(Q(item.Text), FList);
        // The device kind travels with the row, so reading the choice back depends neither on the
        // row's position nor on its text.
        row->setData(Qt::UserRole, static_cast<int>(item.Kind));
    }
    // The first kind is selected from the start, so OK or Enter gives a valid choice at once.
    FList->setCurrentRow(0);
    FList->setMinimumSize(300, 400);
    layout->addWidget(FList);
    AddButtons(this, layout, "ОК");
    // A double click on a kind does the same as selecting it and pressing OK.
    connect(FList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

TDeviceType TSelectDeviceForm::GetSelectedDeviceType() const
{
    const QList<QListWidgetItem*> selected = FList->selectedItems();
    return selected.isEmpty() ? dtNone : static_cast<TDeviceType>(selected.first()->data(Qt::UserRole).toInt());
}

TDeviceType SelectDeviceType(QWidget* owner)
{
    TSelectDeviceForm chooser(owner);
    return ExecRegistered(chooser) == QDialog::Accepted ? chooser.GetSelectedDeviceType() : dtNone;
}

bool AskGroupNameDialog(QWidget* owner, const std::string& caption, std::string& name)
{
    TFormDialog dialog(owner);
    dialog.setObjectName("GroupEditForm");
    dialog.setWindowTitle(Q(caption));
    // The form writes into this copy, and the caller's name changes only after OK.
    std::string entered = name;
    BuildGroupNameForm(dialog.Form(), entered);
    dialog.BuildView();
    dialog.setMinimumWidth(306);
    if (ExecRegistered(dialog) != QDialog::Accepted)
        return false;
    name = entered;
    return true;
}

bool AskTagsSettingsDialog(QWidget* owner, TTagsSettings& settings)
{
    TFormDialog dialog(owner);
    dialog.setObjectName("TagsGroupSettingsForm");
    dialog.setWindowTitle(Q("Настройки тегов"));
    // As with the group name, a cancelled dialog leaves the caller's settings as they were.
    TTagsSettings entered = settings;
    BuildTagsSettingsForm(dialog.Form(), entered);
    dialog.BuildView();
    if (ExecRegistered(dialog) != QDialog::Accepted)
        return false;
    settings = entered;
    return true;
}

bool AskValueDialog(QWidget* owner, TTag& tag, std::string& text, Variant& value)
{
    TFormDialog dialog(owner);
    dialog.setObjectName("ValueForm");
    dialog.setWindowTitle(Q("Ввод данных"));
    // Here the form is bound directly to the caller's text and value, with no copy between; they
    // are meaningful only when the function returns true.
    BuildValueForm(dialog.Form(), tag, text, value);
    const std::string tagName(tag.Name());
    // Supplies the widget for the custom field ValNameLabel that BuildValueForm declares; the two
    // names must match. The lambda keeps its own copy of the tag name.
    dialog.BuildView({{"ValNameLabel", [tagName](QWidget* parent) -> QWidget* {
                           auto* label = new QLabel(Q(tagName), parent);
                           QFont font = label->font();
                           font.setBold(true);
                           font.setPointSize(13);
                           label->setFont(font);
                           return label;
                       }}});
    dialog.setMinimumWidth(300);
    // Plain exec leaves this dialog out of the registered list, so CancelOpenDialogs does not
    // close it and a value can be entered while polling runs.
    return dialog.exec() == QDialog::Accepted;
}

bool AskPredefinedGroupDialog(QWidget* owner, const TDevice& device, std::string& group)
{
    QDialog dialog(owner);
    dialog.setObjectName("GroupsListForm");
    dialog.setWindowTitle(Q("Добавление группы"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(Q("Группа с параметрами"), &dialog));
    auto* box = new QComboBox(&dialog);
    box->setObjectName("GroupsBox");
    for (const std::string& name : PredefinedGroups(device))
        box->addItem(Q(name));
    // A device without predefined groups leaves the box empty with index -1, and the check after
    // the dialog then returns false even on OK.
    box->setCurrentIndex(box->count() > 0 ? 0 : -1);
    box->setMinimumWidth(280);
    layout->addWidget(box);
    AddButtons(&dialog, layout, "OK");
    if (ExecRegistered(dialog) != QDialog::Accepted || box->currentIndex() < 0)
        return false;
    // Written only on success; otherwise the caller's group stays untouched.
    group = box->currentText().toStdString();
    return true;
}

} // namespace quarn
