/*
 * Drives the settings dialog's model without a window and checks what it reads from the settings,
 * what it lets through and what it does to the program. The fixture gives the model a set of
 * actions that write each call into FCalls and keep a small state for autostart, service mode and
 * start type, which the model reads back. A test calls Fill() to load the controls, changes some
 * by name, and calls Apply(); it then looks at AppSettings, the controls and the recorded calls.
 * AppSettings is the real process-wide object, so a snapshot in the fixture puts it back after
 * each test.
 */
#include "gui/main/SettingsModel.h"

#include "tests/support/FakeServiceControl.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace quarn {

namespace {

// Settings are process-wide: each test gets them back as they were.
class TSettingsSnapshot {
public:
    // Copies each check box setting through its member pointer and each number through its getter.
    // failaction is kept separately, next to the two tables.
    TSettingsSnapshot()
    {
        for (const TSettingCheck& check : SettingChecks())
            FChecks.push_back((AppSettings().*check.Setting).load());
        for (const TSettingNumber& number : SettingNumbers())
            FNumbers.push_back(number.Get());
        FFailAction = AppSettings().failaction;
    }
    ~TSettingsSnapshot()
    {
        // Values are matched to settings by position alone, so both tables must keep the same
        // entries in the same order while a snapshot lives.
        for (size_t i = 0; i < FChecks.size(); ++i)
            (AppSettings().*SettingChecks()[i].Setting) = FChecks[i];
        for (size_t i = 0; i < FNumbers.size(); ++i)
            SettingNumbers()[i].Set(FNumbers[i]);
        AppSettings().failaction = FFailAction;
    }

private:
    std::vector<bool> FChecks;
    std::vector<int64_t> FNumbers;
    uint8_t FFailAction;
};

// A program that records what the dialog does to it.
class SettingsModelTest : public ::testing::Test {
protected:
    SettingsModelTest() : FModel(Actions()) {}

    TSettingsActions Actions()
    {
        TSettingsActions a;
        a.IsAutoRunSet = [this] { return FAutoRun; };
        // Recorded before the failure, so the attempt shows in FCalls, while FAutoRun keeps its
        // old value for the model to read back.
        a.SetAutoRun = [this](bool on) {
            Record(std::string("SetAutoRun ") + (on ? "1" : "0"));
            if (FAutoRunFails)
                throw std::runtime_error("Нет доступа к реестру.");
            FAutoRun = on;
        };
        a.SetLogMaxSize = [this](int64_t v) { Record("SetLogMaxSize " + std::to_string(v)); };
        a.SetLogDiskQuota = [this](int64_t v) { Record("SetLogDiskQuota " + std::to_string(v)); };
        a.InitLogs = [this] { Record("InitLogs"); };
        a.DoneLogs = [this] { Record("DoneLogs"); };
        a.SaveAppSettings = [this] {
            // What is saved: the boxes taken after the autostart entry are in.
            Record(std::string("SaveAppSettings disablewriteinfo=") + (AppSettings().disablewriteinfo ? "1" : "0"));
            return true;
        };
        a.IsServiceModeSet = [this] { return FServiceMode; };
        // Acts as the registration: mode and start type are stored for IsServiceModeSet and
        // ReadStartType to return. With FModeError set it throws before storing, so the model then
        // reads the old mode again.
        a.SetAppMode = [this](TAppMode mode, uint32_t start) {
            Record(std::string("SetAppMode ") + (mode == TAppMode::amService ? "service " : "gui ") +
                   std::to_string(start));
            if (!FModeError.empty())
                throw std::runtime_error(FModeError);
            FServiceMode = mode == TAppMode::amService;
            FStart.Start = start;
        };
        a.ReadStartType = [this] { return FStart; };
        a.ServiceRunning = [this] { return FServiceRunning; };
        // Returns the prepared result and changes nothing else; a test that wants the service to
        // run afterwards sets FServiceRunning itself.
        a.ServiceCommand = [this](bool start) {
            Record(start ? "start" : "stop");
            return FCommandResult;
        };
        a.CheckForUpdates = [this] { Record("CheckForUpdates"); };
        a.ShowError = [this](const std::string& caption, const std::string& text) {
            Record("error [" + caption + "] " + text);
        };
        return a;
    }
    void Record(const std::string& what) { FCalls.push_back(what); }

