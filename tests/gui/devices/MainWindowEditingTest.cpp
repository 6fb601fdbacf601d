// The device dialogs behind the real main window: its commands open them,
// its start of polling closes them.
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/SimulationDevice.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/devices/WindowEditHost.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/DialogsControl.h"
#include "gui/main/MainForm.h"
#include "gui/main/RowsModel.h"
#include "gui/main/WindowedApplication.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <chrono>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// Holds one simulated device "Котельная" with group "G" and the floating-point tag "Уровень", so
// the tag's full name is "Котельная.G.Уровень". The window is not built here; each test calls
// OpenWindow first.
class MainWindowEditingTest : public testing::Test {
protected:
    // FPlatform is declared ahead of FApplication so that the offscreen platform is chosen before
    // the application object is created; no display is needed.
    MainWindowEditingTest()
        : FPlatform("QT_QPA_PLATFORM", "offscreen"), FQueue(CreateMainThreadQueue()), FApplication(FQueue),
          FState(FQueue)
    {
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        FState.SetEngine(&FConfig);
        auto device = MakeDevice<TSimulationDevice>();
        device->SetName("Котельная");
        auto* group = new TGroup;
        group->SetName("G");
        device->Groups().Add(group);
        std::unique_ptr<TTag> level = device->CreateTag();
        level->SetName("Уровень");
        level->SetGroup(group);
        level->SetvType(VT_R8);
        // The raw pointer is taken before release() gives the tag away. FLevel and FDevice are
        // borrowed views of objects that hang on FConfig, and the tests must not delete them.
        FLevel = level.get();
        device->AddTag(level.release());
        FDevice = device.get();
        FConfig.Devices().Add(device.release());
        // Runs after names, group and device are all in place, since a tag's full name is made up
        // of the three.
        FDevice->UpdateTagsNames();
        RegisterDeviceEditors(FConfig, FState);
    }
    // The hooks are global and were registered with FConfig and FState. A destructor body runs
    // before the members are destroyed, so the hooks are emptied while both still exist, and the
    // next test starts without any.
    ~MainWindowEditingTest() override { ConfigEditors() = {}; }

    void OpenWindow()
    {
        FForm = std::make_unique<TMainForm>(FState, &FConfig);
        FForm->show();
        FForm->Setup(false);
        // The commands under test act on the selected node, so the device is selected up front.
        FForm->SelectNode(FForm->ItemOf(FDevice), false);
        QApplication::processEvents();
    }
    // Runs Step once on the first modal dialog that shows (however long the
    // machine takes to show it).
    void OnDialog(std::function<void(QDialog&)> step)
    {
        // Polling replaces a fixed delay. The timer is a child of the form, so it goes away with
        // the window if no dialog ever shows. It must be set going before the call that opens the
        // dialog, as that call blocks.
        auto* poll = new QTimer(FForm.get());
        QObject::connect(poll, &QTimer::timeout, [poll, step] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped before step runs, so that an event loop started by the step cannot run it a
            // second time. deleteLater is needed because the timer is still emitting its own
            // signal.
            poll->stop();
            poll->deleteLater();
            step(*dialog);
        });
        poll->start(20);
    }

    test::TAppLogCapture FLog;
    test::ScopedEnv FPlatform;
    TMainThreadQueue& FQueue;
    TWindowedApplication FApplication;
    TConfiguration FConfig;
    TAppState FState;
    TDevice* FDevice = nullptr;
    TTag* FLevel = nullptr;
    // Declared last and so destroyed first, while the state, the configuration and the application
    // it uses are still alive.
    std::unique_ptr<TMainForm> FForm;
};

// The trigger blocks until the step has clicked OK, so the checks after it see the finished edit.
// The tree node must follow the rename and keep the device type in brackets.
TEST_F(MainWindowEditingTest, EditingADeviceRenamesItsNodeAndMarksTheConfigurationChanged)
{
    OpenWindow();
    OnDialog([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Симуляция");
        auto* name = dialog.findChild<QLineEdit*>("DeviceNameEdit");
        name->setText("Котельная 2");
        dialog.findChild<QPushButton*>("OKButton")->click();
    });
    FForm->Action("EditDeviceMenuItem")->trigger();
    EXPECT_EQ(FDevice->Name(), "Котельная 2");
    EXPECT_TRUE(FForm->Logic().ConfigChanged());
    ASSERT_NE(FForm->ItemOf(FDevice), nullptr);
    EXPECT_EQ(FForm->ItemOf(FDevice)->text(0).toStdString(), "Котельная 2 (Симуляция)");
}

TEST_F(MainWindowEditingTest, AStartOfPollingClosesAnOpenEditorAndNothingChanges)
{
    OpenWindow();
    OnDialog([this](QDialog& dialog) {
        // A new name is typed before the start, so an edit wrongly taken over would show up as a
        // changed name. Nothing presses OK; the start itself has to close the dialog.
        dialog.findChild<QLineEdit*>("DeviceNameEdit")->setText("Другое имя");
        FForm->Action("StartToolButton")->trigger(); // as an OPC client's start does
    });
    FForm->Action("EditDeviceMenuItem")->trigger();
    EXPECT_TRUE(FState.Running());
    EXPECT_EQ(FDevice->Name(), "Котельная");
    EXPECT_FALSE(FForm->Logic().ConfigChanged());
    // A closed dialog must also leave the register of open dialogs.
    EXPECT_EQ(DialogsControl().Count(), 0);
    FForm->Action("StopToolButton")->trigger();
}

