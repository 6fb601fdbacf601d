#pragma once
// The file commands of the main window: the save prompt, Save and Save As,
// Open, New, a device's CSV export and import, and device templates. The
// configuration model reads and writes the files and reports its own
// errors; these commands decide when, keep the window's state (busy state,
// status bar, changed mark, "lastconfig", recent files) and tell the
// other windows.
#include "gui/main/WindowPorts.h"

#include <string>

namespace quarn {

class TMainFormBase;

inline const TFileFilter kConfigFileFilter{"Файл конфигурации (*.cfx)|*.cfx", "cfx"};
inline const TFileFilter kTemplateFileFilter{"Шаблон устройства (*.tmpl)|*.tmpl", "tmpl"};
inline const TFileFilter kCsvFileFilter{"csv|*.csv", ""};

class TConfigFiles {
public:
    TConfigFiles(TMainFormBase& logic, TConfiguration& config, IWindowPorts& ports, ICommandsWindow& window);

    // Before New, Open and closing: true when the command is to stop (the
    // user cancelled, or the save asked for did not happen).
    bool QuerySaveChanges();
    // False when the file dialog was cancelled or the file was not written.
    bool SaveConfiguration(bool saveAs);
    void OpenConfiguration(const std::string& path, bool addToRecent);
    void NewConfiguration();

    // The menu commands around them.
    void NewCommand();
    void OpenCommand();
    void OpenRecentFile(const std::string& path);
    void ExportTagsToCSV();
    void ImportTagsFromCSV();
    void AddDeviceFromTemplate();
    void SaveDeviceToTemplate();

private:
    TMainFormBase& FLogic;
    TConfiguration& FConfig;
    IWindowPorts& FPorts;
    ICommandsWindow& FWindow;
};

} // namespace quarn
