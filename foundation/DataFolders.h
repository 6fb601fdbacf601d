#pragma once
// The program's data folder and the files in it. Each folder is created
// when it is missing.
#include <string>

namespace quarn {

std::string GetDataFolder();
std::string GetLogsFolder();       // data folder + "/logs"
std::string GetSettingsFileName(); // data folder + "/settings.xml"
std::string GetViewFileName();     // data folder + "/view.xml"

} // namespace quarn
