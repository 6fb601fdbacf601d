/*
 * Holds a tree of keys in memory, filled from XML text and changed by path; changes reach the disk
 * only through Save, which writes the whole tree anew. Paths are split at the backslash and walked
 * from FRoot one part at a time, and names are case-folded before they serve as map keys, so
 * reading, writing and deleting agree on what counts as the same name. Mutating calls set
 * FModified, and a successful Save clears it. TClassesRoot loads two such trees and only reads
 * them, asking the user's first.
 */
#include "foundation/Registry.h"

#include "foundation/Xml.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace quarn {

namespace {

// Deeper stores are not ours: the reader walks them recursively.
constexpr size_t kMaxDepth = 64;

std::string Env(const char* name)
{
    // getenv gives null for an unset variable, which a std::string must not be built from; unset
    // and empty therefore look the same to the caller.
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<std::string_view> SplitPath(std::string_view path)
{
    // The parts are views into the caller's text, which must outlive them. Empty parts are
    // dropped, so leading, trailing and doubled separators do not matter and an empty path gives
    // no parts. For "CLSID\{X}" (9 characters) the first separator is at 5, giving 0..5; the next
    // search finds none and is capped at 9, giving 6..9; start becomes 10 and the loop ends.
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('\\', start), path.size());
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

std::string RegistryFileName(TRegistryScope scope)
{
    if (scope == TRegistryScope::Machine)
        return ResolveDataFolder() + "/registry.xml";
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty())
        config = Env("HOME") + "/.config";
    return config + "/quarn/registry.xml";
}

// Children and values are found by their case-folded names; each keeps the
// name as it was written.
struct TRegistry::TKey {
    std::string Name;
    std::map<std::string, std::pair<std::string, std::string>> Values; // folded name: name, data
    std::map<std::string, std::unique_ptr<TKey>> Children;              // folded name: key

