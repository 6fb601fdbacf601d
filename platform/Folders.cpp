/*
 * Finds the folders for data and run-time files, and checks or creates them. The Machine functions
 * only name the machine-wide folders, while the Resolve and Choose functions also test those
 * folders and fall back to the user's own. An override from the environment comes first and is
 * taken without a check. The variables are read anew on each call, so a change of environment
 * between calls changes the answer.
 */
#include "platform/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quarn {

namespace {

constexpr const char* kSystemDataFolder = "/var/lib/quarn";
constexpr const char* kSystemRuntimeFolder = "/run/quarn";
// Set-group-id makes new entries take the folder's group; users outside the group get no access.
constexpr mode_t kSharedFolderMode = 02770;

// An unset variable and an empty one look alike to callers, so an empty value selects the default.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string Strip(std::string path)
{
    // The size check keeps the root: "/data//" becomes "/data", but "/" stays.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool IsSharedFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISGID);
}

} // namespace

std::string MachineDataFolder()
{
    const std::string dir = Env("QUARN_DATA_DIR");
    return dir.empty() ? std::string(kSystemDataFolder) : Strip(dir);
}

std::string MachineRuntimeFolder()
{
    const std::string dir = Env("QUARN_RUN_DIR");
    return dir.empty() ? std::string(kSystemRuntimeFolder) : Strip(dir);
}

std::string MachineGroupName()
{
    const std::string group = Env("QUARN_GROUP");
    return group.empty() ? std::string("quarn") : group;
}

bool ForceFolder(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return true;
    // Made one level at a time: each new folder takes its parent's sharing.
    std::vector<std::filesystem::path> missing;
    // Walks up to the nearest existing ancestor and collects what is missing, deepest first: with
    // only /a there, /a/b/c gives /a/b/c, then /a/b. The loop ends at an empty parent for a
    // relative path and at the root for an absolute one.
    for (std::filesystem::path p = std::filesystem::path(path).lexically_normal(); !p.empty() && p != p.parent_path();
         p = p.parent_path()) {
        if (std::filesystem::exists(p, ec))
            break;
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::string folder = it->string();
        const bool shared = IsSharedFolder(it->parent_path().string());
        // EEXIST is accepted because another process may have made the folder since the walk; if a
        // plain file took the name, the last check still gives false.
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (shared)
            chmod(folder.c_str(), kSharedFolderMode); // the umask took the group's write right
    }
    return std::filesystem::is_directory(path, ec);
}

bool IsFolderWritable(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) && access(path.c_str(), W_OK | X_OK) == 0;
}

std::string SharedFolderProblem(const std::string& path, const std::string& group)
{
    struct stat info;
    // lstat does not follow links, so a link is reported as no folder even when it points to one.
    if (lstat(path.c_str(), &info) != 0)
        return "папка " + path + " не существует";
    if (!S_ISDIR(info.st_mode))
        return path + " не папка";
    const struct group* entry = getgrnam(group.c_str());
    if (!entry)
        return "нет группы " + group;
    if (info.st_gid != entry->gr_gid)
        return "папка " + path + " не принадлежит группе " + group;
    if (access(path.c_str(), W_OK | X_OK) != 0)
        return "нет права записи в папку " + path;
    return std::string();
}

std::string ResolveDataFolder()
{
    if (const std::string dir = Env("QUARN_DATA_DIR"); !dir.empty())
        return Strip(dir);
    if (IsFolderWritable(kSystemDataFolder))
        return kSystemDataFolder;
    const std::string home = Env("HOME");
    return (home.empty() ? std::string("/tmp") : Strip(home)) + "/.local/share/quarn";
}

TRuntimeFolderChoice ChooseRuntimeFolder()
{
    if (const std::string dir = Env("QUARN_RUN_DIR"); !dir.empty())
        return {Strip(dir), std::string()};
    std::string problem = SharedFolderProblem(kSystemRuntimeFolder, MachineGroupName());
    if (problem.empty())
        return {kSystemRuntimeFolder, std::string()};
    if (const std::string xdg = Env("XDG_RUNTIME_DIR"); !xdg.empty())
        return {Strip(xdg) + "/quarn", std::move(problem)};
    // The reason is passed on with the fallback, so the caller can log why the shared folder was
    // passed over.
    return {ResolveDataFolder(), std::move(problem)};
}

std::string ResolveRuntimeFolder() { return ChooseRuntimeFolder().Path; }

} // namespace quarn
