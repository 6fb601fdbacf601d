#pragma once
// Where the program keeps its data and its run-time files.
#include <string>

namespace quarn {

// QUARN_DATA_DIR when set; else /var/lib/quarn when it can be created and
// written; else ~/.local/share/quarn. No trailing separator. Not created.
std::string ResolveDataFolder();
// QUARN_RUN_DIR when set; else /run/quarn for root; else
// $XDG_RUNTIME_DIR/quarn; else the data folder. Not created.
std::string ResolveRuntimeFolder();
// Creates the folder and its parents; false when it cannot be made.
bool ForceFolder(const std::string& path);
// The folder exists and this process may make files in it.
bool IsFolderWritable(const std::string& path);

} // namespace quarn
