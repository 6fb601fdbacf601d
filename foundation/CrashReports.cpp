/*
 * Finds the crash reports left in the logs folder and uploads them over FTP one after another, on
 * a background thread when run through the sender class. The list is complete before the first
 * upload, and a report that arrives is renamed so that its name no longer fits the search. An
 * abort flag, raised by the owner and polled by the thread, cuts the work short.
 */
#include "foundation/CrashReports.h"

#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/Crypter.h"
#include "foundation/DataFolders.h"
#include "platform/CrashHandler.h"
#include "platform/FtpUpload.h"

#include <algorithm>
#include <filesystem>

namespace quarn {

std::vector<std::string> PendingCrashReports()
{
    std::vector<std::string> reports;
    std::error_code ec;
    // A folder that cannot be opened sets ec, so the loop ends at once and the list stays empty.
    for (std::filesystem::directory_iterator it(GetLogsFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(kCrashReportPrefix) && name.ends_with(kCrashReportExtension) && it->is_regular_file(ec))
            reports.push_back(it->path().string());
    }
    std::sort(reports.begin(), reports.end());
    return reports;
}

int SendPendingCrashReports(const std::atomic<bool>* abort)
{
    if (!CrashReportSendingEnabled())
        return 0;
    const TAppSettings& settings = AppSettings();
    TFtpTarget target;
    target.Host = settings.crashreporthost.get();
    target.Port = static_cast<uint16_t>(settings.crashreportport.load());
    target.User = settings.crashreportuser.get();
    target.Password = DecryptPassword(settings.crashreportpassword.get(), "настройки \"crashreportpassword\"");
    int sent = 0;
    for (const std::string& path : PendingCrashReports()) {
        if (abort && abort->load())
            break;
        const std::string name = std::filesystem::path(path).filename().string();
        std::string error;
        // A failed upload is logged and the report keeps its name, so a later call tries it again.
        if (!FtpUpload(target, path, name, error, abort)) {
            AddAppLog("Не удалось отправить отчёт о сбое " + name + ": " + error);
            continue;
        }
        std::error_code ec;
        std::filesystem::rename(path, path + ".sent", ec);
        AddAppLog("Отчёт о сбое " + name + " отправлен");
        ++sent;
    }
    return sent;
}

void TCrashReportSender::StopThread()
{
    // Raised before the base call, so that waiting for the thread does not last through all the
    // remaining reports.
    FAbort = true;
    TAuxilThread::StopThread();
}

void TCrashReportSender::Execute() { SendPendingCrashReports(&FAbort); }

} // namespace quarn
