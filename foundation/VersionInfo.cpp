/*
 * Reads named values from a version block, either the one compiled in here or one found by its
 * marker in the bytes of another executable. GetValue loads the block on first use and keeps it
 * until SetFileName drops it; the other getters go through GetValue. FLock covers both the load
 * and the lookup.
 */
#include "foundation/VersionInfo.h"

#include "QuarnVersion.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace quarn {

namespace {

// Fields are separated by \x01; the block ends with an empty field.
// Language 0x0419 (Russian), code page 1251.
__attribute__((used)) const char kVersionBlock[] = "\x01QUARN-VERSIONINFO\x01"
                                                   "FileVersion=" QUARN_VERSION_TEXT "\x01"
                                                   "ProductVersion=" QUARN_VERSION_TEXT "\x01"
                                                   "ProductName=Quarn\x01"
                                                   "FileDescription=Quarn DA/HDA Server\x01"
                                                   "Translation=041904e3\x01\x01";

std::string MarkerText()
{
    // Assembled at run time, so the search key itself is no second marker.
    std::string marker = "\x01QUARN-";
    marker += "VERSIONINFO\x01";
    return marker;
}

// Start is the first byte after the marker. Gives nothing for a field without '=', one longer than
// 256 characters or one with no closing \x01, so chance bytes after a marker are unlikely to pass
// for a block. A repeated name keeps its last value.
std::optional<std::map<std::string, std::string>> ParseBlock(const std::string& bytes, size_t start)
{
    std::map<std::string, std::string> values;
    size_t pos = start;
    for (;;) {
        const size_t end = bytes.find('\x01', pos);
        if (end == std::string::npos || end - pos > 256)
            return std::nullopt;
        if (end == pos)
            break;
        const std::string field = bytes.substr(pos, end - pos);
        const size_t eq = field.find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        values[field.substr(0, eq)] = field.substr(eq + 1);
        pos = end + 1;
    }
    if (!values.count("FileVersion"))
        return std::nullopt;
    return values;
}

std::optional<std::map<std::string, std::string>> FindBlock(const std::string& bytes)
{
    const std::string marker = MarkerText();
    // A marker without a valid block behind it does not end the search; it goes on from the next
    // byte.
    for (size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1))
        if (auto block = ParseBlock(bytes, at + marker.size()))
            return block;
    return std::nullopt;
}

} // namespace

TVersionInfo::TVersionInfo() : FFileName(ExecutablePath()) {}

void TVersionInfo::SetFileName(const std::string& fileName)
{
    std::lock_guard guard(FLock);
    FFileName = fileName;
    FVersionInfo.reset();
}

// Runs with FLock held by GetValue. When it throws for another file, nothing is kept, so the next
// call reads that file again.
void TVersionInfo::Load()
{
    if (FVersionInfo)
        return;
    if (FFileName == ExecutablePath()) {
        // The array's closing NUL is left out. Parsing starts right behind the marker, so neither
        // a search nor a file read is needed.
        FVersionInfo = ParseBlock(std::string(kVersionBlock, sizeof(kVersionBlock) - 1), MarkerText().size());
        return;
    }
    std::string bytes;
    if (!ReadWholeFile(FFileName, bytes))
        throw Exception("Error in detecting VersionInfo!");
    FVersionInfo = FindBlock(bytes);
    if (!FVersionInfo)
        throw Exception("Error in detecting VersionInfo size!");
}

// Value is left as it was when the name is missing.
bool TVersionInfo::GetValue(const std::string& valueName, std::string& value)
{
    std::lock_guard guard(FLock);
    Load();
    const auto it = FVersionInfo->find(valueName);
    if (it == FVersionInfo->end())
        return false;
    value = it->second;
    return true;
}

// Takes no lock itself: GetValue does, and FLock is not recursive.
std::string TVersionInfo::GetLocalValue(const std::string& valueName)
{
    std::string value;
    return GetValue(valueName, value) ? value : std::string();
}

std::string TVersionInfo::LangCharSet() { return GetLocalValue("Translation"); }

// Made on the first call and shared by all callers, so SetFileName on it changes what each of them
// reads.
TVersionInfo& VersionInfo()
{
    static TVersionInfo info;
    return info;
}

} // namespace quarn