    // First member, so it is taken before the model exists and, as members are destroyed in
    // reverse order, puts the settings back after the model is gone.
    TSettingsSnapshot FSnapshot;
    std::vector<std::string> FCalls;
    bool FAutoRun = false;
    bool FAutoRunFails = false;
    bool FServiceMode = false;
    bool FServiceRunning = false;
    std::string FModeError;
    // On request by default, which is why the calls recorded in the tests end in start type 3.
    TServiceStartType FStart{kServiceDemandStart, true, ""};
    TServiceCommandResult FCommandResult;
    // Has to stay last: it is built from actions that refer to the members above, and these must
    // be alive from its constructor to its destructor.
    TSettingsModel FModel;
};

} // namespace

// Turns on one box at a time with all others off, so two boxes tied to the same setting, or one
// tied to a wrong setting, would show. The check compares addresses of table entries, which works
// because both loops go over the same table.
TEST_F(SettingsModelTest, EveryCheckBoxReadsAndWritesItsOwnSetting)
{
    for (const TSettingCheck& check : SettingChecks()) {
        SCOPED_TRACE(check.Control);
        for (const TSettingCheck& other : SettingChecks())
            (AppSettings().*other.Setting) = false;
        FModel.Fill();
        EXPECT_FALSE(FModel.Control(check.Control).Checked);
        FModel.SetChecked(check.Control, true);
        ASSERT_TRUE(FModel.Apply());
        for (const TSettingCheck& other : SettingChecks())
            EXPECT_EQ((AppSettings().*other.Setting).load(), &other == &check) << other.Control;
        EXPECT_TRUE(FModel.Control(check.Control).Checked) << "filled again";
    }
}

// Raises each number by 7 and looks for the new value both in the setting and in the refilled
// edit. The setting is read by a lambda of the test's own and not through the table, so a wrong
// entry in the table cannot confirm itself.
TEST_F(SettingsModelTest, EveryNumberEditReadsAndWritesItsOwnSetting)
{
    struct {
        const char* Control;
        std::function<int64_t()> Setting;
    } cases[] = {
        {"LogsSizeEdit", [] { return AppSettings().maxlogsize.load(); }},
        {"DiskQuotaEdit", [] { return AppSettings().diskquota.load(); }},
        {"UpdatePeriodEdit", [] { return static_cast<int64_t>(AppSettings().updateperiod.load()); }},
    };
    // A number added to the table without a case here fails the test at this line.
    ASSERT_EQ(std::size(cases), SettingNumbers().size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Control);
        FModel.Fill();
        const int64_t before = c.Setting();
        EXPECT_EQ(FModel.Control(c.Control).Text, std::to_string(before));
        FModel.SetText(c.Control, std::to_string(before + 7));
        ASSERT_TRUE(FModel.Apply());
        EXPECT_EQ(c.Setting(), before + 7);
        EXPECT_EQ(FModel.Control(c.Control).Text, std::to_string(before + 7));
    }
    // The item's index is stored as it is: item 2 becomes failaction 2.
    FModel.SetIndex("FailActionComboBox", 2);
    FModel.Apply();
    EXPECT_EQ(AppSettings().failaction, 2);
    EXPECT_EQ(FModel.Control("FailActionComboBox").Index, 2);
}

TEST_F(SettingsModelTest, ApplyWorksInItsOrderAndTurnsLoggingOffAtOnce)
{
    FModel.Fill();
    FModel.SetText("LogsSizeEdit", "5");
    FModel.SetText("DiskQuotaEdit", "50");
    FModel.SetChecked("EnableLogsBox", false);
    FModel.SetChecked("AutoStartCheckBox", true);
    FModel.SetChecked("DisableWriteTagInfoCheckBox", true);
    FModel.ChooseMode(TAppMode::amService);
    FModel.SetIndex("StartModeComboBox", 1);
    ASSERT_TRUE(FModel.Apply());
    // The order is part of the contract: log limits, logging on or off, autostart, saving, and the
    // mode last. Saving comes after the boxes are taken over, hence disablewriteinfo=1. Item 1 of
    // the start mode list is registered as type 3.
    EXPECT_EQ(FCalls, (std::vector<std::string>{"SetLogMaxSize 5", "SetLogDiskQuota 50", "DoneLogs", "SetAutoRun 1",
                                                 "SaveAppSettings disablewriteinfo=1", "SetAppMode service 3"}));
    EXPECT_FALSE(AppSettings().enablelogs);
    EXPECT_EQ(FModel.AppCurrentMode(), TAppMode::amService) << "read back from the registration";
    EXPECT_TRUE(FModel.Control("ServiceModeRadioButton").Checked);

    // Again without a change: the mode is not registered a second time;
    // logging on again starts it.
    FCalls.clear();
    FModel.SetChecked("EnableLogsBox", true);
    ASSERT_TRUE(FModel.Apply());
    // The limits and the autostart entry are written again although nothing about them changed;
    // only SetAppMode is left out.
    EXPECT_EQ(FCalls, (std::vector<std::string>{"SetLogMaxSize 5", "SetLogDiskQuota 50", "InitLogs", "SetAutoRun 1",
                                                 "SaveAppSettings disablewriteinfo=1"}));

    // Back to the windowed program: registered with start type 3.
    FCalls.clear();
    FModel.ChooseMode(TAppMode::amGUI);
    FModel.Apply();
    EXPECT_EQ(FCalls.back(), "SetAppMode gui 3");
    EXPECT_EQ(FModel.AppCurrentMode(), TAppMode::amGUI);
}

