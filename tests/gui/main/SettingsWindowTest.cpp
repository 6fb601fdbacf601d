// The settings dialog on a virtual X server with the program's own
// actions: the logs, the settings file, the registration store and a
// stand-in systemctl found on PATH.
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "engine/Configuration.h"
#include "foundation/InstanceLocks.h"
#include "foundation/VersionInfo.h"
#include "gui/main/MainForm.h"
#include "gui/main/SettingsForm.h"
#include "gui/main/WindowedApplication.h"
#include "platform/Guid.h"
#include "opc/interfaces/OpcIds.h"
#include "foundation/Registry.h"
#include "tests/gui/main/HttpPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace quarn {

namespace {

// Answers every query with "activating" until the Nth, then "active"
// (never for 0) once the file "ready" exists in Folder, where the test's
// service makes it. Only shell built-ins: PATH holds nothing else. It
// keeps its count and the commands it was given in Folder.
std::string StandInSystemctl(const std::string& folder, int activeAfter)
{
    // The threshold goes into the script as text: with 0 the test "0 -gt 0" fails, so the state
    // stays "activating"; with 3 the first two queries say "activating" and the third may say
    // "active".
    const std::string n = std::to_string(activeAfter);
    // The patterns are tried from the top, and a command that matches none of the first three,
    // such as a stop, fails with 1. The count has to live in a file because each call of systemctl
    // is a new process.
    return "#!/bin/sh\n"
           "case \"$*\" in\n"
           "*is-enabled*) echo disabled; exit 1 ;;\n"
           "*show*) n=0; [ -f '" + folder + "/queries' ] && read n < '" + folder + "/queries'; n=$((n+1))\n"
           "  echo $n > '" + folder + "/queries'\n"
           "  if [ " + n + " -gt 0 ] && [ $n -ge " + n + " ] && [ -f '" + folder + "/ready' ]; then state=active;"
           " else state=activating; fi\n"
           "  printf 'LoadState=loaded\\nActiveState=%s\\n' $state ;;\n"
           "*start*) echo \"$*\" >> '" + folder + "/commands'; exit 0 ;;\n"
           "*) exit 1 ;;\n"
           "esac\n";
}

// Gives each test its own folders, X server and environment. The members are built in the order
// they are declared, and that order matters: FRoot comes first because the others take paths from
// it, FX comes before FDisplay, which needs its display name, and FPath comes last, so that FX is
// built while the original PATH is still in force. Settings, wait options and lock hooks are
// shared by the whole process, so the destructor puts them back for the next test.
class SettingsWindowTest : public ::testing::Test {
protected:
    SettingsWindowTest()
        : FX(FRoot.File("xvfb.log")), FDisplay("DISPLAY", FX.Display()), FPlatform("QT_QPA_PLATFORM", "xcb"),
          FData("QUARN_DATA_DIR", FRoot.File("data")), FRun("QUARN_RUN_DIR", FRoot.File("run")),
          FConfig("XDG_CONFIG_HOME", FRoot.File("config")), FPath("PATH", FRoot.File("bin"))
    {
        // The variables already name these folders; they have to exist before a test writes the
        // script, the registration or the lock into them.
        for (const char* folder : {"data", "run", "config", "bin"})
            std::filesystem::create_directories(FRoot.File(folder));
        // ServiceWaitOptions() gives a reference to shared options, so a copy is kept here for the
        // destructor to restore after a test has shortened the bound.
        FWait = ServiceWaitOptions();
        AppSettings().enablelogs = true;
        // The hooks only note their names. The order of the entries in FLockCalls then shows
        // whether the window's lock was let go before the service was started and taken back
        // afterwards.
        SetWindowedLockHooks({[this] { FLockCalls.push_back("release"); }, [this] { FLockCalls.push_back("take"); }});
    }
    ~SettingsWindowTest() override
    {
        // The hooks hold a pointer to this fixture, so they must go before FLockCalls does.
        SetWindowedLockHooks({});
        ServiceWaitOptions() = FWait;
        // The body of the destructor runs before any member is destroyed, so the logs are closed
        // while the folder in FRoot still exists.
        DoneLogs();
        AppSettings().enablelogs = true;
    }

