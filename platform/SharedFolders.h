#pragma once
// What "-INSTALL" prepares besides the unit: the system group of the
// program, the machine-wide run-time and data folders (mode 2770, that
// group) and a tmpfiles.d entry that makes them again at every boot (the
// run-time folder lives on a file system that starts empty).
#include <string>

namespace quarn {

// QUARN_TMPFILES_DIR when set; else /etc/tmpfiles.d.
std::string ResolveTmpfilesFolder();
std::string TmpfilesEntryPath(); // that folder + "/quarn.conf"

// The entry's text for the two folders. Raises Exception for a path that
// the entry cannot carry (not absolute, blanks, quotes, control characters).
std::string TmpfilesEntryText(const std::string& runtimeFolder, const std::string& dataFolder,
                              const std::string& group);

// Makes the group (a system group, through QUARN_GROUPADD when set, else
// "groupadd") when it is missing, makes both folders with mode 2770 and
// that group now, and writes the entry. Gives the entry's path. Raises
// Exception with the reason when a step fails.
std::string InstallSharedFolders();
// Removes the entry (the folders and the group stay: they hold the data);
// false when there was none. Raises Exception when it cannot be removed.
bool RemoveSharedFoldersEntry();

} // namespace quarn
