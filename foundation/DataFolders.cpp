/*
 * Builds the paths of the data folder and its files; each getter goes through GetDataFolder, so
 * asking for a file name also asks for the folder.
 */
#include "foundation/DataFolders.h"

#include "platform/Folders.h"

namespace quarn {

std::string GetDataFolder()
{
    const std::string folder = ResolveDataFolder();
    ForceFolder(folder);
    return folder;
}

std::string GetLogsFolder()
{
    const std::string folder = GetDataFolder() + "/logs";
    ForceFolder(folder);
    return folder;
}

std::string GetSettingsFileName() { return GetDataFolder() + "/settings.xml"; }

std::string GetViewFileName() { return GetDataFolder() + "/view.xml"; }

} // namespace quarn