    TKey* Child(std::string_view name) const
    {
        const auto it = Children.find(FoldCase(name));
        return it == Children.end() ? nullptr : it->second.get();
    }
    TKey& ForceChild(std::string_view name)
    {
        // The lookup inserts an empty slot for a new name, filled at once below. The first
        // spelling stays: after "CLSID", asking for "clsid" gives the same key, still named
        // "CLSID".
        std::unique_ptr<TKey>& child = Children[FoldCase(name)];
        if (!child) {
            child = std::make_unique<TKey>();
            child->Name = name;
        }
        return *child;
    }
    std::string* Value(std::string_view name)
    {
        const auto it = Values.find(FoldCase(name));
        return it == Values.end() ? nullptr : &it->second.second;
    }
};

TRegistry::TRegistry(std::string fileName) : FFileName(std::move(fileName)), FRoot(std::make_unique<TKey>())
{
    std::string bytes;
    std::string error;
    // A failed read throws only for the two error codes tested below; a missing file matches
    // neither and leaves the empty root made above.
    if (ReadWholeFile(FFileName, bytes, kMaxFileSize, &error))
        Parse(bytes);
    else if (errno == EFBIG || errno == EINVAL)
        throw Exception("Файл регистрации повреждён: " + FFileName + ": " + error);
}

TRegistry::TRegistry(std::string fileName, std::string_view text)
    : FFileName(std::move(fileName)), FRoot(std::make_unique<TKey>())
{
    Parse(text);
}

void TRegistry::Parse(std::string_view text)
{
    TXmlDocument doc;
    std::string error;
    if (!LoadXMLFromString(doc, std::string(text), &error))
        throw Exception("Файл регистрации повреждён: " + FFileName + ": " + error);
    const TXmlNode root = doc.child("registry");
    if (!root || NestedDeeperThan(root, kMaxDepth))
        throw Exception("Файл регистрации повреждён: " + FFileName);
    // Recursion is bounded by the depth test above.
    struct TReader {
        static void Read(TXmlNode node, TKey& key)
        {
            for (TXmlNode child = node.first_child(); child; child = child.next_sibling()) {
                // Repeated names are settled here: of values that fold alike the first one stays,
                // while keys that fold alike are merged into one. A key with an empty name or a
                // backslash in it is skipped with everything below it, since no path could reach
                // it.
                const std::string name = GetNodeAttribute(child, "name", "");
                if (std::string_view(child.name()) == "value")
                    key.Values.try_emplace(FoldCase(name), name, GetNodeAttribute(child, "data", ""));
                else if (std::string_view(child.name()) == "key" && !name.empty() &&
                         name.find('\\') == std::string::npos)
                    Read(child, key.ForceChild(name));
            }
        }
    };
    // Reading fills the maps directly and leaves FModified alone, so a store just loaded counts as
    // unmodified.
    TReader::Read(root, *FRoot);
}

// Defined here because destroying FRoot needs the complete TKey, which the header only declares.
TRegistry::~TRegistry() = default;

TRegistry::TKey* TRegistry::Find(std::string_view path) const
{
    // A path without parts names the root itself, so KeyExists("") is true.
    TKey* key = FRoot.get();
    for (const std::string_view part : SplitPath(path))
        if (!(key = key->Child(part)))
            return nullptr;
    return key;
}

bool TRegistry::KeyExists(std::string_view path) const { return Find(path) != nullptr; }

void TRegistry::CreateKey(std::string_view path)
{
    const std::vector<std::string_view> parts = SplitPath(path);
    // Checked before the first key is made, so a path that is too deep leaves the tree unchanged.
    if (parts.size() > kMaxDepth)
        throw Exception("Слишком глубокий ключ регистрации: " + std::string(path));
    TKey* key = FRoot.get();
    for (const std::string_view part : parts) {
        // Must come before ForceChild, which creates the key and would hide that it was missing.
        FModified |= key->Child(part) == nullptr;
        key = &key->ForceChild(part);
    }
}

namespace {

// The parent of the key Path names and the key's entry among its children.
template <class TKey>
bool Locate(TKey* root, std::string_view path, TKey*& parent, std::string& folded)
{
    // TKey is a private type of TRegistry that a free function cannot name; as a template
    // parameter it is deduced from the root passed in.
    std::vector<std::string_view> parts = SplitPath(path);
    if (parts.empty())
        return false; // the root stays
    folded = FoldCase(parts.back());
    parts.pop_back();
    parent = root;
    for (const std::string_view part : parts)
        if (!(parent = parent->Child(part)))
            return false;
    return parent->Children.count(folded) != 0;
}

} // namespace

bool TRegistry::DeleteKey(std::string_view path)
{
    TKey* parent = nullptr;
    std::string folded;
    // Locate has confirmed that the entry exists, so the indexing here cannot insert an empty one.
    if (!Locate(FRoot.get(), path, parent, folded) || !parent->Children[folded]->Children.empty())
        return false;
    parent->Children.erase(folded);
    FModified = true;
    return true;
}

bool TRegistry::DeleteTree(std::string_view path)
{
    TKey* parent = nullptr;
    std::string folded;
    if (!Locate(FRoot.get(), path, parent, folded))
        return false;
    // Erasing the entry destroys its TKey, and the owning pointers in that key's Children take the
    // whole subtree with it.
    parent->Children.erase(folded);
    FModified = true;
    return true;
}

std::optional<std::string> TRegistry::ReadValue(std::string_view path, std::string_view name) const
{
    TKey* key = Find(path);
    if (!key)
        return std::nullopt;
    if (const std::string* data = key->Value(name))
        return *data;
    return std::nullopt;
}

void TRegistry::WriteValue(std::string_view path, std::string_view name, std::string_view value)
{
    // Makes the Find below certain to succeed, as both split and fold the path alike; its result
    // is used without a null test.
    CreateKey(path);
    TKey* key = Find(path);
    if (std::string* data = key->Value(name)) {
        // Writing the same data again does not mark the store as modified. An existing value keeps
        // the spelling of its name, whatever case the caller used.
        FModified |= *data != value;
        *data = value;
    } else {
        key->Values.try_emplace(FoldCase(name), std::string(name), std::string(value));
        FModified = true;
    }
}

std::vector<std::string> TRegistry::SubKeys(std::string_view path) const
{
    std::vector<std::string> names;
    // Names come back as they were written, but in the order of their folded forms; a missing key
    // gives an empty list, just as a key without subkeys does.
    if (const TKey* key = Find(path))
        for (const auto& [folded, child] : key->Children)
            names.push_back(child->Name);
    return names;
}

void TRegistry::Save()
{
    TXmlDocument doc;
    struct TWriter {
        static void Write(TXmlNode parent, const TKey& key)
        {
            // Both maps iterate in folded-name order, so the same content is written in the same
            // order whatever order it was added in.
            for (const auto& [folded, value] : key.Values) {
                TXmlNode node = parent.append_child("value");
                SetNodeAttribute(node, "name", value.first);
                SetNodeAttribute(node, "data", value.second);
            }
            for (const auto& [folded, child] : key.Children) {
                TXmlNode sub = parent.append_child("key");
                SetNodeAttribute(sub, "name", child->Name);
                Write(sub, *child);
            }
        }
    };
    TWriter::Write(doc.append_child("registry"), *FRoot);
    // A bare file name has no parent path, and then no folder is created.
    const std::string folder = std::filesystem::path(FFileName).parent_path().string();
    if (!folder.empty() && !ForceFolder(folder))
        throw Exception("Не удалось создать папку " + folder);
    SaveXMLToFile(doc, FFileName);
    // Reached only when nothing above threw, so after a failed save the changes still count as
    // unsaved.
    FModified = false;
}

TClassesRoot::TClassesRoot()
    : TClassesRoot(RegistryFileName(TRegistryScope::Machine), RegistryFileName(TRegistryScope::User))
{
}

TClassesRoot::TClassesRoot(const std::string& machineFile, const std::string& userFile)
{
    // This order decides precedence, because both lookups go through FScopes from the front. A
    // store that fails to load is left out, so the list may hold fewer than two.
    for (const std::string* file : {&userFile, &machineFile}) {
        try {
            FScopes.push_back(std::make_unique<TRegistry>(*file));
        } catch (const std::exception&) {
            // An unreadable store registers nothing.
        }
    }
}

bool TClassesRoot::KeyExists(std::string_view path) const
{
    return std::any_of(FScopes.begin(), FScopes.end(), [&](const auto& scope) { return scope->KeyExists(path); });
}

std::optional<std::string> TClassesRoot::ReadValue(std::string_view path, std::string_view name) const
{
    // The first scope that has the key answers alone, even when it lacks the value. If the user's
    // CLSID\{X} has no default value and the machine's has one, the result is still nothing:
    // values of the two scopes are not merged.
    for (const auto& scope : FScopes)
        if (scope->KeyExists(path))
            return scope->ReadValue(path, name);
    return std::nullopt;
}

} // namespace quarn
