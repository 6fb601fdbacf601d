#pragma once
// The open modal dialogs of the configuration window. Starting polling
// cancels and closes them all, so nothing edited in them is applied while
// the engine runs.
#include <QPointer>
#include <vector>

class QDialog;

namespace quarn {

class TDialogsControl {
public:
    void AddForm(QDialog* form);
    void RemoveForm(QDialog* form); // its first occurrence
    // Last registered first: each is rejected and closed; one that is gone
    // already is skipped.
    void CloseAllWindows();
    int Count() const { return static_cast<int>(FList.size()); }

private:
    std::vector<QPointer<QDialog>> FList;
};

TDialogsControl& DialogsControl();

// Runs Dialog modally while it is registered; the result of exec().
int ExecRegistered(QDialog& dialog);

} // namespace quarn
