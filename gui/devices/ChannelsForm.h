#pragma once
// "Каналы связи": the list of channels on the left, the fields of the
// selected ones on the right (TChannelsModel holds the logic). OK closes
// only while no field is red.
#include "gui/devices/ChannelsModel.h"
#include "gui/devices/ListEditorForm.h"

#include <string>
#include <vector>

class QComboBox;

namespace quarn {

// The chooser "Создание канала связи".
class TCreateChannelForm : public QDialog {
public:
    explicit TCreateChannelForm(QWidget* parent = nullptr);
    QComboBox* KindBox() const { return FKindBox; }

private:
    QComboBox* FKindBox = nullptr;
};

class TChannelsForm : public TListEditorForm {
public:
    // Ports: what the port box offers.
    TChannelsForm(const TChannelsList& channels, std::vector<std::string> ports, QWidget* parent = nullptr);
    ~TChannelsForm() override;

    TChannelsModel& Model() { return FModel; }
    QTreeWidget* ChannelsView() const { return List(); }

    // "Добавить" through the chooser; "Удалить" after the question.
    void AddClicked();
    void DeleteClicked();

protected:
    int RowCount() const override { return FModel.RowCount(); }
    std::vector<std::string> RowTexts(int row) const override;
    std::vector<int> SelectedRows() const override { return FModel.SelectedRows(); }
    int FocusedRow() const override { return FModel.RowOf(FModel.Focused()); }
    void SelectRows(const std::vector<int>& rows, int focusedRow) override { FModel.Select(rows, focusedRow); }
    TFormModel& Fields() override { return FModel.Form(); }

private:
    TChannelsModel FModel;
};

} // namespace quarn
