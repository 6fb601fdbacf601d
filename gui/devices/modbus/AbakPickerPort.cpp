#include "gui/devices/modbus/AbakPickerPort.h"

#include "gui/devices/modbus/AbakTagsPickerDialog.h"
#include "gui/main/DialogsControl.h"

#include <QApplication>

namespace quarn {

TAbakPickerPort& AbakPickerPort()
{
    static TAbakPickerPort port;
    return port;
}

bool AskAbakPicker(TAbakTagsPicker& picker)
{
    if (AbakPickerPort())
        return AbakPickerPort()(picker);
    // Over whatever window asked: the tag editor or the main window.
    QWidget* owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : QApplication::activeWindow();
    TAbakTagsPickerDialog dialog(picker, owner);
    return ExecRegistered(dialog) == QDialog::Accepted;
}

} // namespace quarn
