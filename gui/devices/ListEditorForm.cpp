/*
 * Lays out a dialog with a row list on the left, a field view on the right and the closing buttons
 * below, and keeps the list in step with a model that the subclass reaches through virtual
 * methods. FillRows, UpdateTexts and ShowModelSelection carry the model's state to the list, while
 * ListSelectionChanged carries the user's selection back. FFilling is set while the code itself
 * changes the selection, so that the signals this raises do not reach the model. A subclass adds
 * its list buttons first, then calls BuildView.
 */
#include "gui/devices/ListEditorForm.h"

#include "gui/devices/FormModel.h"
#include "gui/devices/FormView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quarn {

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.c_str()); }

} // namespace

// The list starts without rows, because FillRows needs the subclass's virtual methods, which
// cannot be called while this base is being constructed.
TListEditorForm::TListEditorForm(const char* objectName, const char* caption, const char* listName,
                                 const QStringList& headers, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(Q(caption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Passwords show "*" for each character.
    setStyleSheet("QLineEdit { lineedit-password-character: 42; }");

    auto* layout = new QVBoxLayout(this);
    FBody = new QHBoxLayout();
    layout->addLayout(FBody, 1);
    auto* left = new QVBoxLayout();
    FList = new QTreeWidget(this);
    FList->setObjectName(listName);
    FList->setRootIsDecorated(false);
    FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FList->setHeaderLabels(headers);
    left->addWidget(FList);
    FListButtons = new QHBoxLayout();
    left->addLayout(FListButtons);
    FBody->addLayout(left);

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
        // An answer other than Yes counts as no, including closing the box.
        return QMessageBox::question(this, windowTitle(), Q(question), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    // OK goes through TryAccept so that a refused field keeps the dialog open; cancelling skips
    // that check.
    connect(ok, &QPushButton::clicked, this, [this] { TryAccept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(FList, &QTreeWidget::itemSelectionChanged, this, [this] { ListSelectionChanged(); });
}

QPushButton* TListEditorForm::AddListButton(const char* name, const char* text)
{
    auto* button = new QPushButton(Q(text), this);
    button->setObjectName(name);
    FListButtons->addWidget(button);
    return button;
}

void TListEditorForm::BuildView(TFormModel& form, const char* viewName)
{
    // The stretch pushes the buttons added so far to the left. A button added after this call
    // would end up to the right of the gap.
    FListButtons->addStretch(1);
    FView = new TFormView(form, {}, this);
    FView->setObjectName(viewName);
    FBody->addWidget(FView, 1);
}

void TListEditorForm::DropView()
{
    // The null matters as much as the delete: RefuseWhileRed and TryAccept test FView before they
    // move the focus.
    delete FView;
    FView = nullptr;
}

void TListEditorForm::FillRows()
{
    FFilling = true;
    FList->clear();
    for (int row = 0; row < RowCount(); ++row) {
        QStringList texts;
        for (const std::string& text : RowTexts(row))
            texts << Q(text);
        new QTreeWidgetItem(FList, texts);
    }
    // NoUpdate makes the row current without selecting it, since the selected rows are set
    // separately below. Both kinds of row are looked up by number, so the model must name rows
    // below RowCount().
    if (const int focused = FocusedRow(); focused >= 0)
        FList->setCurrentItem(FList->topLevelItem(focused), 0, QItemSelectionModel::NoUpdate);
    for (int row : SelectedRows())
        FList->topLevelItem(row)->setSelected(true);
    FFilling = false;
    // The fields hidden before the first show still count in the layouts' caches.
    for (QLayout* child : findChildren<QLayout*>())
        child->invalidate();
}

void TListEditorForm::UpdateTexts()
{
    // Stops at the shorter of model and list, so rows added to the model since the last FillRows
    // do not appear here. The items stay, and with them the selection.
    for (int row = 0; row < RowCount() && row < FList->topLevelItemCount(); ++row) {
        const std::vector<std::string> texts = RowTexts(row);
        for (size_t column = 0; column < texts.size(); ++column)
            FList->topLevelItem(row)->setText(static_cast<int>(column), Q(texts[column]));
    }
}

void TListEditorForm::ShowModelSelection()
{
    FFilling = true;
    FList->clearSelection();
    if (const int focused = FocusedRow(); focused >= 0)
        FList->setCurrentItem(FList->topLevelItem(focused), 0, QItemSelectionModel::NoUpdate);
    for (int row : SelectedRows())
        if (QTreeWidgetItem* item = FList->topLevelItem(row))
            item->setSelected(true);
    FFilling = false;
}

bool TListEditorForm::RefuseWhileRed()
{
    // A red field that is hidden or disabled does not block, as the user could not correct it
    // there. The first match in page order gets the focus; without a view the answer is still
    // true.
    for (const TFormPage& page : Fields().Pages())
        for (const TFormField& field : page.Fields)
            if (field.Red && field.Visible && field.Enabled) {
                if (FView)
                    FView->FocusField(field.Name);
                return true;
            }
    return false;
}

void TListEditorForm::ListSelectionChanged()
{
    if (FFilling)
        return;
    if (RefuseWhileRed()) {
        // The list is amid its own change of selection: it is put back once
        // that change has ended.
        QTimer::singleShot(0, this, [this] { ShowModelSelection(); });
        return;
    }
    std::vector<int> rows;
    for (QTreeWidgetItem* item : FList->selectedItems())
        rows.push_back(FList->indexOfTopLevelItem(item));
    QTreeWidgetItem* current = FList->currentItem();
    // The current row may be one the user has just deselected. With rows 1 and 3 selected and row
    // 2 current, the model gets {1, 3} and -1.
    SelectRows(rows, current && current->isSelected() ? FList->indexOfTopLevelItem(current) : -1);
}

void TListEditorForm::TryAccept()
{
    std::string focus;
    // Accept names the field to correct in focus when it refuses, and the dialog then stays open.
    if (Fields().Accept(focus)) {
        accept();
        return;
    }
    if (FView && !focus.empty())
        FView->FocusField(focus);
}

} // namespace quarn