    void InstallSystemctl(const std::string& script)
    {
        test::WriteFile(FRoot.File("bin/systemctl"), script);
        // Without the execute bit the script could not be run as a command from PATH.
        chmod(FRoot.File("bin/systemctl").c_str(), 0755);
    }
    // The server registered to run as the service.
    void RegisterServiceMode()
    {
        // The file name is asked for only now, after the constructor has set the environment. Call
        // this before the form is built, because the form shows the mode it finds in the store.
        TRegistry store(RegistryFileName(TRegistryScope::User));
        store.WriteValue("AppID\\" + GUIDToString(CLSID_QuarnServer), "RunAs", "nt authority\\system");
        store.Save();
    }
    template <class T>
    static T* Find(QWidget& form, const char* name)
    {
        // Looks a widget up by type and object name, at any depth below the form. A function that
        // returns a value cannot use ASSERT_NE, so a missing name is reported here by EXPECT_NE
        // with the name in the message.
        T* widget = form.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Error boxes are modal: each is read and closed as it comes up.
    void CollectErrorBoxes()
    {
        // The timer belongs to qApp, so this may be called only once the application exists, and
        // the timer ends with it. The application is a local of the test body and dies before the
        // fixture whose FErrors the timer fills.
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, timer, [this] {
            // A modal box runs its own event loop, in which this timer goes on ticking. Other
            // modal windows fail the cast and are left open.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                FErrors.push_back(box->text().toStdString());
                // Accepting the box ends its loop and lets the code that raised it go on;
                // otherwise the click under test would not return.
                box->accept();
            }
        });
        timer->start(50);
    }
    // The text of a setting's element in settings.xml, blanks dropped.
    std::string SavedSetting(const std::string& name) const
    {
        // For "<enablelogs>0</enablelogs>" at position 0 the name has 10 letters, so the text
        // starts at 12, the next "<" is at 13 and the length is 13 - 0 - 10 - 2 = 1, which gives
        // "0".
        const std::string saved = test::ReadFile(FRoot.File("data/settings.xml"));
        const size_t start = saved.find("<" + name + ">");
        // An absent element gets a text of its own, so that it cannot be taken for an empty one.
        if (start == std::string::npos)
            return "<missing>";
        std::string text = saved.substr(start + name.size() + 2, saved.find('<', start + 1) - start - name.size() - 2);
        // The cast is needed because isspace is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        std::erase_if(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
        return text;
    }

    test::TempDir FRoot;
    test::TXServer FX;
    test::ScopedEnv FDisplay;
    test::ScopedEnv FPlatform;
    test::ScopedEnv FData;
    test::ScopedEnv FRun;
    test::ScopedEnv FConfig;
    test::ScopedEnv FPath;
    TServiceWaitOptions FWait;
    std::vector<std::string> FLockCalls;
    // Holds the text of each message box that was closed, plain information included, in the order
    // they came up.
    std::vector<std::string> FErrors;
};

} // namespace

