#pragma once
// The Abak+ parameter picker's window over TAbakTagsPicker: the tree on the
// left, the sub-group's parameters in the middle, the chosen list on the
// right (multi mode; filled by dragging, by "Добавить" or a double click).
#include "gui/devices/modbus/AbakTagsPicker.h"

#include <QDialog>

#include <memory>

class QListWidget;
class QTreeWidget;
class QPushButton;

namespace quarn {

class TAbakTagsPickerDialog : public QDialog {
public:
    TAbakTagsPickerDialog(const TXParams* base, TAbakPickMode mode, std::vector<const TXParam*> disabled = {},
                          QWidget* parent = nullptr);
    // Over the caller's model, which holds the result after OK.
    explicit TAbakTagsPickerDialog(TAbakTagsPicker& model, QWidget* parent = nullptr);
    TAbakTagsPicker& Model() { return FModel; }
    // After OK: the model's result of the mode.
    std::vector<TXParam*> ParamsList() const { return FModel.ParamsList(); }
    std::vector<TAbakNode> SelectedGroups() const { return FModel.SelectedGroups(); }

    // Moves the middle list's selected rows to the chosen list.
    void AddSelected();
    void RemoveSelected();

private:
    void Build();
    void TreeSelectionChanged();
    void ShowParams();
    void ShowChosen();

    std::unique_ptr<TAbakTagsPicker> FOwned;
    TAbakTagsPicker& FModel;
    QTreeWidget* FTree;
    QTreeWidget* FParams;
    QListWidget* FChosen;
    QPushButton* FAdd;
    std::vector<TAbakNode> FOrder; // tree selection in the order made
};

} // namespace quarn
