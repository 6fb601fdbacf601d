/*
 * Holds the state of the settings controls in one map by name and carries values between it, the
 * global AppSettings and the callbacks in FActions. Fill loads the map and should come before an
 * edit or Apply. SetChecked, SetText, SetIndex and ChooseMode then alter the map and leave
 * AppSettings alone; Apply writes the map to the settings, calls the callbacks in a fixed order
 * and finishes with another Fill. Two tables bind check boxes and integer edits to their settings,
 * so loading and number checks loop over them.
 */
#include "gui/main/SettingsModel.h"

#include "gui/main/WindowedApplication.h"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace quarn {

namespace {

// These names are keys of FControls. Edit creates a missing control instead of failing, so a
// misspelt name here would quietly make a second control rather than raise an error.
constexpr const char* kAutoStart = "AutoStartCheckBox";
constexpr const char* kGUIMode = "GUIModeRadioButton";
constexpr const char* kServiceMode = "ServiceModeRadioButton";
constexpr const char* kStartMode = "StartModeComboBox";
constexpr const char* kFailAction = "FailActionComboBox";
constexpr const char* kStart = "ServiceStartButton";
constexpr const char* kStop = "ServiceStopButton";
constexpr const char* kApply = "Button2";

// Only an optional minus and decimal digits, within [Min, Max]: the
// reason otherwise, as the other windows word it.
std::string ParseInteger(const TSettingNumber& number, const std::string& text, int64_t& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes no leading blank or plus and stops at the first character that is no digit:
    // for "12a" rest stands at the "a" and the text is refused. A number of twenty nines is read
    // to the end but overflows int64_t; value then stays unwritten and the error leads to the
    // range message below.
    const auto [rest, error] = std::from_chars(begin, end, value);
    if (text.empty() || text[0] == '+' || rest != end || error == std::errc::invalid_argument)
        return "'" + text + "' is not a valid integer value";
    // value is already written when it merely lies outside [Min, Max], as -5 does for a Min of 0.
    // Callers may use it only if the returned reason is empty.
    if (error == std::errc::result_out_of_range || value < number.Min || value > number.Max)
        return "Значение вне диапазона " + std::to_string(number.Min) + ".." + std::to_string(number.Max);
    return {};
}

} // namespace

const std::vector<TSettingCheck>& SettingChecks()
{
    using S = TAppSettings;
    static const std::vector<TSettingCheck> checks = {
        {"EnableLogsBox", "Включить протоколирование", &S::enablelogs, ""},
        {"SaveDataBox", "Сохранять в протокол обмен с устройствами", &S::savepoll, ""},
        {"DisableWriteTagInfoCheckBox", "Исключить из протокола информацию о записи в теги", &S::disablewriteinfo, ""},
        {"SaveMQTTBox", "Сохранять в протокол логи MQTT", &S::savemqtt, ""},
        {"HideAppCheckBox", "Скрывать приложение в трей после запуска", &S::hideapp, ""},
        {"EnableChannelSwitchBox", "Разрешить переключение каналов", &S::enablechannelswitch,
         "Разрешаеть переключение каналов с помощью контекстного меню при подключенном OPC клиенте"},
        {"EnableSwitchDevicePollCheckBox", "Разрешить включение/выключение опроса устройств",
         &S::enableswitchdevicepoll,
         "Разрешает переключать опрос устройств с помощью контекстного меню при подключенном OPC клиенте"},
        {"ZeroValuesCheckBox", "Обнулять теги при запуске опроса", &S::zerovalues, ""},
        {"CheckUpdatesBox", "При запуске программы проверять обновления", &S::checkupdate, ""},
        {"SendErrorsBox", "Отправлять отчет об ошибках разработчику", &S::senderrors,
         "Мы гарантируем что, на сервер разработчика отправляется только отчет об ошибке и ничего более."},
    };
    return checks;
}

