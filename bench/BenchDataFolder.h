#pragma once
// A bench's own data and run folders, in a new temporary folder.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quarn::bench {

// Makes the folder and points QUARN_DATA_DIR and QUARN_RUN_DIR into it;
// empty when it cannot be made.
inline std::string MakeBenchDataFolder()
{
    std::string folder = (std::filesystem::temp_directory_path() / "quarn-bench-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        return {};
    setenv("QUARN_DATA_DIR", folder.c_str(), 1);
    setenv("QUARN_RUN_DIR", (folder + "/run").c_str(), 1);
    return folder;
}

} // namespace quarn::bench
