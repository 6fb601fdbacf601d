#pragma once
// Where the program keeps its data and its run-time files.
#include <string>
#include <sys/types.h>

namespace quarn {

// The folders the service uses and "-INSTALL" prepares: QUARN_DATA_DIR /
// QUARN_RUN_DIR when set, else /var/lib/quarn / /run/quarn. Both belong to
// the machine's group of the program (MachineGroupName), so that the
// service and the windowed programs of that group's users see each other.
std::string MachineDataFolder();
std::string MachineRuntimeFolder();
// The group of the machine-wide folders: QUARN_GROUP when set, else "quarn".
std::string MachineGroupName();

// QUARN_DATA_DIR when set; else /var/lib/quarn when it exists and this
// process may write in it; else ~/.local/share/quarn. No trailing
// separator. Not created.
std::string ResolveDataFolder();

struct TRuntimeFolderChoice {
    std::string Path;
    // Empty when the folder is the machine-wide one; else why that one
    // could not be used, for the log.
    std::string SharedProblem;
};

// QUARN_RUN_DIR when set; else /run/quarn when it is usable (see
// SharedFolderProblem); else the user's own: $XDG_RUNTIME_DIR/quarn, else
// the data folder. Not created.
TRuntimeFolderChoice ChooseRuntimeFolder();
std::string ResolveRuntimeFolder();

// Why Path cannot serve as a folder shared through its group: it is
// missing or no real folder, it does not belong to the group Group, or
// this process may not make files in it. Empty when it can.
std::string SharedFolderProblem(const std::string& path, const std::string& group);

// Creates the folder and its parents; false when it cannot be made. A
// folder made inside a folder shared through its group (set-group-id) is
// shared the same way.
bool ForceFolder(const std::string& path);
// The folder exists and this process may make files in it.
bool IsFolderWritable(const std::string& path);

} // namespace quarn
