#include "app/AppRunner.h"

#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/CommandLine.h"
#include "foundation/DataFolders.h"
#include "foundation/InstanceLocks.h"
#include "foundation/VersionInfo.h"
#include "platform/Folders.h"
#include "platform/Formats.h"
#include "platform/Network.h"
#include "platform/Session.h"
#include "platform/SystemInfo.h"

#include <iostream>

namespace quarn {

TAppRunner::TAppRunner(TAppState& state) : FState(state) {}

TAppRunner::~TAppRunner()
{
    FState.SetEngine(nullptr);
    FState.PipeProtocolServer().SetSourcesProvider(nullptr);
    FConfiguration.reset();
    AddAppLog("Останов Quarn сервер");
    DoneLogs();
}

bool TAppRunner::InitApp()
{
    FConfiguration = std::make_unique<TConfiguration>();
    FState.SetEngine(FConfiguration.get());
    // Log viewers see the channels and brokers of this configuration.
    FState.PipeProtocolServer().SetSourcesProvider(
        [configuration = FConfiguration.get()] { return configuration->LogSourceNames(); });
    FConfiguration->LoadConfig(AppSettings().lastconfig());
    return true;
}

void TAppRunner::CloseAppMutex() { FMutex.reset(); }

bool TAppRunner::IsRegServerCommand() { return FindCmdLineSwitch("REGSERVER") || FindCmdLineSwitch("UNREGSERVER"); }

bool IsSupportedKernel(int major, int minor) { return major > 3 || (major == 3 && minor >= 15); }

bool TAppRunner::InitCommon()
{
    // Held by every run, never tested here: an installer sees the program
    // running while anybody holds it.
    FSetupMutex = CreateSharedMutex(kSetupLockName);
    SetFixedFormatSettings();
    LoadAppSettings();
    // Without a usable logs folder the log file cannot say so itself.
    const std::string logsFolder = GetLogsFolder();
    if (AppSettings().enablelogs && !IsFolderWritable(logsFolder))
        std::cerr << "Quarn: папка журналов " << logsFolder << " недоступна для записи, журнал не ведётся" << std::endl;
    InitLogs();
    WriteStartupLines();
    if (!FSetupMutex)
        AddAppLog("Не удалось взять блокировку " + InstanceLockPath(kSetupLockName));
    for (const std::string& warning : TakeSettingsWarnings())
        AddAppLog(warning);

    const TKernelVersion kernel = GetKernelVersion();
    if (!IsSupportedKernel(kernel.Major, kernel.Minor)) {
        const std::string text = "Программа не работает в этой операционной системе!";
        std::cerr << "Quarn: " << text << std::endl;
        AddAppLog(text);
        AddAppLog("Останов Quarn сервер");
        DoneLogs();
        return false;
    }
    StartSocketLibrary();
    return true;
}

void TAppRunner::WriteStartupLines()
{
    const std::string version = VersionInfo().FileVersion();
    AddAppLog(version.empty() ? std::string("Запуск Quarn") : "Запуск Quarn, version is (" + version + ")");
    const TKernelVersion kernel = GetKernelVersion();
    AddAppLog(GetOSName() + ", сборка: " + std::to_string(kernel.Major) + "." + std::to_string(kernel.Minor) + "." +
              std::to_string(kernel.Build) + ", " + kernel.BuildText);
    AddAppLog(Is64BitSystem() ? "64 битная операционная система" : "32 битная операционная система");
    AddAppLog("Текущий пользователь: " + GetUserName());
    AddAppLog(IsNonInteractiveSession() ? "Quarn запускается как служба" : "Quarn запускается как оконное приложение");
}

} // namespace quarn
