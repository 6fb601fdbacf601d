#pragma once
// The files and programs the menus open outside the program: the user's
// manual and the log viewer, both looked for in the program's folder. Where
// one is missing (neither comes with this build) the user is told so
// instead of nothing happening.
#include <string>

namespace quarn {

// "" when the manual was handed to the desktop's viewer; else what to tell.
std::string OpenManual(const std::string& programFolder);
// "" when the log viewer named by Setting (its file name only) started;
// else what to tell.
std::string StartLogViewer(const std::string& programFolder, const std::string& setting);

} // namespace quarn
