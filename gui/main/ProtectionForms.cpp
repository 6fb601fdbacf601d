/*
 * Builds the two protection windows with Qt widgets. TChangePasswordForm only collects a password,
 * which the caller reads after the dialog is accepted. In TSecureForm each user action goes to
 * FLogic, and ShowControls then copies the logic's state back to the widgets, so the widgets make
 * no decisions of their own.
 */
#include "gui/main/ProtectionForms.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quarn {

namespace {

QString Q(const char* text) { return QString::fromUtf8(text); }

// Makes a password field that hides what is typed; the object name lets it be found among the
// window's children.
QLineEdit* PasswordEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

// Checks nothing itself: Ok accepts any text, even an empty one, and comparing it is left to the
// caller.
TChangePasswordForm::TChangePasswordForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("ChangePasswordForm");
    setWindowTitle(Q(kProtectionCaption));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Q("Введите пароль"), this));
    FPassEdit = PasswordEdit(this, "PassEdit");
    layout->addWidget(FPassEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(Q("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(300);
}

// FLogic is built before any widget, so its state is ready when ShowControls first runs at the
// end. The config and ports are kept by reference inside it and must outlive the form.
TSecureForm::TSecureForm(QWidget* parent, TConfiguration& config, IWindowPorts& ports)
    : QDialog(parent), FLogic(config, ports)
{
    setObjectName("SecureForm");
    setWindowTitle(Q(kProtectionCaption));
    auto* layout = new QVBoxLayout(this);
    FEnableSecurityBox = new QCheckBox(Q("Включить защиту"), this);
    FEnableSecurityBox->setObjectName("EnableSecurityBox");
    layout->addWidget(FEnableSecurityBox);

    FPasswordBox = new QGroupBox(Q(" Смена пароля "), this);
    auto* form = new QFormLayout(FPasswordBox);
    FPasswordEdit1 = PasswordEdit(FPasswordBox, "PasswordEdit1");
    FPasswordEdit2 = PasswordEdit(FPasswordBox, "PasswordEdit2");
    form->addRow(Q("Введите пароль"), FPasswordEdit1);
    form->addRow(Q("Повторите пароль"), FPasswordEdit2);
    FChangePasswordButton = new QPushButton(Q("Сменить пароль"), FPasswordBox);
    FChangePasswordButton->setObjectName("ChangePasswordButton");
    form->addRow(FChangePasswordButton);
    layout->addWidget(FPasswordBox);

    // Has no text yet, because the caption depends on whether editing is locked; ShowControls sets
    // it.
    FUnlockButton = new QPushButton(this);
    FUnlockButton->setObjectName("UnlockButton");
    layout->addWidget(FUnlockButton);
    FConfigProtectionCheckBox = new QCheckBox(Q("Блокировка просмотра"), this);
    FConfigProtectionCheckBox->setObjectName("ConfigProtectionCheckBox");
    FConfigProtectionCheckBox->setToolTip(Q("Блокировка просмотра  параметров устройств и тегов при включенной защите"));
    layout->addWidget(FConfigProtectionCheckBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(Q("Закрыть"));
    // Qt gives the Close button the reject role, so it arrives here as rejected. Nothing is lost
    // by that, since the settings were applied as they were changed.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(360);

    // Uses clicked, which Qt sends for user actions but not for setChecked. The box has already
    // flipped by then, so ShowControls is also what puts the tick back when the user declines to
    // switch protection off.
    connect(FEnableSecurityBox, &QCheckBox::clicked, this, [this](bool checked) {
        FLogic.ProtectionClicked(checked);
        ShowControls();
    });
    connect(FChangePasswordButton, &QPushButton::clicked, this, [this] {
        // Both texts go over as typed; the logic compares them and shows any error.
        FLogic.ChangePassword(FPasswordEdit1->text().toStdString(), FPasswordEdit2->text().toStdString());
        ShowControls();
    });
    // The button toggles: the logic flips the lock and ShowControls changes the caption to the
    // opposite action.
    connect(FUnlockButton, &QPushButton::clicked, this, [this] {
        FLogic.LockClicked();
        ShowControls();
    });
    connect(FConfigProtectionCheckBox, &QCheckBox::clicked, this, [this](bool checked) {
        FLogic.ViewLockClicked(checked);
        ShowControls();
    });
    // Needs all the widgets to exist, hence its place at the end.
    ShowControls();
}

// The only way from the logic's state to the widgets. It must run after every call that may change
// the state, or the window shows old values.
void TSecureForm::ShowControls()
{
    const TSecureControls& state = FLogic.Controls();
    // Keep setChecked below from sending toggle signals while the state is being copied; signals
    // return when the blockers go out of scope.
    const QSignalBlocker protection(FEnableSecurityBox);
    const QSignalBlocker viewLock(FConfigProtectionCheckBox);
    FEnableSecurityBox->setChecked(state.ProtectionChecked);
    FPasswordEdit1->setEnabled(state.PasswordsEnabled);
    FPasswordEdit2->setEnabled(state.PasswordsEnabled);
    FChangePasswordButton->setEnabled(state.PasswordsEnabled);
    FUnlockButton->setEnabled(state.LockEnabled);
    FUnlockButton->setText(QString::fromStdString(state.LockCaption));
    FConfigProtectionCheckBox->setEnabled(state.ViewLockEnabled);
    FConfigProtectionCheckBox->setChecked(state.ViewLockChecked);
}

} // namespace quarn
