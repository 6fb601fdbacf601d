#pragma once
// Error boxes of the program's work (configuration load and save, CSV):
// shown only in an interactive windowed run that was not started by COM;
// everywhere else the caller's log line is all there is.
#include <functional>
#include <string>

namespace quarn {

// What shows a box (caption, text) and waits until it is closed; the
// windowed run gives a Qt message box. Runs on the main thread only.
using TErrorBoxView = std::function<void(const std::string& caption, const std::string& text)>;
// Without a view no box is ever shown.
void SetErrorBoxView(TErrorBoxView view);

// Any thread: shows the box on the main thread (handed to it and waited
// for) when a box may be shown here; nothing otherwise.
void ShowErrorBox(const std::string& caption, const std::string& text);

} // namespace quarn
