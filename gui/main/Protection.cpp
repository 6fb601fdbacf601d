/*
 * Keeps the state of the protection dialog apart from its widgets. Each handler changes the
 * configuration at once and brings FControls in line, mostly through Update; the view then reads
 * Controls() again. ShowProtectionDialog asks for the password when editing is locked, runs the
 * dialog and compares the settings before and after.
 */
#include "gui/main/Protection.h"

#include "engine/Configuration.h"

namespace quarn {

TSecureFormLogic::TSecureFormLogic(TConfiguration& config, IWindowPorts& ports) : FConfig(config), FPorts(ports)
{
    // Comes before the view lock is read, because Update clears that setting when protection is
    // off.
    Update(FConfig.Crypted());
    FControls.ViewLockChecked = FConfig.ConfigProtected();
}

void TSecureFormLogic::Update(bool enabled)
{
    FControls.ProtectionChecked = enabled;
    FControls.PasswordsEnabled = enabled;
    FControls.LockEnabled = enabled;
    // The view lock has no meaning without protection, so it is cleared in the configuration as
    // well as on the screen.
    if (!enabled) {
        FControls.ViewLockChecked = false;
        FConfig.SetConfigProtected(false);
    }
    FControls.ViewLockEnabled = enabled;
    FControls.LockCaption = FConfig.Locked() ? "Разблокировать редактирование" : "Блокировать редактирование";
}

// This is the step that really turns protection on; checking the box only opens the password
// fields. An empty or mismatched pair changes nothing.
void TSecureFormLogic::ChangePassword(const std::string& first, const std::string& second)
{
    if (first.empty() || first != second) {
        FPorts.ShowError(kProtectionCaption, first.empty() ? "Пароль не может быть пустой строкой."
                                                           : "Не совпадают пароли в полях ввода.");
        return;
    }
    FConfig.SetPassword(first);
    FConfig.SetCrypted(true);
    FConfig.SetConfigProtected(FControls.ViewLockChecked);
    Update(FConfig.Crypted());
}

void TSecureFormLogic::ProtectionClicked(bool checked)
{
    // Ignores a click that arrives while the handler is still running, for example while one of
    // its messages is open.
    if (FNoClick)
        return;
    FNoClick = true;
    // Clears the flag on every way out, including the early return below.
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{FNoClick};
    if (checked) {
        FControls.ProtectionChecked = true;
        if (FConfig.Password().empty())
            FPorts.ShowInformation(kProtectionCaption, "Защита включится только после смены пароля.");
        FControls.PasswordsEnabled = true;
        // Editing can be locked only once there is a password to unlock it with.
        FControls.LockEnabled = !FConfig.Password().empty();
        return;
    }
    // Switching off drops the password and both locks too. On a refusal the state stays checked,
    // so the view puts the tick back.
    if (FPorts.AskYesNo(kProtectionCaption, "Вы действительно хотите выключить защиту?")) {
        FConfig.SetCrypted(false);
        FConfig.SetLocked(false);
        FConfig.SetPassword({});
        FConfig.SetConfigProtected(false);
        Update(false);
    } else
        FControls.ProtectionChecked = true;
}

void TSecureFormLogic::ViewLockClicked(bool checked)
{
    FControls.ViewLockChecked = checked;
    FConfig.SetConfigProtected(checked);
}

void TSecureFormLogic::LockClicked()
{
    FConfig.SetLocked(!FConfig.Locked());
    Update(FConfig.Crypted());
}

// A cancelled or wrong password ends the command before the dialog opens, with false for no
// change.
bool ShowProtectionDialog(TConfiguration& config, IWindowPorts& ports)
{
    // Copies of the settings from before the dialog, which edits the configuration directly.
    const bool crypted = config.Crypted();
    const std::string password = config.Password();
    const bool viewProtected = config.ConfigProtected();
    if (config.Crypted() && config.Locked()) {
        const std::optional<std::string> entered = ports.AskPassword(kProtectionCaption);
        if (!entered)
            return false;
        if (*entered != config.Password()) {
            ports.ShowError(kProtectionCaption, "Неверный пароль.");
            return false;
        }
    }
    ports.ShowSecureForm(config);
    return config.Crypted() != crypted || config.Password() != password || config.ConfigProtected() != viewProtected;
}

} // namespace quarn
