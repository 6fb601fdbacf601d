#pragma once
// The settings dialog ("Настройки"): four pages over TSettingsModel. No OK
// or Cancel: "Применить" changes the settings, Esc or the close button
// closes the dialog.
#include "gui/main/SettingsModel.h"

#include <QDialog>
#include <map>
#include <string>

class QLabel;
class QWidget;

namespace quarn {

// The program's own actions: settings, logs, the autostart entry, the
// registration store and systemctl; errors in boxes over Parent.
TSettingsActions ProgramSettingsActions(QWidget* parent);

class TSettingsForm : public QDialog {
public:
    TSettingsForm(QWidget* parent, TSettingsActions actions);
    explicit TSettingsForm(QWidget* parent);

    TSettingsModel& Model() { return FModel; }
    // The controls again from the model.
    void Sync();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Build();
    QWidget* Named(const std::string& name) const;

    TSettingsModel FModel;
    std::map<std::string, QWidget*> FControls;
    // The reason beside each refused number.
    std::map<std::string, QLabel*> FReasons;
    bool FSyncing = false;
};

// Shows the dialog modally, registered with the dialogs controller.
void ShowSettingsDialog(QWidget* owner);

} // namespace quarn
