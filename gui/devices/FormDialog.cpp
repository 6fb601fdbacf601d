#include "gui/devices/FormDialog.h"

#include "gui/main/ErrorBox.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarn {

TFormDialog::TFormDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void TFormDialog::BuildView(const std::map<std::string, TFormView::TCustomFactory>& custom)
{
    auto* layout = new QVBoxLayout(this);
    FView = new TFormView(FForm, custom, this);
    layout->addWidget(FView);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    FOkButton = new QPushButton("OK", this);
    FOkButton->setObjectName("OKButton");
    FOkButton->setDefault(true);
    auto* cancel = new QPushButton(QString::fromUtf8("Отмена"), this);
    cancel->setObjectName("CancelButton");
    buttons->addWidget(FOkButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(FOkButton, &QPushButton::clicked, this, [this] { TryAccept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    FOkButton->setEnabled(!FForm.ReadOnly());
}

void TFormDialog::SetReadOnly(bool value)
{
    FForm.SetReadOnly(value);
    if (FOkButton)
        FOkButton->setEnabled(!value);
}

void TFormDialog::TryAccept()
{
    std::string focus;
    if (FForm.Accept(focus) && FEnableClose) {
        accept();
        return;
    }
    if (!FForm.OkMessage.empty()) {
        const std::string message = FForm.OkMessage;
        FForm.OkMessage.clear();
        ShowErrorMessageBox(windowTitle().toStdString(), message);
    }
    if (FView && !focus.empty())
        FView->FocusField(focus);
}

void TFormDialog::LoadForm()
{
    if (FLoaded)
        return;
    FLoaded = true;
    FForm.Load();
}

void TFormDialog::showEvent(QShowEvent* event)
{
    // Filled when shown: the caller puts its copy in after making the dialog.
    LoadForm();
    QDialog::showEvent(event);
}

} // namespace quarn
