#pragma once
// The program's error box: a modal Qt message box with an error icon over
// the active window. Main thread only; returns when the user closes it.
#include <QString>
#include <string>

namespace quarn {

// A message's text for a box: its "\n\r" line breaks (the program's
// messages carry them) as plain line breaks.
QString BoxText(const std::string& text);

void ShowErrorMessageBox(const std::string& caption, const std::string& text);

} // namespace quarn
