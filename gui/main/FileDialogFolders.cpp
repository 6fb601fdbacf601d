/*
 * Picks the first folder that still exists from three candidates, and remembers chosen folders by
 * filter for as long as the object lives.
 */
#include "gui/main/FileDialogFolders.h"

#include <cstdlib>
#include <filesystem>

namespace quarn {

namespace {

bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

} // namespace

std::string TFileDialogFolders::StartFolder(const std::string& filter, const std::string& configPath) const
{
    // A remembered folder that was deleted since is passed over, not forgotten.
    if (const auto last = FLast.find(filter); last != FLast.end() && IsFolder(last->second))
        return last->second;
    // An empty path or a bare file name has an empty parent, which IsFolder turns down.
    if (const std::string folder = std::filesystem::path(configPath).parent_path().string(); IsFolder(folder))
        return folder;
    const char* home = std::getenv("HOME");
    return home && IsFolder(home) ? home : std::string();
}

void TFileDialogFolders::Chosen(const std::string& filter, const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A path without a folder part leaves the earlier choice in place.
    if (!folder.empty())
        FLast[filter] = folder;
}

} // namespace quarn
