#pragma once
// Password protection of the configuration: the password question before
// the protection dialog, the dialog's logic (its controls' state and
// messages), and which changes count as changes of the configuration.
// Editing locked or viewing blocked then shows in the command state and
// the list (CommandState, TMainForm::RefreshList).
#include "gui/main/WindowPorts.h"

#include <string>

namespace quarn {

class TConfiguration;

inline constexpr const char* kProtectionCaption = "Управление защитой";

// What the protection dialog's controls show.
struct TSecureControls {
    bool ProtectionChecked = false; // "Включить защиту"
    bool PasswordsEnabled = false;  // both edits and "Сменить пароль"
    bool LockEnabled = false;       // the lock button
    std::string LockCaption;
    bool ViewLockEnabled = false; // "Блокировка просмотра"
    bool ViewLockChecked = false;
    friend bool operator==(const TSecureControls&, const TSecureControls&) = default;
};

// The dialog edits the configuration's protection settings directly.
class TSecureFormLogic {
public:
    TSecureFormLogic(TConfiguration& config, IWindowPorts& ports);

    const TSecureControls& Controls() const { return FControls; }
    // "Сменить пароль" with the two edits' texts.
    void ChangePassword(const std::string& first, const std::string& second);
    // The protection box was checked or cleared by the user.
    void ProtectionClicked(bool checked);
    void ViewLockClicked(bool checked);
    void LockClicked();

private:
    void Update(bool enabled);

    TConfiguration& FConfig;
    IWindowPorts& FPorts;
    TSecureControls FControls;
    bool FNoClick = false; // the protection box's handler runs
};

// The protection command: the password question while the configuration
// is protected and locked, then the dialog. True when the configuration
// changed (protection on or off, the password, the view lock); locking
// or unlocking editing alone is no change.
bool ShowProtectionDialog(TConfiguration& config, IWindowPorts& ports);

} // namespace quarn
