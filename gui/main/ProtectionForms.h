#pragma once
// The windows of configuration protection: the password question
// (TChangePasswordForm) and the protection dialog (TSecureForm), a thin
// view of TSecureFormLogic.
#include "gui/main/Protection.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace quarn {

class TChangePasswordForm : public QDialog {
public:
    explicit TChangePasswordForm(QWidget* parent);
    QLineEdit* PassEdit() const { return FPassEdit; }

private:
    QLineEdit* FPassEdit;
};

class TSecureForm : public QDialog {
public:
    TSecureForm(QWidget* parent, TConfiguration& config, IWindowPorts& ports);
    TSecureFormLogic& Logic() { return FLogic; }

private:
    void ShowControls();

    TSecureFormLogic FLogic;
    QCheckBox* FEnableSecurityBox;
    QGroupBox* FPasswordBox;
    QLineEdit* FPasswordEdit1;
    QLineEdit* FPasswordEdit2;
    QPushButton* FChangePasswordButton;
    QPushButton* FUnlockButton;
    QCheckBox* FConfigProtectionCheckBox;
};

} // namespace quarn
