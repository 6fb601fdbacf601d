/*
 * Runs the window's file commands over the configuration model. The prompting commands take a path
 * from a dialog, let the model do the reading or writing inside a busy or progress scope, and then
 * bring the window up to date. Replacing the configuration goes through NewConfiguration, which
 * drops rows and paste marks before the objects behind them are cleared; OpenConfiguration builds
 * on it. QuerySaveChanges has to come before either of them, because neither asks about unsaved
 * changes itself.
 */
#include "gui/main/ConfigFiles.h"

#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/DeviceTemplate.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/CsvText.h"
#include "foundation/Progress.h"
#include "gui/main/MainFormBase.h"
#include "platform/Exception.h"

#include <filesystem>

namespace quarn {

namespace {

constexpr const char* kTemplateReading = "Чтение конфигурации из шаблона";
constexpr const char* kTemplateWriting = "Сохранение конфигурации устройства в шаблон";

// The busy state for exactly as long as a file operation runs.
class TBusyState {
public:
    explicit TBusyState(TMainFormBase& logic) : FLogic(logic) { FLogic.EnterBusy(); }
    ~TBusyState() { FLogic.LeaveBusy(); }
    // A copy would call LeaveBusy a second time for one EnterBusy.
    TBusyState(const TBusyState&) = delete;
    TBusyState& operator=(const TBusyState&) = delete;

private:
    TMainFormBase& FLogic;
};

// The progress window closes when the command ends, however it ends.
struct TProgressCloser {
    ~TProgressCloser() { CloseProgress(); }
};

// Written to the settings store at once, not left for program exit.
void RememberLastConfig(const std::string& path)
{
    AppSettings().set_lastconfig(path);
    SaveAppSettings();
}

} // namespace

TConfigFiles::TConfigFiles(TMainFormBase& logic, TConfiguration& config, IWindowPorts& ports, ICommandsWindow& window)
    : FLogic(logic), FConfig(config), FPorts(ports), FWindow(window)
{
}

// The result answers "stop?", so a successful save is inverted to false. With nothing changed
// there is no question, and the caller goes on.
bool TConfigFiles::QuerySaveChanges()
{
    if (!FLogic.ConfigChanged())
        return false;
    switch (FPorts.AskYesNoCancel(FWindow.Caption(), "Конфигурация была изменена.\n\rСохранить изменения?")) {
    case TAnswer::Yes:
        return !SaveConfiguration(false);
    case TAnswer::No:
        return false;
    case TAnswer::Cancel:
        break;
    }
    return true;
}

bool TConfigFiles::SaveConfiguration(bool saveAs)
{
    std::string path = FConfig.ConfigPath();
    // A configuration that has no path yet is treated as Save As, so plain Save then opens the
    // dialog too.
    const bool askFile = saveAs || path.empty();
    if (askFile) {
        path = FPorts.AskSaveFile(kConfigFileFilter);
        if (path.empty())
            return false;
    }
    {
        // The inner block ends the busy state before the error check and the window updates below.
        TBusyState busy(FLogic);
        FConfig.SaveConfig(path);
    }
    // The model has shown its error: the changes are still unsaved, and the
    // file that did not come about is no file to open next time.
    if (!FConfig.ErrorMessage().empty())
        return false;
    FWindow.SetStatusPath(FConfig.ConfigPath());
    FWindow.MarkChanged(false);
    RememberLastConfig(FConfig.ConfigPath());
    if (askFile)
        FWindow.AddRecentFile(path);
    return true;
}

// The old configuration is gone before the file is read, so a failed load does not bring it back.
// Callers ask QuerySaveChanges first.
void TConfigFiles::OpenConfiguration(const std::string& path, bool addToRecent)
{
    NewConfiguration();
    {
        TBusyState busy(FLogic);
        try {
            FConfig.LoadConfig(path); // reports its own errors
        } catch (const std::exception& e) {
            AddAppLog(std::string("Не удалось открыть конфигурацию. Ошибка: ") + e.what());
        }
    }
    // NewConfiguration has already drawn an empty tree; this second build shows what the load put
    // into the model.
    FWindow.RebuildTree(nullptr);
    FWindow.FitTreePane();
    FWindow.MarkChanged(false);
    FWindow.SetStatusPath(path);
    RememberLastConfig(path);
    if (addToRecent)
        FWindow.AddRecentFile(path);
    FWindow.NotifyChannelsChanged();
}

void TConfigFiles::NewConfiguration()
{
    // The list goes first because its rows refer to objects that Clear is about to remove.
    FWindow.ClearList();
    // The marks for paste name objects that go now.
    FLogic.ObjectsReplaced();
    FConfig.Clear();
    FConfig.SetConfigProtected(false); // a new configuration has no protection
    FWindow.MarkChanged(false);
    FWindow.SetStatusPath(FConfig.ConfigPath());
    FLogic.ClearOpcSpace();
    FWindow.RebuildTree(nullptr);
    FWindow.FitTreePane();
    FWindow.NotifyChannelsChanged();
}

void TConfigFiles::NewCommand()
{
    if (!QuerySaveChanges())
        NewConfiguration();
}

void TConfigFiles::OpenCommand()
{
    // True means stop: the user cancelled, or the requested save failed.
    if (QuerySaveChanges())
        return;
    const std::string path = FPorts.AskOpenFile(kConfigFileFilter);
    // Running is tested after the dialog returns, so a run that began while it was open still
    // prevents the load.
    if (!path.empty() && !FLogic.Running())
        OpenConfiguration(path, true);
}

void TConfigFiles::OpenRecentFile(const std::string& path)
{
    std::error_code ec;
    // With the error code overload a path that cannot be examined does not throw; it counts as
    // absent and the command ends silently.
    if (!std::filesystem::exists(path, ec) || FLogic.Running())
        return;
    // Unsaved changes are asked for here as well: opening drops them.
    if (!QuerySaveChanges())
        OpenConfiguration(path, false);
}

void TConfigFiles::ExportTagsToCSV()
{
    TDevice* device = FLogic.Device();
    if (!device || !device->EnableExport())
        return;
    const std::string path = FPorts.AskSaveFile(kCsvFileFilter);
    if (path.empty())
        return;
    TBusyState busy(FLogic);
    FConfig.ExportToCSV(*device, path); // tells its own failure
}

void TConfigFiles::ImportTagsFromCSV()
{
    // The device must permit import; without one, or without that permission, the command ends
    // before a dialog appears.
    TDevice* device = FLogic.Device();
    if (!device || !device->EnableImport())
        return;
    const std::string path = FPorts.AskOpenFile(kCsvFileFilter);
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec) || FLogic.Running())
        return;
    // The rows and the marks may name the tags the import replaces.
    FWindow.ClearList();
    FLogic.ObjectsReplaced();
    TCsvImportResult result;
    {
        TBusyState busy(FLogic);
        result = FConfig.ImportFromCSV(*device, path); // tells its own errors
    }
    if (result == TCsvImportResult::Refused) {
        // The device is as it was: so is its node.
        FWindow.ShowSelection();
        return;
    }
    // Each result other than Refused comes here and counts as a change, so the device's node is
    // rebuilt and the configuration marked unsaved.
    FWindow.RebuildDeviceNode(*device);
    FWindow.MarkChanged(true);
    FWindow.NotifyDevicesChanged();
}

