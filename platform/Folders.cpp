#include "platform/Folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace quarn {

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool UsableFolder(const std::string& path)
{
    return ForceFolder(path) && access(path.c_str(), W_OK | X_OK) == 0;
}

std::string Strip(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

bool ForceFolder(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

bool IsFolderWritable(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) && access(path.c_str(), W_OK | X_OK) == 0;
}

std::string ResolveDataFolder()
{
    if (const std::string dir = Env("QUARN_DATA_DIR"); !dir.empty())
        return Strip(dir);
    if (UsableFolder("/var/lib/quarn"))
        return "/var/lib/quarn";
    const std::string home = Env("HOME");
    return (home.empty() ? std::string("/tmp") : Strip(home)) + "/.local/share/quarn";
}

std::string ResolveRuntimeFolder()
{
    if (const std::string dir = Env("QUARN_RUN_DIR"); !dir.empty())
        return Strip(dir);
    if (geteuid() == 0)
        return "/run/quarn";
    if (const std::string xdg = Env("XDG_RUNTIME_DIR"); !xdg.empty())
        return Strip(xdg) + "/quarn";
    return ResolveDataFolder();
}

} // namespace quarn