// One repeating timer plays the user through the whole command. The expected sequence is chooser,
// device dialog with a taken name, error box, device dialog with a free name.
TEST_F(MainWindowEditingTest, TheChooserAddsASimulationDeviceAndATakenNameShowsTheDialogAgain)
{
    OpenWindow();
    FForm->SelectNode(FForm->ItemOf(nullptr), false);
    // Whatever modal window is up gets its answer: the chooser, the device
    // dialog (first with a taken name, then a free one), the error box.
    std::vector<std::string> errors;
    int namings = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        // Tested first because a QMessageBox is a QDialog too.
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            errors.push_back(box->text().toStdString());
            box->accept();
        } else if (window->objectName() == "SelectDeviceForm") {
            auto* list = window->findChild<QListWidget*>("DevicesListBox");
            // value(0) gives null when nothing matches, where indexing an empty list would be
            // undefined.
            list->setCurrentItem(list->findItems(QString::fromUtf8("Симуляция"), Qt::MatchExactly).value(0));
            window->accept();
        } else if (window->objectName() == "DeviceForm") {
            auto* name = window->findChild<QLineEdit*>("DeviceNameEdit");
            if (namings == 0)
                EXPECT_EQ(name->text().toStdString(), "Устройство");
            // The post-increment picks the name and counts the showings: at 0 it types the taken
            // "Котельная", at 1 the free "Сим", which leaves 2. A higher count would mean that the
            // dialog came back once more.
            name->setText(namings++ == 0 ? "Котельная" : "Сим");
            window->findChild<QPushButton*>("OKButton")->click();
        }
    });
    user.start(20);
    FForm->Action("AddDeviceMenuItem")->trigger();
    user.stop();
    EXPECT_EQ(errors, std::vector<std::string>{"Устройство \"Котельная\" уже существует!"});
    EXPECT_EQ(namings, 2);
    const int index = FConfig.Devices().FindDeviceByFullName("Сим");
    // A negative index means the device was not found; stopping here keeps it from reaching
    // GetDevice.
    ASSERT_GE(index, 0);
    EXPECT_EQ(FConfig.Devices().GetDevice(index)->DeviceType(), dtSimulation);
    EXPECT_NE(FForm->ItemOf(FConfig.Devices().GetDevice(index)), nullptr);
    EXPECT_TRUE(FForm->Logic().ConfigChanged());
}

// Calls the registered hook directly instead of going through a menu. The first name typed,
// "Уровень", already exists in group G; the second, "Расход", is free, and the hook reports true
// after the retry.
TEST_F(MainWindowEditingTest, TheAddTagHookRefusesANameTakenInTheGroupThenAddsTheTag)
{
    OpenWindow();
    std::vector<std::string> errors;
    int namings = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            errors.push_back(box->text().toStdString());
            box->accept();
            return;
        }
        EXPECT_EQ(window->windowTitle().toStdString(), "Настройки тега");
        window->findChild<QLineEdit*>("TagNameEdit")->setText(namings++ == 0 ? "Уровень" : "Расход");
        window->findChild<QPushButton*>("OKButton")->click();
    });
    user.start(20);
    // The hooks are empty until RegisterDeviceEditors fills them, so this one is checked before it
    // is called.
    ASSERT_TRUE(ConfigEditors().AddTag);
    EXPECT_TRUE(ConfigEditors().AddTag(FForm.get(), *FDevice, FLevel->Group()));
    user.stop();
    EXPECT_EQ(errors, std::vector<std::string>{"Тег с именем Котельная.G.Уровень уже существует!"});
    ASSERT_NE(FDevice->Tags().FindTagByFullName("Котельная.G.Расход"), nullptr);
}

TEST_F(MainWindowEditingTest, WhilePollingRunsADoubleClickWritesAValueThroughTheDevice)
{
    OpenWindow();
    FForm->Action("StartToolButton")->trigger();
    ASSERT_TRUE(FState.Running());
    auto* list = FForm->findChild<QTableView*>();
    ASSERT_NE(list, nullptr);
    const QModelIndex row = FForm->Model()->index(0, 0);
    // A real double click makes the row current before the signal goes out; the test has to do
    // both itself.
    list->setCurrentIndex(row);
    std::vector<std::string> refusedHints;
    OnDialog([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Ввод данных");
        auto* value = dialog.findChild<QLineEdit*>("ValEdit");
        value->setText("12,5");
        dialog.findChild<QPushButton*>("OKButton")->click();
        // The refused OK leaves the dialog open, so the same step can go on to correct the text.
        // OnDialog runs its step once and would not come back for a second try.
        EXPECT_TRUE(dialog.isVisible()); // a comma is no decimal point here
        refusedHints.push_back(value->toolTip().toStdString());
        value->setText("12.5");
        dialog.findChild<QPushButton*>("OKButton")->click();
    });
    // The connected slot runs directly, so emit returns after the value dialog has closed.
    emit list->doubleClicked(row);
    EXPECT_EQ(refusedHints, std::vector<std::string>{"'12,5' is not a valid floating point value"});
    // The polling thread takes the write; the window only waits for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Events are processed between looks at the value, for at most 50 ms a pass, and the deadline
    // keeps a lost write from hanging the test. 12.5 has an exact binary form, so comparing for
    // equality is sound.
    while (FLevel->Value() != Variant(12.5) && std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(FLevel->Value(), Variant(12.5));
    FForm->Action("StopToolButton")->trigger();
}

} // namespace
} // namespace quarn