void TConfigFiles::AddDeviceFromTemplate()
{
    const std::string path = FPorts.AskOpenFile(kTemplateFileFilter);
    if (path.empty() || FLogic.Running())
        return;
    try {
        // Declared inside the try block, so on an exception the progress window closes before the
        // handler shows its error box. The early return below is covered as well.
        TProgressCloser closer;
        ShowProgress(kTemplateReading, 0);
        TXmlDocument doc;
        std::string error;
        // A load that returns false is turned into an exception, so it shares the handler with
        // errors thrown while the template is read.
        if (!LoadXMLFromFile(doc, path, &error, TConfiguration::kMaxFileSize))
            throw Exception(error);
        // The window starts with a total of 0, since the tags can be counted only once the
        // document is loaded.
        ShowProgress(kTemplateReading, static_cast<uint32_t>(CountTemplateTags(doc)));
        const std::unique_ptr<TDevice> templ = ReadDeviceTemplate(doc, FConfig);
        if (!templ)
            return; // an unknown kind: logged
        // Closed here already, ahead of AddDeviceLike; the closer then calls CloseProgress once
        // more at the end of the block.
        if (!StartedByCOM())
            CloseProgress();
        // The template device is owned by this block and destroyed when it ends, so no reference
        // to it may be kept beyond this call.
        FWindow.AddDeviceLike(*templ);
        FWindow.NotifyDevicesChanged();
    } catch (const std::exception& e) {
        AddAppLog(std::string("Не удалось открыть шаблон устройства: ") + e.what());
        FPorts.ShowError(FWindow.Caption(), "Не удалось открыть шаблон устройства!");
    }
}

void TConfigFiles::SaveDeviceToTemplate()
{
    const TDevice* device = FLogic.Device();
    if (!device)
        return;
    const std::string path = FPorts.AskSaveFile(kTemplateFileFilter);
    if (path.empty())
        return;
    // The error text is carried out of the block, so the progress window is closed before the
    // message box opens.
    std::string failure;
    {
        TProgressCloser closer;
        ShowProgress(kTemplateWriting, static_cast<uint32_t>(device->UserTagsCount()));
        try {
            SaveDeviceTemplate(*device, path);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!failure.empty()) {
        AddAppLog("Не удалось сохранить шаблон устройства: " + failure);
        FPorts.ShowError(FWindow.Caption(), "Не удалось сохранить шаблон устройства!");
    }
}

} // namespace quarn