const std::vector<TSettingNumber>& SettingNumbers()
{
    // The ranges the settings file accepts.
    constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
    static const std::vector<TSettingNumber> numbers = {
        {"LogsSizeEdit", "Максимальный размер файла (МБ)", [] { return AppSettings().maxlogsize.load(); },
         [](int64_t v) { AppSettings().maxlogsize = v; }, 0, kInt32Max, ""},
        {"DiskQuotaEdit", "Квота дискового пространства (МБ)", [] { return AppSettings().diskquota.load(); },
         [](int64_t v) { AppSettings().diskquota = v; }, 0, kInt32Max, ""},
        {"UpdatePeriodEdit", "Период обновления тегов на экране (мс)",
         [] { return static_cast<int64_t>(AppSettings().updateperiod.load()); },
         [](int64_t v) { AppSettings().updateperiod = static_cast<int32_t>(v); }, 1, kInt32Max,
         "Период в мс с которым обновляются значение и состояния тегов в интерфейсе программы, при запущенном "
         "опросе устройств"},
    };
    return numbers;
}

TSettingsModel::TSettingsModel(TSettingsActions actions) : FActions(std::move(actions)) {}

const TSettingsControl& TSettingsModel::Control(const std::string& name) const
{
    const auto found = FControls.find(name);
    if (found == FControls.end())
        throw std::out_of_range("no control " + name);
    return found->second;
}

bool TSettingsModel::AnyRed() const
{
    // Enabled is not looked at: a refused number in LogsSizeEdit still blocks Apply after
    // EnableLogsBox is cleared and the edit is disabled.
    for (const auto& [name, control] : FControls)
        if (control.Red)
            return true;
    return false;
}

void TSettingsModel::Fill()
{
    for (const TSettingCheck& check : SettingChecks())
        Edit(check.Control).Checked = (AppSettings().*check.Setting).load();
    for (const TSettingNumber& number : SettingNumbers()) {
        Edit(number.Control).Text = std::to_string(number.Get());
        CheckNumber(number);
    }
    Edit(kAutoStart).Checked = FActions.IsAutoRunSet();
    // A stored value past the last item shows the last one: 7 becomes index 2 of the three items.
    Edit(kFailAction).Index = std::min<int>(AppSettings().failaction.load(), static_cast<int>(kFailActionItems.size()) - 1);
    // FAppCurrentMode has to be set before ChooseMode, since UpdateServiceControls compares with
    // it to decide whether the service buttons may be enabled.
    FAppCurrentMode = FActions.IsServiceModeSet() ? TAppMode::amService : TAppMode::amGUI;
    ChooseMode(FAppCurrentMode);
    UpdateLogControls();
}

void TSettingsModel::SetChecked(const std::string& control, bool checked)
{
    Edit(control).Checked = checked;
    if (control == "EnableLogsBox")
        UpdateLogControls();
}

void TSettingsModel::SetText(const std::string& control, const std::string& text)
{
    Edit(control).Text = text;
    for (const TSettingNumber& number : SettingNumbers())
        if (control == number.Control)
            CheckNumber(number);
}

void TSettingsModel::SetIndex(const std::string& control, int index) { Edit(control).Index = index; }

void TSettingsModel::CheckNumber(const TSettingNumber& number)
{
    TSettingsControl& edit = Edit(number.Control);
    int64_t value = 0;
    edit.Hint = ParseInteger(number, edit.Text, value);
    edit.Red = !edit.Hint.empty();
    Edit(kApply).Enabled = !AnyRed();
}

void TSettingsModel::UpdateLogControls()
{
    const bool on = Edit("EnableLogsBox").Checked;
    for (const char* name : {"SaveDataBox", "LogsSizeEdit", "DiskQuotaEdit"})
        Edit(name).Enabled = on;
}

void TSettingsModel::ChooseMode(TAppMode mode)
{
    const bool gui = mode == TAppMode::amGUI;
    Edit(kGUIMode).Checked = gui;
    Edit(kServiceMode).Checked = !gui;
    for (const char* name : {kAutoStart, "HideAppCheckBox", "UpdatePeriodEdit"})
        Edit(name).Enabled = gui;
    UpdateServiceControls(!gui);
}

void TSettingsModel::UpdateServiceControls(bool enabled)
{
    // The start mode is read again at each call, so a choice not applied yet is replaced when the
    // mode is chosen anew or a service command ends.
    const TServiceStartType type = FActions.ReadStartType();
    FServiceStartMode = type.Start;
    Edit(kStartMode).Index = type.Start == kServiceDemandStart ? 1 : 0;
    Edit(kStartMode).Enabled = enabled;
    // Only an applied service mode can be started or stopped.
    const bool applied = enabled && FAppCurrentMode == TAppMode::amService;
    // ServiceRunning is asked only for an applied service mode. If amService is just selected
    // while amGUI is the applied mode, both buttons are disabled; once it is applied, exactly one
    // of them is enabled.
    const bool running = applied && FActions.ServiceRunning();
    Edit(kStart).Enabled = applied && !running;
    Edit(kStop).Enabled = applied && running;
}

