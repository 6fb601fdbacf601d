/*
 * Helpers that change something outside the test and put it back in their destructors (a folder,
 * an environment variable, the umask), plus small functions for whole files and their modes.
 */
#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarn::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-test-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so it needs a writable string, and creates the folder
    // for its owner only.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    FPath = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have taken permissions from the folder, and without them it could not be emptied.
    // The error codes keep the destructor from throwing.
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(FPath, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : FName(name)
{
    // FHadValue tells an unset variable from one set to an empty string, so the destructor knows
    // whether to restore or unset it.
    if (const char* old = std::getenv(name)) {
        FHadValue = true;
        FOldValue = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (FHadValue)
        setenv(FName.c_str(), FOldValue.c_str(), 1);
    else
        unsetenv(FName.c_str());
}

ScopedUmask::ScopedUmask(unsigned mask) : FOld(umask(static_cast<mode_t>(mask))) {}

ScopedUmask::~ScopedUmask() { umask(static_cast<mode_t>(FOld)); }

int FileMode(const std::string& path)
{
    struct stat info;
    // The mask drops the file type bits from st_mode.
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace quarn::test
