#pragma once
// Start at log-on: an XDG autostart entry "<value name in lower case>.desktop"
// in the user's autostart folder ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart). Autostart is on while the entry exists, is not
// hidden and names a program.
#include <string>

namespace quarn {

std::string AutoRunFileName(const std::string& valueName);

// False, with a log line, when the entry cannot be read.
bool IsAutoRunSet(const std::string& valueName);
// Writes or removes the entry; a failure is logged and raises Exception.
void SetAutoRun(bool enable, const std::string& valueName, const std::string& exePath);

// The entry's text for ExePath, quoted as the desktop-entry format wants.
std::string AutoRunEntry(const std::string& exePath);

} // namespace quarn
