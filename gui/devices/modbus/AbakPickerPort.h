#pragma once
// How the windows ask the user to pick from an Abak+ parameter base. The
// program shows the picker's window, modal and registered with the dialogs
// control (polling closes it); tests answer through the same port by
// working the model, without a modal loop.
#include "gui/devices/modbus/AbakTagsPicker.h"

#include <functional>

namespace quarn {

// True when the picker ended with OK; its result is then in the model.
using TAbakPickerPort = std::function<bool(TAbakTagsPicker& picker)>;

// Empty: the picker's window.
TAbakPickerPort& AbakPickerPort();
bool AskAbakPicker(TAbakTagsPicker& picker);

} // namespace quarn
