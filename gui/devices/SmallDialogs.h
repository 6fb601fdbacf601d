#pragma once
// The small modal dialogs and the add-device chooser.
#include "gui/devices/EditSession.h"

#include <QDialog>
#include <string>

class QListWidget;

namespace quarn {

// The chooser "Выбор устройства".
class TSelectDeviceForm : public QDialog {
public:
    explicit TSelectDeviceForm(QWidget* parent = nullptr);
    // The kind of the selected item; dtNone when none is.
    TDeviceType GetSelectedDeviceType() const;
    QListWidget* List() const { return FList; }

private:
    QListWidget* FList = nullptr;
};

// Shows the chooser registered; the chosen kind, or dtNone.
TDeviceType SelectDeviceType(QWidget* owner);

// The group-name dialog captioned Caption, filled from Name.
bool AskGroupNameDialog(QWidget* owner, const std::string& caption, std::string& name);
// "Настройки тегов", filled from Settings.
bool AskTagsSettingsDialog(QWidget* owner, TTagsSettings& settings);
// "Ввод данных" for the tag (not registered).
bool AskValueDialog(QWidget* owner, TTag& tag, std::string& text, Variant& value);
// "Добавление группы": one of the device's predefined groups.
bool AskPredefinedGroupDialog(QWidget* owner, const TDevice& device, std::string& group);

} // namespace quarn
