#pragma once
// "Каналы связи": the list of channels on the left, the fields of the
// selected ones on the right (TChannelsModel holds the logic). OK closes
// only while no field is red.
#include "gui/devices/ChannelsModel.h"

#include <QDialog>
#include <functional>
#include <string>

class QComboBox;
class QPushButton;
class QTreeWidget;

namespace quarn {

class TFormView;

// The chooser "Создание канала связи".
class TCreateChannelForm : public QDialog {
public:
    explicit TCreateChannelForm(QWidget* parent = nullptr);
    QComboBox* KindBox() const { return FKindBox; }

private:
    QComboBox* FKindBox = nullptr;
};

class TChannelsForm : public QDialog {
public:
    // Ports: what the port box offers.
    TChannelsForm(const TChannelsList& channels, std::vector<std::string> ports, QWidget* parent = nullptr);
    ~TChannelsForm() override;

    TChannelsModel& Model() { return FModel; }
    QTreeWidget* ChannelsView() const { return FList; }
    TFormView* View() const { return FView; }

    // The buttons' work.
    void AddClicked();
    void DeleteClicked();
    void TryAccept();

    // Asks the user; tests may answer for them.
    std::function<bool(const std::string& question)> Confirm;

private:
    void FillRows();
    void UpdateTexts();
    void ListSelectionChanged();

    TChannelsModel FModel;
    QTreeWidget* FList = nullptr;
    TFormView* FView = nullptr;
    bool FFilling = false;
};

} // namespace quarn
