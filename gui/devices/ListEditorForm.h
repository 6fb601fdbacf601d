#pragma once
// The frame the channels and brokers editors share: a list of rows with its
// buttons under it on the left, the fields of the selected rows on the
// right, "OK" and "Отмена" below. The editor's model owns rows, selection
// and fields; this frame mirrors the rows and hands the list's selection
// to the model. OK closes, and the selection moves, only while no shown
// field is red.
#include <QDialog>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QHBoxLayout;
class QPushButton;
class QTreeWidget;

namespace quarn {

class TFormModel;
class TFormView;

class TListEditorForm : public QDialog {
public:
    QTreeWidget* List() const { return FList; }
    TFormView* View() const { return FView; }

    // OK: closes unless a shown field is red; else that field gets the focus.
    void TryAccept();
    // While a shown field is red nothing takes the user elsewhere (another
    // row, a new row): what was typed would be dropped without a word.
    // True, with the focus on that field, when it is red.
    bool RefuseWhileRed();
    // Asks the user (a question captioned with the dialog's title); tests
    // may answer for them.
    std::function<bool(const std::string& question)> Confirm;

protected:
    TListEditorForm(const char* objectName, const char* caption, const char* listName, const QStringList& headers,
                    QWidget* parent);
    // A button under the list.
    QPushButton* AddListButton(const char* name, const char* text);
    // Draws the model's fields on the right; called once they are declared.
    void BuildView(TFormModel& form, const char* viewName);
    // The view refers to the model's fields: a subclass drops it before
    // its model goes.
    void DropView();

    // Rebuilds the rows and their selection / refreshes the rows' texts.
    void FillRows();
    void UpdateTexts();
    // The list's selection to the model.
    void ListSelectionChanged();
    // The list shows the model's selection again.
    void ShowModelSelection();

    // What the frame asks of the editor's model.
    virtual int RowCount() const = 0;
    virtual std::vector<std::string> RowTexts(int row) const = 0;
    virtual std::vector<int> SelectedRows() const = 0;
    virtual int FocusedRow() const = 0; // -1: none
    virtual void SelectRows(const std::vector<int>& rows, int focusedRow) = 0;
    virtual TFormModel& Fields() = 0;

private:
    QTreeWidget* FList = nullptr;
    QHBoxLayout* FBody = nullptr;
    QHBoxLayout* FListButtons = nullptr;
    TFormView* FView = nullptr;
    bool FFilling = false;
};

} // namespace quarn
