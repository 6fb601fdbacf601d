/*
 * Keeps one process-wide list of open dialogs in the order they were registered, held as QPointer
 * so that a destroyed dialog reads as null.
 */
#include "gui/devices/OpenDialogs.h"

#include <QDialog>
#include <QPointer>
#include <algorithm>
#include <vector>

namespace quarn {

namespace {

std::vector<QPointer<QDialog>>& Dialogs()
{
    static std::vector<QPointer<QDialog>> dialogs;
    return dialogs;
}

} // namespace

void RegisterDialog(QDialog* dialog) { Dialogs().emplace_back(dialog); }

void UnregisterDialog(QDialog* dialog)
{
    auto& dialogs = Dialogs();
    // Entries of dialogs destroyed in the meantime are swept out together with the requested one.
    dialogs.erase(std::remove_if(dialogs.begin(), dialogs.end(),
                                 [dialog](const QPointer<QDialog>& open) { return !open || open == dialog; }),
                  dialogs.end());
}

void CancelOpenDialogs()
{
    // The newest first: a dialog opened from another closes before it.
    const std::vector<QPointer<QDialog>> dialogs = Dialogs();
    // Walks a copy, because closing a dialog can change the registered list during the loop.
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
        if (*it)
            (*it)->reject();
}

int OpenDialogsCount() { return static_cast<int>(Dialogs().size()); }

} // namespace quarn
