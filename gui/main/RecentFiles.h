#pragma once
// The most recently used configuration files, most recent first, at most
// five, kept in the user's key store under "Software\quarn\LastFiles" as
// the values "file1" to "file5".
#include <functional>
#include <string>
#include <vector>

namespace quarn {

class TRecentFiles {
public:
    static constexpr size_t kLimit = 5;
    static constexpr const char* kKey = "Software\\quarn\\LastFiles";

    // The user's store file by default.
    explicit TRecentFiles(std::string storeFile = {});

    // Reads the list; a store that cannot be read is logged and leaves the
    // list empty.
    void LoadRecentFile();
    // Puts Path first (an equal entry, compared exactly, moves), keeps five
    // and writes them; a failed write is logged, the list still changes.
    void AddRecentFile(const std::string& path);

    const std::vector<std::string>& Files() const { return FFiles; }
    std::string GetFilePath(int index) const;
    // Called after every change of the list: the menu rebuilds its items.
    std::function<void()> OnChanged;

private:
    std::string FStoreFile;
    std::vector<std::string> FFiles;
};

} // namespace quarn
