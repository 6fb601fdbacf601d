#pragma once
// The page "MQTT" of the device dialog: the device's system tags with their
// broker and topic; "Редактировать" (or a double click) edits one binding
// in the dialog "Настройки MQTT", "Удалить" unbinds it.
#include "gui/devices/Frames.h"

#include <QWidget>

class QTreeWidget;

namespace quarn {

class TDeviceMQTTBind : public QWidget {
public:
    TDeviceMQTTBind(TDevice& device, const TEditContext& context, QWidget* parent = nullptr);

    QTreeWidget* List() const { return FList; }
    void Fill();
    // The row's tag in the MQTT dialog; true when it was changed.
    bool EditRow(int row);
    void DeleteRow(int row);

private:
    void FillRow(int row);

    TDevice& FDevice;
    TEditContext FContext;
    QTreeWidget* FList = nullptr;
};

} // namespace quarn
