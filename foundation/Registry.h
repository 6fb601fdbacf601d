#pragma once
// The registration store: a small tree of keys with named text values,
// kept in one XML file per scope. The machine scope lives in the data
// folder, the user scope under the user's config folder; a lookup through
// TClassesRoot sees the user's keys before the machine's, as a per-user
// class registration overrides the machine's.
//
// Key paths use "\" between their parts ("CLSID\{...}\LocalServer32");
// parts compare without regard to letter case. The value named "" is the
// key's default value.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

enum class TRegistryScope { Machine, User };

// The file of a scope: the data folder's "registry.xml" for the machine;
// "$XDG_CONFIG_HOME/quarn/registry.xml" (else "~/.config/quarn/...") for
// the user.
std::string RegistryFileName(TRegistryScope scope);

class TRegistry {
public:
    // A store holds the registration of one program: far less than this.
    static constexpr size_t kMaxFileSize = size_t{4} << 20;

    // Reads the file; a missing file is an empty store. Raises Exception
    // when the file exists but is not a store, is no regular file or is
    // longer than kMaxFileSize (it is never overwritten then).
    explicit TRegistry(std::string fileName);
    // A store read from Text (the bytes of a store file), saved to FileName.
    TRegistry(std::string fileName, std::string_view text);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    const std::string& FileName() const { return FFileName; }

    bool KeyExists(std::string_view path) const;
    // Creates the key and its missing parents.
    void CreateKey(std::string_view path);
    // Removes a key that has no subkeys; false when it is missing or has some.
    bool DeleteKey(std::string_view path);
    // Removes a key with everything below it; false when it is missing.
    bool DeleteTree(std::string_view path);

    // Nothing when the key or the value is missing.
    std::optional<std::string> ReadValue(std::string_view path, std::string_view name = {}) const;
    // Creates the key when it is missing.
    void WriteValue(std::string_view path, std::string_view name, std::string_view value);
    std::vector<std::string> SubKeys(std::string_view path) const;

    // Writes the store back (the file replaced as a whole, created with its
    // folder when missing); raises Exception when it cannot be written.
    void Save();
    // A key or value was made, changed or removed since reading or saving.
    bool Modified() const { return FModified; }

private:
    struct TKey;
    TKey* Find(std::string_view path) const;
    void Parse(std::string_view text);

    std::string FFileName;
    std::unique_ptr<TKey> FRoot;
    bool FModified = false;
};

// What clients see: the user's registration over the machine's. Either
// file may be missing.
class TClassesRoot {
public:
    TClassesRoot(); // the files of RegistryFileName
    TClassesRoot(const std::string& machineFile, const std::string& userFile);

    bool KeyExists(std::string_view path) const;
    std::optional<std::string> ReadValue(std::string_view path, std::string_view name = {}) const;

private:
    // User scope first.
    std::vector<std::unique_ptr<TRegistry>> FScopes;
};

} // namespace quarn
