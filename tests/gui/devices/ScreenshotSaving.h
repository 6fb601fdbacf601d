#pragma once
// The one way the screenshot programs save a window as a PNG.
#include <string>
#include <vector>

class QWidget;

namespace quarn {

class TFormDialog;

// Shows Window, lets it paint and saves it as Folder/Name.png, then hides
// it; the path goes to stdout, a failure to stderr. FitContents sizes the
// window to its contents first (the list editors keep their own size).
void SaveScreenshot(QWidget& window, const std::string& folder, const std::string& name, bool fitContents = true);
// Every page of the dialog's tabs, one picture each: Name-1, Name-2...
// when it has more than one.
void SavePageScreenshots(TFormDialog& dialog, const std::string& folder, const std::string& name);
// Through Chain, drop-down fields whose items follow the one before, the
// choices that show the longest item of the last: the widest the dialog
// must show.
void SelectLongestItem(TFormDialog& dialog, const std::vector<std::string>& chain);

} // namespace quarn
