#pragma once
// "Колонки устройств": which columns of a kind's layout are shown and in
// which order. Works on its own copy (Sett); the opener takes it on OK.
#include "gui/main/ViewSettings.h"

#include <QDialog>

class QComboBox;
class QListWidget;

namespace quarn {

class TColumnsViewForm : public QDialog {
public:
    explicit TColumnsViewForm(QWidget* parent = nullptr);

    TAppViewSettings& Sett() { return FSett; }

    void Refill();
    void ShowSelected(bool all);  // ">" and ">>"
    void HideSelected(bool all);  // "<" and "<<"
    void MoveSelected(bool up);   // "^" and "v"
    void Defaults();              // "По умолчанию"

    QComboBox* KindBox() const { return FKindBox; }
    QListWidget* HiddenBox() const { return FHidden; }
    QListWidget* VisibleBox() const { return FVisible; }

private:
    TDeviceColumnsList* Layout() const;

    TAppViewSettings FSett;
    QComboBox* FKindBox;
    QListWidget* FHidden;
    QListWidget* FVisible;
};

} // namespace quarn
