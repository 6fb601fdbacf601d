#pragma once
// The version block of an executable. Quarn's own block is compiled in from
// the project version and also stored as a marked text in the binary, so
// that the version of another Quarn executable can be read from its file.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quarn {

class TVersionInfo {
public:
    TVersionInfo(); // FileName is the running executable

    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& fileName); // forgets the loaded block

    // Raise Exception when the file has no version block.
    bool GetValue(const std::string& valueName, std::string& value);
    std::string GetLocalValue(const std::string& valueName); // empty when missing
    std::string LangCharSet();
    std::string FileVersion() { return GetLocalValue("FileVersion"); }
    std::string ProductName() { return GetLocalValue("ProductName"); }

private:
    void Load();

    std::mutex FLock;
    std::string FFileName;
    std::optional<std::map<std::string, std::string>> FVersionInfo;
};

// The executable's own version information.
TVersionInfo& VersionInfo();

} // namespace quarn
