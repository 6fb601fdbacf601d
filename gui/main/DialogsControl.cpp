/*
 * Keeps a list of open dialogs that one call can cancel. ExecRegistered enters a dialog before its
 * modal loop and takes it out when exec() returns, while CloseAllWindows empties the same list
 * from the back.
 */
#include "gui/main/DialogsControl.h"

#include <QDialog>
#include <algorithm>

namespace quarn {

void TDialogsControl::AddForm(QDialog* form) { FList.emplace_back(form); }

void TDialogsControl::RemoveForm(QDialog* form)
{
    const auto found = std::find_if(FList.begin(), FList.end(), [form](const QPointer<QDialog>& d) { return d == form; });
    if (found != FList.end())
        FList.erase(found);
}

void TDialogsControl::CloseAllWindows()
{
    while (!FList.empty()) {
        const QPointer<QDialog> form = FList.back();
        // The entry leaves the list before reject(), so the loop moves on whatever the dialog
        // does, and the RemoveForm that follows finds nothing to erase.
        FList.pop_back();
        if (form) {
            form->reject();
            form->close();
        }
    }
}

TDialogsControl& DialogsControl()
{
    static TDialogsControl control;
    return control;
}

int ExecRegistered(QDialog& dialog)
{
    DialogsControl().AddForm(&dialog);
    // A destructor does the removal, so it also happens when exec() is left by an exception.
    struct TRemove {
        QDialog& Dialog;
        ~TRemove() { DialogsControl().RemoveForm(&Dialog); }
    } remove{dialog};
    return dialog.exec();
}

} // namespace quarn
