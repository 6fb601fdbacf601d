#include "app/AppRunner.h"

#include "app/LoadGateTestHook.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/CommandLine.h"
#include "foundation/DataFolders.h"
#include "foundation/InstanceLocks.h"
#include "foundation/VersionInfo.h"
#include "opc/OpcServerUnit.h"
#include "platform/CrashHandler.h"
#include "platform/Folders.h"
#include "platform/Formats.h"
#include "platform/Network.h"
#include "platform/OpenFilesLimit.h"
#include "platform/Session.h"
#include "platform/SystemError.h"
#include "platform/SystemInfo.h"

#include <iostream>

namespace quarn {

TAppRunner::TAppRunner(TAppState& state) : FState(state) {}

TAppRunner::~TAppRunner()
{
    FState.SetEngine(nullptr);
    if (TOpcServerUnit* opcServer = FindOpcServerUnit())
        opcServer->ItemServer().SetConfiguration(nullptr);
    FState.PipeProtocolServer().SetSourcesProvider(nullptr);
    if (TOpcServerUnit* opcServer = FindOpcServerUnit())
        opcServer->ItemServer().SetConfiguration(nullptr);
    FConfiguration.reset();
    SetCrashAttachment(TCrashAttachment::Configuration, std::string());
    AddAppLog("Останов Quarn сервер");
    DoneLogs();
}

bool TAppRunner::InitApp()
{
    FConfiguration = std::make_unique<TConfiguration>();
    // A crash report carries the configuration open at the time.
    FConfiguration->SetOnConfigPathChanged(
        [](const std::string& path) { SetCrashAttachment(TCrashAttachment::Configuration, path); });
    FState.SetEngine(FConfiguration.get());
    // OPC clients are served the tags of this configuration.
    if (TOpcServerUnit* opcServer = FindOpcServerUnit())
        opcServer->ItemServer().SetConfiguration(FConfiguration.get());
    // Log viewers see the channels and brokers of this configuration.
    FState.PipeProtocolServer().SetSourcesProvider(
        [configuration = FConfiguration.get()] { return configuration->LogSourceNames(); });
    WaitForLoadGateTestHook();
    FConfiguration->LoadConfig(AppSettings().lastconfig());
    return true;
}

void TAppRunner::CloseAppMutex() { FMutex.reset(); }

bool TAppRunner::IsRegServerCommand() { return FindCmdLineSwitch("REGSERVER") || FindCmdLineSwitch("UNREGSERVER"); }

bool IsSupportedKernel(int major, int minor) { return major > 3 || (major == 3 && minor >= 15); }

namespace {

// Descriptors a large plant needs at once: one per channel and per client of
// a TCP server, the brokers' connections, the OPC clients and log viewers.
constexpr uint64_t kWantedOpenFiles = 8192;

std::string OpenFilesLimitLine(const TOpenFilesLimit& limit)
{
    if (limit.Soft >= kWantedOpenFiles)
        return {};
    std::string line = "Предел числа открытых файлов " + std::to_string(limit.Soft) + " меньше нужного " +
                       std::to_string(kWantedOpenFiles) + ", соединений всех каналов может не хватить";
    if (limit.Error != 0)
        line += ": " + SysErrorMessage(limit.Error);
    return line;
}

} // namespace

bool TAppRunner::InitCommon()
{
    // Before anything opens files: the usual soft limit of 1024 is far
    // below what a thousand channels take, the hard limit is what we may use.
    const TOpenFilesLimit openFiles = RaiseOpenFilesLimit();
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
    // The security was set before logging started: a failure is told now.
    if (const TOpcServerUnit* opcServer = FindOpcServerUnit(); opcServer && !opcServer->SecurityProblem().empty())
        AddAppLog(opcServer->SecurityProblem());
    const TRuntimeFolderChoice runtime = ChooseRuntimeFolder();
    if (!runtime.SharedProblem.empty())
        AddAppLog("Общая папка недоступна (" + runtime.SharedProblem +
                  "): экземпляры Quarn других пользователей не видны, используется папка " + runtime.Path);
    if (const std::string line = OpenFilesLimitLine(openFiles); !line.empty())
        AddAppLog(line);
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
