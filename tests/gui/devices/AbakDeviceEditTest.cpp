// An Abak+ device edited from the real main window while its tags are
// listed there: after OK the list shows only tags the device still owns,
// whatever the dialog did to the base (read, another version chosen).
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/modbus/abak/AbakXParams.h"
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/channels/SerialChannel.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/devices/WindowEditHost.h"
#include "gui/devices/modbus/AbakFrame.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/RowsModel.h"
#include "gui/main/WindowedApplication.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// The fixture stores versions 45 and 7 but not this one, so finding 46 in the version list tells
// the test that a read has ended and the list was refilled.
constexpr uint16_t kNewVersion = 46;

// A read that stores the controller's base of the new version as soon as
// it is asked whether it has finished.
class TStoringReader : public IAbakBaseReader {
public:
    void Start(const TChannel&, const TAbakDevice&, bool) override {}
    void Stop() override {}
    // The file is written before true is returned, so a caller that sees the read as ended already
    // finds the new version on disk. A repeated call writes the same content again.
    bool Finished() const override
    {
        test::WriteFile(XParamsFileName(kNewVersion), test::AbakTestBaseXml(kNewVersion));
        return true;
    }
    bool Success() const override { return true; }
    int Position() const override { return 1; }
    int MaxPosition() const override { return 1; }
};

// By address only: a freed tag must not be read.
bool Owns(const TDevice& device, const TTag* tag)
{
    // The pointers are compared without being followed, so the argument may point at a tag that is
    // already destroyed.
    for (int i = 0; i < device.Tags().Count(); ++i)
        if (device.Tags().GetItem(i) == tag)
            return true;
    return false;
}

// What the dialog does before OK.
enum class TDialogStep { Nothing, ReadKeepVersion, ReadChooseNew, ChooseOther };

class AbakDeviceEditTest : public testing::TestWithParam<TDialogStep> {
protected:
    AbakDeviceEditTest()
        : FPlatform("QT_QPA_PLATFORM", "offscreen"), FQueue(CreateMainThreadQueue()), FApplication(FQueue),
          FState(FQueue)
    {
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        RegisterModbusDriver();
        // The list of bases outlives a single test. It is emptied before the files are written and
        // again in the destructor, so that versions loaded by one test don't show up in the next.
        XParamsList().Clear();
        std::filesystem::create_directories(XParamsFolder());
        test::WriteFile(XParamsFileName(45), test::AbakTestBaseXml(45));
        test::WriteFile(XParamsFileName(7), test::AbakTestBaseXml(7));
        SetAbakReaderFactory([] { return std::make_unique<TStoringReader>(); });
        FState.SetEngine(&FConfig);
        auto* line = new TSerialChannel;
        line->SetName("Линия");
        FConfig.Channels().Add(line);
        auto device = std::make_unique<TAbakDevice>();
        device->Init();
        device->SetName("Абак");
        device->SetChannel(0, line);
        device->SetBaseNum(45);
        device->SetEnablePollWithoutOPC(true);
        auto* group = new TGroup;
        group->SetName("G");
        device->Groups().Add(group);
        std::unique_ptr<TTag> hour = device->CreateTag();
        hour->SetName("Hour");
        hour->SetGroup(group);
        // The name in the base is HOUR while the tag itself is called Hour; the test looks for the
        // latter in the list. The cast to a reference throws std::bad_cast if the device made a
        // tag of another kind.
        dynamic_cast<TAbakTag&>(*hour).SetAbakTagname("HOUR");
        device->AddTag(hour.release());
        // Taken before release() gives the device up to the configuration; the fixture doesn't
        // delete through this pointer.
        FDevice = device.get();
        FConfig.Devices().Add(device.release());
        FDevice->UpdateTagsNames();
        RegisterDeviceEditors(FConfig, FState);
    }
    // The window goes first, while the configuration, state and application it works on still
    // exist. The editors were registered with this fixture's FConfig and FState, so that
    // registration has to be dropped before those members are destroyed.
    ~AbakDeviceEditTest() override
    {
        FForm.reset();
        ConfigEditors() = {};
        SetAbakReaderFactory({});
        XParamsList().Clear();
    }

