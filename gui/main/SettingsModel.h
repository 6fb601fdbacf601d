#pragma once
// The logic of the settings dialog ("Настройки") without its widgets: the
// controls by name with their state, the enable rules, filling from the
// settings and "Применить". Every effect on the program goes through
// TSettingsActions, so tests see what is done and in which order.
#include "foundation/AppSettings.h"
#include "gui/main/ServiceControlPanel.h"
#include "opc/ServerRunMode.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quarn {

struct TSettingsActions {
    std::function<bool()> IsAutoRunSet;
    std::function<void(bool enable)> SetAutoRun; // raises with the text to show
    std::function<void(int64_t)> SetLogMaxSize;
    std::function<void(int64_t)> SetLogDiskQuota;
    std::function<void()> InitLogs;
    std::function<void()> DoneLogs;
    std::function<bool()> SaveAppSettings;
    std::function<bool()> IsServiceModeSet;
    std::function<void(TAppMode, uint32_t startType)> SetAppMode; // raises
    std::function<TServiceStartType()> ReadStartType;
    std::function<bool()> ServiceRunning; // the service instance holds its lock
    std::function<TServiceCommandResult(bool start)> ServiceCommand;
    std::function<void()> CheckForUpdates; // the non-silent check
    std::function<void(const std::string& caption, const std::string& text)> ShowError;
};

// A check box bound to a Boolean setting.
struct TSettingCheck {
    const char* Control;
    const char* Caption;
    std::atomic<bool> TAppSettings::*Setting;
    const char* Hint;
};
const std::vector<TSettingCheck>& SettingChecks();

// An edit holding an integer setting in [Min, Max].
struct TSettingNumber {
    const char* Control;
    const char* Caption;
    std::function<int64_t()> Get;
    std::function<void(int64_t)> Set;
    int64_t Min;
    int64_t Max;
    const char* Hint;
};
const std::vector<TSettingNumber>& SettingNumbers();

inline const std::vector<std::string> kStartModeItems = {"Автоматически", "Вручную"};
inline const std::vector<std::string> kFailActionItems = {"Оставить последнее достоверное", "Обнулить значения",
                                                          "Выставить пустые значения"};

struct TSettingsControl {
    bool Checked = false;
    std::string Text;
    int Index = -1;
    bool Enabled = true;
    bool Red = false;
    std::string Hint; // the reason while Red
};

class TSettingsModel {
public:
    explicit TSettingsModel(TSettingsActions actions);

    // Every control from its setting, the registered mode and the service.
    void Fill();
    void SetChecked(const std::string& control, bool checked);
    void SetText(const std::string& control, const std::string& text);
    void SetIndex(const std::string& control, int index);
    // The radio buttons "Оконное приложение" and "Системная служба".
    void ChooseMode(TAppMode mode);
    // "Применить": false, with nothing changed, while a field is red.
    bool Apply();
    // "Старт" / "Стоп": the command, its error shown, the controls again.
    void ServiceCommand(bool start);
    void CheckForUpdates() { FActions.CheckForUpdates(); }

    const TSettingsControl& Control(const std::string& name) const;
    TAppMode AppCurrentMode() const { return FAppCurrentMode; }
    uint32_t ServiceStartMode() const { return FServiceStartMode; }
    // Any field red: "Применить" is refused.
    bool AnyRed() const;

private:
    TSettingsControl& Edit(const std::string& name) { return FControls[name]; }
    void UpdateLogControls();
    void UpdateServiceControls(bool enabled);
    void CheckNumber(const TSettingNumber& number);

    TSettingsActions FActions;
    std::map<std::string, TSettingsControl> FControls;
    TAppMode FAppCurrentMode = TAppMode::amGUI;
    uint32_t FServiceStartMode = kServiceDemandStart;
};

} // namespace quarn
