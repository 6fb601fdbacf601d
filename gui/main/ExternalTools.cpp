/*
 * Starts outside programs for the menus. Both functions test the file first and start the process
 * afterwards, so a missing file and a failed start give the user different messages, and an empty
 * string means success.
 */
#include "gui/main/ExternalTools.h"

#include "foundation/DataFolders.h"
#include "platform/Process.h"

#include <filesystem>

namespace quarn {

std::string OpenManual(const std::string& programFolder)
{
    const std::string path = programFolder + "/Quarn.pdf";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return "Руководство пользователя не входит в поставку программы: файла " + path + " нет.";
    if (!ShellExecuteWait("xdg-open", {path}, false))
        return "Не удалось открыть руководство пользователя " + path + ".";
    return {};
}

std::string StartLogViewer(const std::string& programFolder, const std::string& setting)
{
    // A plain file name in the program's folder, whatever the setting holds.
    const std::string name = std::filesystem::path(setting).filename().string();
    const std::string path = programFolder + "/" + name;
    const std::string logs = "Журналы программы находятся в папке " + GetDataFolder() + "/logs.";
    std::error_code ec;
    // With the error code given, a path that can't be examined yields a status that is not a
    // regular file instead of an exception.
    const auto status = std::filesystem::status(path, ec);
    // A setting such as "tools/" has an empty file name, and path would then name the folder
    // itself. A setting of ".." keeps its dots but fails the regular file test.
    const bool runnable = !name.empty() && std::filesystem::is_regular_file(status) &&
                          (status.permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
    if (!runnable)
        return "Программа просмотра журнала не входит в поставку программы" +
               (name.empty() ? std::string(".") : ": файла " + path + " нет.") + "\n\r" + logs;
    if (!ShellExecuteWait(path, {}, false))
        return "Не удалось запустить программу просмотра журнала " + path + ".\n\r" + logs;
    return {};
}

} // namespace quarn