    // The main window with the device's tags listed.
    void OpenWindow()
    {
        FForm = std::make_unique<TMainForm>(FState, &FConfig);
        FForm->show();
        FForm->Setup(false);
        FForm->SelectNode(FForm->ItemOf(FDevice), false);
        QApplication::processEvents();
    }
    // Looks the model up afresh on each call, so a check made after the edit sees whatever model
    // the view has then. It needs an open window and relies on the first table view found being
    // the tag list.
    TRowsModel& ListModel() const
    {
        auto* list = FForm->findChild<QTableView*>();
        return *dynamic_cast<TRowsModel*>(list->model());
    }
    // Runs Step once on the first modal dialog titled Title.
    void OnDialog(const std::string& title, std::function<void(QDialog&)> step)
    {
        // Must be called before the action that opens the dialog, because that action returns
        // after the dialog has closed. The timer keeps firing inside the dialog's own event loop,
        // and as a child of the window it is destroyed with it if the dialog never comes.
        auto* poll = new QTimer(FForm.get());
        QObject::connect(poll, &QTimer::timeout, [poll, title, step] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || dialog->windowTitle().toStdString() != title)
                return;
            // Stopped before the step runs, since the step may enter another event loop in which
            // the timer would fire again. deleteLater puts off the destruction, so the captured
            // step is still alive when it is called.
            poll->stop();
            poll->deleteLater();
            step(*dialog);
        });
        poll->start(20);
    }
    // The read's message box is answered; OK once the read has ended, with Version chosen.
    void ReadThenOk(QDialog& dialog, int version)
    {
        // Armed before the click, so that the box announcing the end of the read is answered
        // whenever it appears.
        OnDialog("База параметров", [](QDialog& box) { box.accept(); });
        dialog.findChild<QPushButton*>("ReadBaseButton")->click();
        // A child of the dialog, so it can't fire after the dialog it holds by reference is gone.
        auto* wait = new QTimer(&dialog);
        QObject::connect(wait, &QTimer::timeout, [wait, &dialog, version] {
            auto* bases = dialog.findChild<QComboBox*>("BaseComboBox");
            auto* ok = dialog.findChild<QPushButton*>("OKButton");
            const int index = bases->findText(QString::number(version));
            // Three things must hold together: version 46 is listed, OK is enabled again, and the
            // dialog is once more the active modal widget, meaning the message box has closed.
            // Acting sooner would press OK in the middle of the read. The index is searched on
            // each tick because the refill moves the entries.
            const bool readEnded = bases->findText(QString::number(kNewVersion)) >= 0 && ok->isEnabled();
            if (QApplication::activeModalWidget() != &dialog || !readEnded || index < 0)
                return;
            wait->stop();
            bases->setCurrentIndex(index);
            ok->click();
        });
        wait->start(20);
    }

    // Members are built in this order and destroyed in reverse. The platform variable must be set
    // before the application is constructed, FDataEnv needs the path of FData, and the window
    // comes last so that it dies before everything it uses.
    test::TAppLogCapture FLog;
    test::TempDir FData;
    test::ScopedEnv FDataEnv{"QUARN_DATA_DIR", FData.Path()};
    test::ScopedEnv FPlatform;
    TMainThreadQueue& FQueue;
    TWindowedApplication FApplication;
    TConfiguration FConfig;
    TAppState FState;
    TAbakDevice* FDevice = nullptr;
    std::unique_ptr<TMainForm> FForm;
};

TEST_P(AbakDeviceEditTest, AfterOkTheListHoldsOnlyTheDevicesOwnTagsAndTheVersionIsTaken)
{
    OpenWindow();
    ASSERT_EQ(ListModel().rowCount(), 1);
    ASSERT_EQ(ListModel().TagAt(0)->Name(), "Hour");
    int expected = 45;
    // The callback holds the test's locals by reference, which works because it runs inside
    // trigger() below. By the time BaseNum() is compared, expected has its final value.
    OnDialog("Настройка ИВК АБАК+", [&](QDialog& dialog) {
        switch (GetParam()) {
        case TDialogStep::Nothing:
            dialog.findChild<QPushButton*>("OKButton")->click();
            break;
        case TDialogStep::ReadKeepVersion:
            ReadThenOk(dialog, 45);
            break;
        case TDialogStep::ReadChooseNew:
            expected = kNewVersion;
            ReadThenOk(dialog, kNewVersion);
            break;
        case TDialogStep::ChooseOther:
            expected = 7;
            // Versions are listed newest first, here 45 and then 7, so index 1 chooses 7.
            dialog.findChild<QComboBox*>("BaseComboBox")->setCurrentIndex(1);
            dialog.findChild<QPushButton*>("OKButton")->click();
            break;
        }
    });
    FForm->Action("EditDeviceMenuItem")->trigger();
    EXPECT_EQ(FDevice->BaseNum(), expected);

    // The list shows nothing the device no longer owns (its next repaint reads every row).
    TRowsModel& model = ListModel();
    // A row without a tag must stand for a device that is still in the configuration; IndexOf
    // gives a negative number for one that isn't.
    for (int row = 0; row < model.rowCount(); ++row) {
        if (TTag* tag = model.TagAt(row)) {
            EXPECT_TRUE(Owns(*FDevice, tag)) << "row " << row << " holds a freed tag";
            continue;
        }
        TDevice* device = model.DeviceAt(row);
        ASSERT_NE(device, nullptr) << "row " << row;
        EXPECT_GE(FConfig.Devices().IndexOf(device), 0) << "row " << row;
    }
    // Expected for all four steps, so a plain OK with nothing altered also marks the configuration
    // as changed.
    EXPECT_TRUE(FForm->Logic().ConfigChanged());
    FForm->grab(); // a repaint of the list
    // Selecting the device again and painting once more covers the list as the tree selection
    // leaves it, not just as the edit left it.
    FForm->SelectNode(FForm->ItemOf(FDevice), true);
    FForm->grab();
}

// The versions expected after OK are 45, 45, 46 and 7, in this order.
INSTANTIATE_TEST_SUITE_P(DialogSteps, AbakDeviceEditTest,
                         testing::Values(TDialogStep::Nothing, TDialogStep::ReadKeepVersion, TDialogStep::ReadChooseNew,
                                         TDialogStep::ChooseOther));

} // namespace
} // namespace quarn
