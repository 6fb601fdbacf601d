#pragma once
// The program's error box: a modal Qt message box with an error icon over
// the active window. Main thread only; returns when the user closes it.
#include <string>

namespace quarn {

void ShowErrorMessageBox(const std::string& caption, const std::string& text);

} // namespace quarn
