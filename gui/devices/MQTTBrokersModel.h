#pragma once
// The logic of the MQTT brokers editor without a screen: working copies of
// the configuration's brokers (keeping their identity GUIDs, so tags keep
// their bindings through renames), the rows, the selection and the settings
// of the one selected broker. A port or publish period that does not parse
// or does not fit stays red and refuses OK.
#include "gui/devices/FormModel.h"
#include "mqtt/MQTTBrokersList.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

class TMQTTBrokersModel {
public:
    TMQTTBrokersModel();
    // Frees every broker still held.
    ~TMQTTBrokersModel();
    TMQTTBrokersModel(const TMQTTBrokersModel&) = delete;
    TMQTTBrokersModel& operator=(const TMQTTBrokersModel&) = delete;

    // A copy of every broker of Source in order; the first row selected.
    void Fill(const TMQTTBrokersList& source);
    // Adds the broker under a unique name, appends its row and makes it
    // the only selected row.
    void AddBroker(std::unique_ptr<TMQTTBroker> broker);
    // "Добавить": a broker with the defaults.
    void AddNew() { AddBroker(std::make_unique<TMQTTBroker>()); }
    // "Дублировать": with exactly one row selected, a copy with a new
    // identity and a new client ID.
    void Duplicate();
    // "Удалить": every selected broker is removed and freed.
    void DeleteSelected();

    int RowCount() const { return FBrokers.Count(); }
    TMQTTBroker* RowBroker(int row) const { return FBrokers.GetItem(row); }
    // Name and host.
    std::array<std::string, 2> RowTexts(int row) const;

    void Select(const std::vector<int>& rows);
    std::vector<int> SelectedRows() const { return FSelectedRows; }
    // The broker being edited: the selected one when exactly one is.
    TMQTTBroker* Edited() const;

    TFormModel& Form() { return FForm; }
    bool Accept(std::string& focus) { return FForm.Accept(focus); }

    // The edited copies in list order (not owning).
    TMQTTBrokersList& Brokers() { return FBrokers; }
    // Hands every broker over: the list is emptied without freeing them.
    std::vector<TMQTTBroker*> TakeBrokers();

    // The rows were added or removed / a row's texts changed.
    std::function<void()> OnRowsChanged;
    std::function<void()> OnTextsChanged;

private:
    void DeclareFields();

    TMQTTBrokersList FBrokers{false};
    std::vector<int> FSelectedRows;
    TFormModel FForm;
};

} // namespace quarn