// Follows one setting through the dialog: a click on the box changes only the form, and Button2
// then changes the running logs, the settings in memory and the file together.
TEST_F(SettingsWindowTest, LogsTurnedOffAndAppliedStopLoggingAtOnce)
{
    ASSERT_TRUE(FX.Started());
    InstallSystemctl(StandInSystemctl(FRoot.File("bin"), 0));
    TMainThreadQueue& queue = CreateMainThreadQueue();
    // Widgets may exist only while there is a QApplication. The form is declared after the
    // application, so it is destroyed before it.
    TWindowedApplication application(queue);
    // The constructor has set enablelogs to true, so the logs start here and the box is expected
    // to open checked.
    InitLogs();
    ASSERT_TRUE(LogsRunning());
    TSettingsForm form(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* logs = Find<QCheckBox>(form, "EnableLogsBox");
    ASSERT_TRUE(logs->isChecked());
    // A check box reacts only on its mark and caption, and the middle of a wide one can be blank.
    // The click therefore goes 8 pixels from the left edge.
    QTest::mouseClick(logs, Qt::LeftButton, {}, QPoint(8, logs->height() / 2));
    EXPECT_FALSE(logs->isChecked());
    EXPECT_FALSE(Find<QWidget>(form, "LogsSizeEdit")->isEnabled());
    EXPECT_TRUE(LogsRunning()) << "only Применить changes anything";
    QTest::mouseClick(Find<QPushButton>(form, "Button2"), Qt::LeftButton);
    EXPECT_FALSE(LogsRunning());
    EXPECT_FALSE(AppSettings().enablelogs);
    EXPECT_EQ(SavedSetting("enablelogs"), "0");

    // The same widgets are used again, so applying must leave the dialog open and working.
    QTest::mouseClick(logs, Qt::LeftButton, {}, QPoint(8, logs->height() / 2));
    QTest::mouseClick(Find<QPushButton>(form, "Button2"), Qt::LeftButton);
    EXPECT_TRUE(LogsRunning()) << "on again without a restart";
}

// Plays a service that needs some time to start. The dialog must go on asking until the state is
// "active", and the background thread supplies the lock and the file without which the script will
// not say so.
TEST_F(SettingsWindowTest, StartWaitsForTheServiceAndThenOffersStop)
{
    ASSERT_TRUE(FX.Started());
    InstallSystemctl(StandInSystemctl(FRoot.File("bin"), 3));
    RegisterServiceMode();
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    CollectErrorBoxes();
    // The service takes its lock while it starts: once the first query is answered.
    std::atomic<bool> done{false};
    // Declared outside the thread, so that the lock is still held when the thread has ended and
    // the buttons are checked.
    std::unique_ptr<TInstanceLock> serviceLock;
    std::thread service([&] {
        // The script creates "queries" at the first query. The flag ends the loop if no query ever
        // comes, so that join() cannot hang.
        while (!done && !std::filesystem::exists(FRoot.File("bin/queries")))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (done)
            return;
        // The lock is taken before "ready" appears, so by the time the script can answer "active"
        // the lock is already held.
        serviceLock = CreateSecuredMutex(kServiceLockName);
        test::WriteFile(FRoot.File("bin/ready"), "");
    });
    TSettingsForm form(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(Find<QWidget>(form, "ServiceModeRadioButton")->property("checked").toBool());
    // The script answers "disabled" to is-enabled, and the dialog shows that as the start type
    // "Вручную".
    EXPECT_EQ(Find<QComboBox>(form, "StartModeComboBox")->currentText().toStdString(), "Вручную");
    auto* start = Find<QPushButton>(form, "ServiceStartButton");
    auto* stop = Find<QPushButton>(form, "ServiceStopButton");
    ASSERT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    // The click is expected to return only when the wait is over, which is why the results are
    // checked right after it without another wait.
    QTest::mouseClick(start, Qt::LeftButton);
    done = true;
    service.join();
    // The leading "0" turns an empty text into 0 instead of an exception from stoi, and "3" into
    // "03", still 3. More than three queries are allowed, because the thread may create "ready"
    // late.
    EXPECT_GE(std::stoi("0" + test::ReadFile(FRoot.File("bin/queries"))), 3);
    // The exact text also shows that the command was given once, since each start adds a line.
    EXPECT_EQ(test::ReadFile(FRoot.File("bin/commands")), "--no-block start -- quarnservice.service\n");
    // The message after << is built only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(FErrors.empty()) << FErrors.front();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_EQ(FLockCalls, (std::vector<std::string>{"release", "take"}));
}

TEST_F(SettingsWindowTest, AServiceThatNeverSettlesIsReportedAtTheBound)
{
    ASSERT_TRUE(FX.Started());
    InstallSystemctl(StandInSystemctl(FRoot.File("bin"), 0));
    RegisterServiceMode();
    // Must be set before the click. The same number comes back in the expected message, and the
    // destructor restores the old bound.
    ServiceWaitOptions().BoundMs = 1500;
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    CollectErrorBoxes();
    TSettingsForm form(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(Find<QPushButton>(form, "ServiceStartButton"), Qt::LeftButton);
    // Stops the test here if no box came up, since the next line reads the first entry.
    ASSERT_EQ(FErrors.size(), 1u);
    EXPECT_EQ(FErrors[0], "Служба quarnservice не запустилась за 1500 мс. Состояние службы: запускается");
    EXPECT_TRUE(Find<QPushButton>(form, "ServiceStartButton")->isEnabled()) << "may be tried again";
    // The lock must be taken back after a failed start too, and once only.
    EXPECT_EQ(FLockCalls, (std::vector<std::string>{"release", "take"}));
}

TEST_F(SettingsWindowTest, WithoutSystemctlTheServiceIsOnRequestAndStartTellsWhy)
{
    ASSERT_TRUE(FX.Started());
    RegisterServiceMode(); // and no systemctl on PATH at all
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    CollectErrorBoxes();
    TSettingsForm form(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(Find<QComboBox>(form, "StartModeComboBox")->currentText().toStdString(), "Вручную");
    QTest::mouseClick(Find<QPushButton>(form, "ServiceStartButton"), Qt::LeftButton);
    ASSERT_EQ(FErrors.size(), 1u);
    EXPECT_EQ(FErrors[0], "Не удалось запустить systemctl");
    EXPECT_EQ(FLockCalls, (std::vector<std::string>{"release", "take"}));

    // "Автоматически" cannot be registered without the manager: said, and
    // the dialog reads the unchanged registration back.
    Find<QComboBox>(form, "StartModeComboBox")->setCurrentIndex(0);
    // Applying tries to register the start type chosen at index 0. FErrors still holds the first
    // message, so this one is the second entry.
    QTest::mouseClick(Find<QPushButton>(form, "Button2"), Qt::LeftButton);
    ASSERT_EQ(FErrors.size(), 2u);
    EXPECT_EQ(FErrors[1], "Ошибка при смене режима работы: Не удалось запустить systemctl");
    EXPECT_EQ(Find<QComboBox>(form, "StartModeComboBox")->currentText().toStdString(), "Вручную");
}

// A machine without the unit: its start type reads "Вручную" and "Старт"
// shows what the manager said.
TEST_F(SettingsWindowTest, AServiceThatIsNotInstalledReadsOnRequestAndItsStartShowsTheManagersError)
{
    ASSERT_TRUE(FX.Started());
    // With this script the state query fails as well, by the last pattern. The text for the user
    // goes to the error stream, and the dialog must show it without the line end that echo adds.
    InstallSystemctl("#!/bin/sh\n"
                     "case \"$*\" in\n"
                     "*is-enabled*) echo not-found; exit 4 ;;\n"
                     "*start*) echo 'Failed to start quarnservice.service: Unit quarnservice.service not found.' >&2;"
                     " exit 5 ;;\n"
                     "*) exit 1 ;;\n"
                     "esac\n");
    RegisterServiceMode();
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    CollectErrorBoxes();
    TSettingsForm form(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(Find<QComboBox>(form, "StartModeComboBox")->currentText().toStdString(), "Вручную");
    QTest::mouseClick(Find<QPushButton>(form, "ServiceStartButton"), Qt::LeftButton);
    EXPECT_EQ(FErrors, std::vector<std::string>{"Failed to start quarnservice.service: Unit quarnservice.service not found."});
    EXPECT_EQ(FLockCalls, (std::vector<std::string>{"release", "take"}));
}

// "Проверить обновления" asks even with the check at start off, and says
// that the version is current: the check is not the silent one.
TEST_F(SettingsWindowTest, CheckForUpdatesAsksAndTellsTheVersionIsCurrent)
{
    ASSERT_TRUE(FX.Started());
    InstallSystemctl(StandInSystemctl(FRoot.File("bin"), 0));
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    test::THttpPeer peer;
    peer.Body = "<ver major=\"0\" minor=\"0\" release=\"0\" build=\"1\"/>";
    AppSettings().updateurl.set(peer.Base());
    AppSettings().checkupdate = false;
    CollectErrorBoxes();
    TSettingsForm form(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Pages are counted from 0, so this is the fourth. The pages that are not current are hidden,
    // and the click needs a visible button.
    Find<QTabWidget>(form, "PageControl1")->setCurrentIndex(3);
    QTest::mouseClick(Find<QPushButton>(form, "Button3"), Qt::LeftButton);
    // The answer arrives over HTTP after the click has returned, so the events are run until the
    // box has been read, for 10 seconds at the longest.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !FErrors.empty(); }, 10000));
    EXPECT_EQ(FErrors, std::vector<std::string>{"Вы используете последнюю версию приложения"});
    EXPECT_NE(peer.Request().find("GET /quarnver2.php"), std::string::npos);
    // The settings outlive the test and the fixture does not reset this one; the peer's address is
    // of no use once the peer is gone.
    AppSettings().updateurl.set("");
}

// After the dialog the main window's timer runs at the new period, and a
// service that started meanwhile turns the window into an observer.
TEST_F(SettingsWindowTest, AfterTheDialogTheWindowTakesThePeriodAndTheServiceState)
{
    ASSERT_TRUE(FX.Started());
    InstallSystemctl(StandInSystemctl(FRoot.File("bin"), 0));
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    AppSettings().checkupdate = false;
    const int32_t period = AppSettings().updateperiod;
    // The state and the form keep working with the configuration, so it is declared first and
    // destroyed after them.
    TConfiguration config;
    TAppState state(queue);
    state.SetEngine(&config);
    TMainForm form(state, &config);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Setup(false);
    ASSERT_TRUE(form.Action("StartMenuItem")->isEnabled());
    std::unique_ptr<TInstanceLock> service;
    bool applied = false;
    // Opening the dialog blocks the test body in a modal loop, so its handling is scheduled
    // beforehand and runs inside that loop.
    QTimer::singleShot(300, [&] {
        auto* dialog = dynamic_cast<TSettingsForm*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* edit = dialog->findChild<QLineEdit*>("UpdatePeriodEdit");
        // With the old text selected, the typed "250" replaces it instead of being added to it.
        edit->selectAll();
        QTest::keyClicks(edit, "250");
        QTest::mouseClick(dialog->findChild<QPushButton*>("Button2"), Qt::LeftButton);
        applied = AppSettings().updateperiod == 250;
        // The lock is taken while the dialog is still open, so the main window can learn of the
        // service only from what it does when the dialog closes.
        service = CreateSecuredMutex(kServiceLockName);
        dialog->close();
    });
    // Returns only after the lambda has closed the dialog; the checks below therefore see the
    // window after its update.
    form.Action("SettingsMenuItem")->trigger();
    EXPECT_TRUE(applied);
    EXPECT_EQ(form.findChild<QTimer*>("UpdateRegsTimer")->interval(), 250);
    EXPECT_FALSE(form.Action("StartMenuItem")->isEnabled()) << "the service polls now";
    EXPECT_FALSE(form.Action("StatisticMenuItem")->isVisible());
    // The period is shared by the process and is put back to what it was before the test.
    AppSettings().updateperiod = period;
    form.ForceClose();
}

} // namespace quarn
