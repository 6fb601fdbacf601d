/*
 * Puts a form model into a modal Qt dialog. The constructor gives the form its message boxes,
 * timer and busy handling; the caller then declares the fields and calls BuildView, and the first
 * show loads the values. OK asks the form through TryAccept and leaves the dialog open on a
 * refusal. While the form is busy, Escape and the window's close button are ignored, but a direct
 * reject() still closes.
 */
#include "gui/devices/FormDialog.h"

#include <QCloseEvent>
#include "gui/main/ErrorBox.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarn {

TFormDialog::TFormDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FForm.Ask = [this](const std::string& text) {
        return QMessageBox::question(this, windowTitle(), QString::fromUtf8(text.c_str()),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    FForm.Tell = [this](const std::string& title, const std::string& text, bool error) {
        QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, QString::fromUtf8(title.c_str()),
                        QString::fromUtf8(text.c_str()), QMessageBox::Ok, this);
        box.exec();
    };
    FTimer = new QTimer(this);
    // Tick is looked up at each timeout, so the form may set or replace it after this point.
    connect(FTimer, &QTimer::timeout, this, [this] {
        if (FForm.Tick)
            FForm.Tick();
    });
    FForm.Timer = [this](int ms) {
        // Zero or less stops the timer; a positive value on a running timer restarts it with the
        // new interval.
        if (ms > 0)
            FTimer->start(ms);
        else
            FTimer->stop();
    };
    FForm.BusyChanged = [this] {
        // The buttons exist only after BuildView, and the form may report busy before that.
        if (FOkButton)
            FOkButton->setEnabled(!FForm.Busy() && !FForm.ReadOnly());
        if (FCancelButton)
            FCancelButton->setEnabled(!FForm.Busy());
    };
}

TFormDialog::~TFormDialog()
{
    delete FView;
    FView = nullptr;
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
    FCancelButton = cancel;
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
    // The form is asked first, so its AtOk fields are stored even when FEnableClose then keeps the
    // dialog open.
    if (FForm.Accept(focus) && FEnableClose) {
        accept();
        return;
    }
    if (!FForm.OkMessage.empty()) {
        const std::string message = FForm.OkMessage;
        // Cleared so that the next refusal does not show an old message.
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
    // Set before Load, so a callback that shows or loads the dialog again does not fill the form
    // twice.
    FLoaded = true;
    FForm.Load();
}

void TFormDialog::reject()
{
    if (FForm.Cancelled)
        FForm.Cancelled();
    FTimer->stop();
    QDialog::reject();
}

void TFormDialog::closeEvent(QCloseEvent* event)
{
    // The base handler would go on to reject(), which does not ask whether the form is busy.
    if (FForm.Busy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TFormDialog::keyPressEvent(QKeyEvent* event)
{
    // The base class turns Escape into reject(), so the key is swallowed here.
    if (FForm.Busy() && event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void TFormDialog::showEvent(QShowEvent* event)
{
    // Filled when shown: the caller puts its copy in after making the dialog.
    LoadForm();
    QDialog::showEvent(event);
    // The user starts typing in the first field.
    if (!FShown && FView)
        FView->FocusFirstField();
    FShown = true;
}

} // namespace quarn