bool TSettingsModel::Apply()
{
    // A red field would be dropped without a word: nothing is applied then.
    if (AnyRed())
        return false;
    // Parses the text once more and tells whether value can be used. An edit that was never filled
    // is empty but not red; it is skipped here rather than written as 0.
    const auto number = [this](const char* control, int64_t& value) {
        for (const TSettingNumber& n : SettingNumbers())
            if (n.Control == std::string(control) && ParseInteger(n, Edit(control).Text, value).empty())
                return true;
        return false;
    };
    const auto take = [this](const char* control) {
        for (const TSettingCheck& check : SettingChecks())
            if (check.Control == std::string(control))
                (AppSettings().*check.Setting) = Edit(control).Checked;
    };
    int64_t value = 0;
    // Both log limits are handed over before InitLogs, so logging starts with the new ones already
    // set.
    if (number("LogsSizeEdit", value)) {
        AppSettings().maxlogsize = value;
        FActions.SetLogMaxSize(value);
    }
    if (number("DiskQuotaEdit", value)) {
        AppSettings().diskquota = value;
        FActions.SetLogDiskQuota(value);
    }
    take("EnableLogsBox");
    if (AppSettings().enablelogs)
        FActions.InitLogs();
    else
        FActions.DoneLogs();
    for (const char* control : {"SaveDataBox", "SaveMQTTBox", "HideAppCheckBox"})
        take(control);
    if (number("UpdatePeriodEdit", value))
        AppSettings().updateperiod = static_cast<int32_t>(value);
    take("ZeroValuesCheckBox");
    if (const int index = Edit(kFailAction).Index; index >= 0 && index < static_cast<int>(kFailActionItems.size()))
        AppSettings().failaction = static_cast<uint8_t>(index);
    take("SendErrorsBox");
    take("CheckUpdatesBox");
    // A failure to change the autostart entry is shown and the rest goes on: the settings are
    // still saved and the mode is still handled.
    try {
        FActions.SetAutoRun(Edit(kAutoStart).Checked);
    } catch (const std::exception& e) {
        FActions.ShowError("OPC Server", e.what());
    }
    for (const char* control : {"EnableChannelSwitchBox", "EnableSwitchDevicePollCheckBox", "DisableWriteTagInfoCheckBox"})
        take(control);
    // Saving comes after the last take, so the new values are all in AppSettings by then, and
    // before the mode change, whose failure therefore cannot keep them from being saved.
    FActions.SaveAppSettings();
    try {
        if (Edit(kServiceMode).Checked) {
            const uint32_t startType = Edit(kStartMode).Index == 1 ? kServiceDemandStart : kServiceAutoStart;
            // SetAppMode is called only for a difference. With automatic start applied, index 1
            // gives kServiceDemandStart, which differs from FServiceStartMode, so the call is made
            // although the mode stays amService.
            if (FAppCurrentMode != TAppMode::amService || startType != FServiceStartMode) {
                FAppCurrentMode = TAppMode::amService;
                FServiceStartMode = startType;
                FActions.SetAppMode(TAppMode::amService, startType);
            }
        } else if (FAppCurrentMode != TAppMode::amGUI)
            FActions.SetAppMode(TAppMode::amGUI, kServiceDemandStart);
    } catch (const std::exception& e) {
        FActions.ShowError(kApplicationTitle, std::string("Ошибка при смене режима работы: ") + e.what());
    }
    // Reads the mode and the autostart state back through FActions, so after a failed SetAppMode
    // the two fields assigned above do not keep values that never took effect.
    Fill();
    return true;
}

void TSettingsModel::ServiceCommand(bool start)
{
    const TServiceCommandResult result = FActions.ServiceCommand(start);
    if (!result.Error.empty())
        FActions.ShowError(kApplicationTitle, result.Error);
    // The state is read again after a failed command too, so the buttons follow the service and
    // not the request.
    UpdateServiceControls(true);
}

} // namespace quarn
