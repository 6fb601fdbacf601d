#pragma once
// "Настройка связи с MQTT брокерами": the brokers on the left, the settings
// of the one selected broker on the right (TMQTTBrokersModel holds the
// logic). OK closes only while no field is red.
#include "gui/devices/ListEditorForm.h"
#include "gui/devices/MQTTBrokersModel.h"

namespace quarn {

class TMQTTForm : public TListEditorForm {
public:
    explicit TMQTTForm(const TMQTTBrokersList* brokers, QWidget* parent = nullptr);
    ~TMQTTForm() override;

    TMQTTBrokersModel& Model() { return FModel; }
    QTreeWidget* BrokersListView() const { return List(); }

    // "Удалить" after the question.
    void DeleteClicked();

protected:
    int RowCount() const override { return FModel.RowCount(); }
    std::vector<std::string> RowTexts(int row) const override;
    std::vector<int> SelectedRows() const override { return FModel.SelectedRows(); }
    int FocusedRow() const override;
    void SelectRows(const std::vector<int>& rows, int /*focusedRow*/) override { FModel.Select(rows); }
    TFormModel& Fields() override { return FModel.Form(); }

private:
    TMQTTBrokersModel FModel;
};

} // namespace quarn
