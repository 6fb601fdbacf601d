/*
 * Sets up and describes the folders that the service shares with its group's users. Installing
 * runs from checks to lasting changes: the entry's text, the group, the two folders, then the
 * tmpfiles.d file. The group id found or made in one step is what the folders receive in the next.
 * A failing step raises Exception and leaves the earlier steps' results in place.
 */
#include "platform/SharedFolders.h"

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

namespace {

// The leading 2 is the set-group-ID bit: files made inside take the folder's group instead of
// their creator's, so that the members can share them. Others get no access.
constexpr mode_t kSharedFolderMode = 02770;
constexpr int kGroupAddTimeoutMs = 30'000;

// Fields of a tmpfiles.d line are split at blanks, and quotes and backslashes have a meaning
// there, so a path holding one of them is refused rather than escaped. Letters beyond ASCII pass.
std::string CheckedEntryPath(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        throw Exception("путь не абсолютный: " + path);
    for (const char c : path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\')
            throw Exception("путь не годится для tmpfiles.d: " + path);
    return path;
}

gid_t EnsureGroup(const std::string& name)
{
    // The id is copied out at once, since getgrnam's result lies in storage that a later call may
    // overwrite.
    if (const struct group* entry = getgrnam(name.c_str()))
        return entry->gr_gid;
    const char* groupadd = std::getenv("QUARN_GROUPADD");
    const std::string program = groupadd && *groupadd ? groupadd : "groupadd";
    // The "--" ends the options, so a group name that begins with a dash is not taken for one.
    const TProcessOutput run = RunProcessOutput(program, {"--system", "--", name}, kGroupAddTimeoutMs);
    if (run.Result.Outcome != TProcessOutcome::Exited || run.Result.ExitCode != 0) {
        // The tool's error text is preferred, then its normal output; the trailing line ends go so
        // that the reason fits in one message.
        std::string reason = run.Errors.empty() ? run.Output : run.Errors;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
            reason.pop_back();
        if (reason.empty())
            reason = run.Result.Outcome == TProcessOutcome::NotStarted ? "не удалось запустить " + program
                                                                        : "код завершения " + std::to_string(run.Result.ExitCode);
        throw Exception("не удалось создать группу " + name + ": " + reason);
    }
    // The tool picks the id, so the group is looked up again rather than the exit code being taken
    // as proof.
    if (const struct group* entry = getgrnam(name.c_str()))
        return entry->gr_gid;
    throw Exception("группа " + name + " не появилась после " + program);
}

// The folder (made when missing) gets the group and mode 2770; a link in
// its place is refused, not followed.
void MakeSharedFolder(const std::string& path, gid_t gid)
{
    if (!ForceFolder(path))
        throw Exception("не удалось создать папку " + path + ": " + std::strerror(errno));
    // Both changes below go through this handle, so they reach the very folder that was opened
    // even if the path is replaced meanwhile.
    const int handle = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        throw Exception(path + ": " + std::strerror(errno));
    // The uid of -1 leaves the owner as it is. The group is set before the mode, so the group
    // rights are granted to the new group and not to the earlier one. fchmod is not subject to the
    // umask, hence the exact mode.
    const bool done = fchown(handle, static_cast<uid_t>(-1), gid) == 0 && fchmod(handle, kSharedFolderMode) == 0;
    // Kept before close, which may change errno.
    const int error = errno;
    close(handle);
    if (!done)
        throw Exception(path + ": " + std::strerror(error));
}

} // namespace

std::string ResolveTmpfilesFolder()
{
    const char* folder = std::getenv("QUARN_TMPFILES_DIR");
    return folder && *folder ? std::string(folder) : std::string("/etc/tmpfiles.d");
}

std::string TmpfilesEntryPath() { return ResolveTmpfilesFolder() + "/quarn.conf"; }

std::string TmpfilesEntryText(const std::string& runtimeFolder, const std::string& dataFolder, const std::string& group)
{
    CheckedEntryPath(runtimeFolder);
    CheckedEntryPath(dataFolder);
    // The slash satisfies the test for an absolute path, leaving the character test to judge the
    // group name.
    CheckedEntryPath("/" + group);
    return "# Quarn: the run-time folder (instance locks, the log socket) and the data folder,\n"
           "# shared by the service and the windowed programs of the group's users.\n"
           "d " + runtimeFolder + " 2770 root " + group + " -\n"
           "d " + dataFolder + " 2770 root " + group + " -\n";
}

std::string InstallSharedFolders()
{
    const std::string runtimeFolder = MachineRuntimeFolder();
    const std::string dataFolder = MachineDataFolder();
    const std::string group = MachineGroupName();
    // Built before anything is changed: a path the entry cannot carry raises while the system is
    // still untouched.
    const std::string text = TmpfilesEntryText(runtimeFolder, dataFolder, group);
    const gid_t gid = EnsureGroup(group);
    MakeSharedFolder(runtimeFolder, gid);
    MakeSharedFolder(dataFolder, gid);
    const std::string folder = ResolveTmpfilesFolder();
    if (!ForceFolder(folder))
        throw Exception("не удалось создать папку " + folder);
    const std::string path = TmpfilesEntryPath();
    SaveFileAtomically(path, text, 0644);
    return path;
}

bool RemoveSharedFoldersEntry()
{
    return RemoveFile(TmpfilesEntryPath());
}

} // namespace quarn