TEST_F(SettingsModelTest, ARedFieldRefusesApplyAndChangesNothing)
{
    // Cases along the edges of what is accepted. Digits only: "5x", an empty text and "+5" are no
    // integers. The upper bound is 2147483647, so 2147483648 is one too many; the lower bound is 0
    // for the disk quota but 1 for the update period. A number of twenty nines does not fit in 64
    // bits, and it is still reported as out of range and not as a bad integer.
    struct {
        const char* Control;
        const char* Text;
        const char* Hint;
    } cases[] = {
        {"LogsSizeEdit", "5x", "'5x' is not a valid integer value"},
        {"LogsSizeEdit", "", "'' is not a valid integer value"},
        {"LogsSizeEdit", "+5", "'+5' is not a valid integer value"},
        {"DiskQuotaEdit", "-1", "Значение вне диапазона 0..2147483647"},
        {"DiskQuotaEdit", "2147483648", "Значение вне диапазона 0..2147483647"},
        {"UpdatePeriodEdit", "0", "Значение вне диапазона 1..2147483647"},
        {"UpdatePeriodEdit", "99999999999999999999", "Значение вне диапазона 1..2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Control) + " " + c.Text);
        // Loads good texts again, so the red field of the previous case does not count in this
        // one.
        FModel.Fill();
        const int64_t size = AppSettings().maxlogsize;
        // A valid change next to the bad one. For the quota and period cases it must stay unsaved
        // because of the other field; for the log size cases the next line overwrites it.
        FModel.SetText("LogsSizeEdit", std::to_string(size + 1));
        FModel.SetText(c.Control, c.Text);
        EXPECT_TRUE(FModel.Control(c.Control).Red);
        EXPECT_EQ(FModel.Control(c.Control).Hint, c.Hint);
        EXPECT_FALSE(FModel.Control("Button2").Enabled);
        FCalls.clear();
        EXPECT_FALSE(FModel.Apply());
        // No action at all was called, so the fields are checked before the first step of Apply.
        EXPECT_TRUE(FCalls.empty());
        EXPECT_EQ(AppSettings().maxlogsize, size) << "not even the good field";
    }
    // Goes on from the last case, where the period was the only red field; a valid text clears it
    // and enables the button without a new Fill().
    FModel.SetText("UpdatePeriodEdit", "250");
    EXPECT_FALSE(FModel.Control("UpdatePeriodEdit").Red);
    EXPECT_TRUE(FModel.Control("Button2").Enabled);
}

TEST_F(SettingsModelTest, TheEnableRulesFollowLoggingTheModeAndTheService)
{
    AppSettings().enablelogs = true;
    FModel.Fill();
    for (const char* name : {"SaveDataBox", "LogsSizeEdit", "DiskQuotaEdit"})
        EXPECT_TRUE(FModel.Control(name).Enabled) << name;
    // Changed in the model only, without Apply: the three log controls follow the box as it stands
    // in the dialog and not the saved setting.
    FModel.SetChecked("EnableLogsBox", false);
    for (const char* name : {"SaveDataBox", "LogsSizeEdit", "DiskQuotaEdit"})
        EXPECT_FALSE(FModel.Control(name).Enabled) << name;
    EXPECT_TRUE(FModel.Control("DisableWriteTagInfoCheckBox").Enabled);

    // The windowed controls and the start mode list follow the chosen mode alone. The two buttons
    // need the service mode both registered and chosen, and then the running state picks one: in
    // the last row the service runs, but with the windowed mode chosen both are off.
    struct {
        const char* What;
        bool Registered; // the service mode is applied
        TAppMode Chosen;
        bool Running;
        bool Windowed, Combo, Start, Stop;
    } cases[] = {
        {"windowed", false, TAppMode::amGUI, false, true, false, false, false},
        {"service chosen, not applied", false, TAppMode::amService, false, false, true, false, false},
        {"service applied, stopped", true, TAppMode::amService, false, false, true, true, false},
        {"service applied, running", true, TAppMode::amService, true, false, true, false, true},
        {"service applied, windowed chosen", true, TAppMode::amGUI, true, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Both are set before Fill(), which reads them. The choice comes after it, since filling
        // sets the mode from the registration.
        FServiceMode = c.Registered;
        FServiceRunning = c.Running;
        FModel.Fill();
        FModel.ChooseMode(c.Chosen);
        for (const char* name : {"AutoStartCheckBox", "HideAppCheckBox", "UpdatePeriodEdit"})
            EXPECT_EQ(FModel.Control(name).Enabled, c.Windowed) << name;
        EXPECT_EQ(FModel.Control("StartModeComboBox").Enabled, c.Combo);
        EXPECT_EQ(FModel.Control("ServiceStartButton").Enabled, c.Start);
        EXPECT_EQ(FModel.Control("ServiceStopButton").Enabled, c.Stop);
    }
}

TEST_F(SettingsModelTest, TheStartTypeShowsAsItsItemAndAMissingUnitAsOnRequest)
{
    struct {
        TServiceStartType Type;
        int Index;
    } cases[] = {
        {{kServiceAutoStart, true, ""}, 0},
        {{kServiceDemandStart, true, ""}, 1},
        {{kServiceDemandStart, false, ""}, 1},
        {{kServiceDemandStart, false, "systemctl не ответил вовремя"}, 1},
    };
    // Items and types are numbered differently: item 0 is type 2 and item 1 is type 3. A start
    // type that could not be read, with or without an error text, still shows as item 1.
    for (const auto& c : cases) {
        FStart = c.Type;
        FModel.Fill();
        EXPECT_EQ(FModel.Control("StartModeComboBox").Index, c.Index);
        EXPECT_EQ(FModel.ServiceStartMode(), c.Type.Start);
    }
    // Applying "Автоматически" over a unit on request registers type 2.
    FServiceMode = true;
    FModel.Fill();
    FModel.SetIndex("StartModeComboBox", 0);
    FModel.Apply();
    EXPECT_EQ(FCalls.back(), "SetAppMode service 2");
}

TEST_F(SettingsModelTest, FailuresAreShownAndTheRestOfApplyGoesOn)
{
    FModel.Fill();
    FAutoRunFails = true;
    FModeError = "Служба quarnservice.service не установлена";
    FModel.SetChecked("AutoStartCheckBox", true);
    FModel.ChooseMode(TAppMode::amService);
    // True in spite of two failures: Apply returns false for a red field, while a step that throws
    // is shown to the user and the next step still runs.
    ASSERT_TRUE(FModel.Apply());
    const std::vector<std::string> expected = {
        "SetAutoRun 1",
        "error [OPC Server] Нет доступа к реестру.",
        "SaveAppSettings disablewriteinfo=0",
        "SetAppMode service 3",
        "error [Quarn сервер] Ошибка при смене режима работы: Служба quarnservice.service не установлена",
    };
    // Only the last five calls are compared, as the log steps before them are not the subject
    // here.
    EXPECT_EQ(std::vector<std::string>(FCalls.end() - 5, FCalls.end()), expected);
    EXPECT_EQ(FModel.AppCurrentMode(), TAppMode::amGUI) << "read back: nothing was registered";
    EXPECT_TRUE(FModel.Control("GUIModeRadioButton").Checked);
}

TEST_F(SettingsModelTest, AServiceCommandShowsItsFailureAndReadsTheStateAgain)
{
    FServiceMode = true;
    FModel.Fill();
    ASSERT_TRUE(FModel.Control("ServiceStartButton").Enabled);
    // Put in before the command, as the fake hands it back unchanged. The error text goes to the
    // user under the program's caption.
    FCommandResult = {false, TServiceState::StartPending, "Служба quarnservice не запустилась за 30 с. Состояние службы: запускается"};
    FModel.ServiceCommand(true);
    EXPECT_EQ(FCalls, (std::vector<std::string>{"start", "error [Quarn сервер] " + FCommandResult.Error}));

    FCalls.clear();
    FCommandResult = {true, TServiceState::Running, ""};
    // The fake command does not alter the running state, so it is set here; the buttons can swap
    // only if the model asks for it again after the command.
    FServiceRunning = true;
    FModel.ServiceCommand(true);
    EXPECT_EQ(FCalls, (std::vector<std::string>{"start"}));
    EXPECT_FALSE(FModel.Control("ServiceStartButton").Enabled);
    EXPECT_TRUE(FModel.Control("ServiceStopButton").Enabled);

    FModel.CheckForUpdates();
    EXPECT_EQ(FCalls.back(), "CheckForUpdates");
}

} // namespace quarn
