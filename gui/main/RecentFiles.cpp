/*
 * Keeps the list in memory and mirrors it in the registry store: loading replaces the list, adding
 * moves a path to the front and writes the whole list back, and both end by calling OnChanged even
 * when the store raised.
 */
#include "gui/main/RecentFiles.h"

#include "foundation/AppLog.h"
#include "foundation/Registry.h"

#include <algorithm>

namespace quarn {

TRecentFiles::TRecentFiles(std::string storeFile)
    : FStoreFile(storeFile.empty() ? RegistryFileName(TRegistryScope::User) : std::move(storeFile))
{
}

void TRecentFiles::LoadRecentFile()
{
    FFiles.clear();
    try {
        TRegistry store(FStoreFile);
        // Empty and absent values are skipped, so file1 and file3 alone give a list of two.
        for (size_t i = 1; i <= kLimit; ++i)
            if (const auto value = store.ReadValue(kKey, "file" + std::to_string(i)); value && !value->empty())
                FFiles.push_back(*value);
    } catch (const std::exception& e) {
        AddAppLog(std::string("Ошибка чтения списка последних файлов: ") + e.what());
    }
    if (OnChanged)
        OnChanged();
}

void TRecentFiles::AddRecentFile(const std::string& path)
{
    // Erasing before the insert keeps paths unique: with a, b, c held, adding c gives c, a, b.
    if (const auto found = std::find(FFiles.begin(), FFiles.end(), path); found != FFiles.end())
        FFiles.erase(found);
    FFiles.insert(FFiles.begin(), path);
    if (FFiles.size() > kLimit)
        FFiles.resize(kLimit);
    try {
        TRegistry store(FStoreFile);
        store.CreateKey(kKey);
        for (size_t i = 0; i < FFiles.size(); ++i)
            store.WriteValue(kKey, "file" + std::to_string(i + 1), FFiles[i]);
        store.Save();
    } catch (const std::exception& e) {
        AddAppLog(std::string("Ошибка записи списка последних файлов: ") + e.what());
    }
    if (OnChanged)
        OnChanged();
}

std::string TRecentFiles::GetFilePath(int index) const
{
    return index >= 0 && static_cast<size_t>(index) < FFiles.size() ? FFiles[index] : std::string();
}

} // namespace quarn
