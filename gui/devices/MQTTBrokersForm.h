#pragma once
// "Настройка связи с MQTT брокерами": the brokers on the left, the settings
// of the one selected broker on the right (TMQTTBrokersModel holds the
// logic). OK closes only while no field is red.
#include "gui/devices/MQTTBrokersModel.h"

#include <QDialog>
#include <functional>
#include <string>

class QTreeWidget;

namespace quarn {

class TFormView;

class TMQTTForm : public QDialog {
public:
    explicit TMQTTForm(const TMQTTBrokersList* brokers, QWidget* parent = nullptr);
    ~TMQTTForm() override;

    TMQTTBrokersModel& Model() { return FModel; }
    QTreeWidget* BrokersListView() const { return FList; }
    TFormView* View() const { return FView; }

    void DeleteClicked();
    void TryAccept();

    // Asks the user; tests may answer for them.
    std::function<bool(const std::string& question)> Confirm;

private:
    void FillRows();
    void UpdateTexts();
    void ListSelectionChanged();

    TMQTTBrokersModel FModel;
    QTreeWidget* FList = nullptr;
    TFormView* FView = nullptr;
    bool FFilling = false;
};

} // namespace quarn
