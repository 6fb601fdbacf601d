/*
 * Checks the main window from the outside, on Qt's offscreen platform, over a configuration
 * holding one simulation device with thousands of tags. The fixture builds the engine side, and a
 * test that needs the window then calls OpenWindow, which shows it and selects the device so that
 * the list has tag rows. From there the tests trigger actions by object name, or call the tick and
 * refresh directly, and read the outcome from the application state, the rows model, the clipboard
 * or the saved view file. Polling switches the list between two column sets, so column numbers
 * mean something only together with the current mode.
 */
#include "gui/main/MainForm.h"

#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/SimulationDevice.h"
#include "engine/Tag.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/DataFolders.h"
#include "foundation/Progress.h"
#include "gui/main/DialogsControl.h"
#include "gui/main/RowsModel.h"
#include "gui/main/WindowedApplication.h"
#include "tests/support/AppLogCapture.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QThread>
#include <filesystem>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace quarn {

namespace {

class MainFormTest : public ::testing::Test {
protected:
    // Members are built in declaration order, whatever the order written here, and destroyed in
    // reverse. The platform variable is therefore in place before FApplication starts Qt, and
    // FForm, declared last, goes before the state and configuration it was given.
    MainFormTest()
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
        for (int i = 0; i < kTags; ++i) {
            std::unique_ptr<TTag> tag = device->CreateTag();
            tag->SetName("T" + std::to_string(i));
            tag->SetGroup(group);
            tag->SetvType(VT_I4);
            device->AddTag(tag.release());
        }
        // Taken before release() below, which leaves the unique_ptr empty.
        FDevice = device.get();
        FConfig.Devices().Add(device.release());
        FDevice->UpdateTagsNames();
    }

    // Captions in the model's column order, so a comparison checks the order of the columns as
    // well as their set.
    std::vector<std::string> Headers() const
    {
        std::vector<std::string> headers;
        for (int i = 0; i < FForm->Model()->columnCount(); ++i)
            headers.push_back(FForm->Model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
        return headers;
    }

    // Selecting the device node is what fills the list with tags. The final processEvents lets
    // pending layout and paint work finish, so that rows in view can be measured.
    void OpenWindow()
    {
        FForm = std::make_unique<TMainForm>(FState, &FConfig);
        FForm->resize(1000, 600);
        FForm->show();
        FForm->Setup(false);
        FForm->SelectNode(FForm->ItemOf(FDevice), false);
        QApplication::processEvents();
    }

    // Far more rows than a window 600 pixels high can show, so a refresh of everything cannot pass
    // for a refresh of the visible part.
    static constexpr int kTags = 5000;
    test::TAppLogCapture FLog;
    test::ScopedEnv FPlatform;
    TMainThreadQueue& FQueue;
    TWindowedApplication FApplication;
    TConfiguration FConfig;
    TAppState FState;
    TDevice* FDevice = nullptr;
    std::unique_ptr<TMainForm> FForm;
};

} // namespace

TEST_F(MainFormTest, StartShowsRunColumnsAndTheTickRedrawsOnlyRowsInView)
{
    // The test ticks itself: the window's own timer, due every half second,
    // would redraw once more whenever starting takes longer than that.
    const int32_t period = AppSettings().updateperiod.exchange(3'600'000);
    // A failed ASSERT returns from the test body at once, so the old period is put back by a
    // destructor rather than by a last statement.
    struct TPutBack {
        int32_t Period;
        ~TPutBack() { AppSettings().updateperiod = Period; }
    } putBack{period};
    OpenWindow();
    EXPECT_EQ(FForm->windowTitle().toStdString(), "OPC сервер (Тегов: 5000)");
    EXPECT_EQ(Headers(), (std::vector<std::string>{"Тег", "Тип", "Описание", "FullName"}));
    EXPECT_EQ(FForm->Model()->rowCount(), kTags);

    FForm->Action("StartToolButton")->trigger();
    ASSERT_TRUE(FState.Running());
    EXPECT_EQ(Headers(), (std::vector<std::string>{"Тег", "Тип", "Значение", "Качество", "Время", "Описание"}));
    EXPECT_FALSE(FForm->Action("FileMenuItem")->isEnabled());

    // Set before the spy is attached and the read counter cleared, so what is counted below starts
    // with the refresh.
    FDevice->Tags().GetItem(0)->SetValue(Variant(1234));
    QSignalSpy changed(FForm->Model(), &QAbstractItemModel::dataChanged);
    FForm->Model()->ResetCellReads();
    FForm->RefreshVisibleRows();
    QApplication::processEvents();
    const auto [first, last] = FForm->LastRefreshedRows();
    EXPECT_EQ(first, 0);
    EXPECT_GT(last, 5);
    EXPECT_LT(last, 100) << "only the rows in the window";
    // One signal has to cover the whole visible range: argument 1 of dataChanged is its bottom
    // right index.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), last);
    // At most two reads per visible cell over the six run columns. With last = 20 that allows 21 *
    // 6 * 2 = 252 reads, where one pass over 5000 rows would take 30000.
    EXPECT_LE(FForm->Model()->CellReads(), static_cast<uint64_t>((last + 1) * 6 * 2));
    EXPECT_EQ(FForm->Model()->index(0, 2).data().toString(), "1234");

    // Copy takes the value while polling runs, the item's path otherwise.
    FForm->List()->setCurrentIndex(FForm->Model()->index(0, 0));
    FForm->Action("CopyValueMenuItem")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "1234");

    FForm->Action("StopToolButton")->trigger();
    EXPECT_FALSE(FState.Running());
    EXPECT_EQ(Headers(), (std::vector<std::string>{"Тег", "Тип", "Описание", "FullName"}));
    EXPECT_TRUE(FForm->Action("FileMenuItem")->isEnabled());
    // Another row than the one copied before, so the text expected next can't be left over from
    // the first copy.
    FForm->List()->setCurrentIndex(FForm->Model()->index(1, 0));
    FForm->Action("CopyTagPathMenuItem1")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Котельная.G.T1");
    // Commands whose editors are not there yet, and run-mode items, stay hidden.
    for (const char* name : {"DeleteDeviceMenuItem", "DCOMMenuItem", "ChangeDevicePollContextMenuItem"})
        EXPECT_FALSE(FForm->Action(name)->isVisible()) << name;
    EXPECT_TRUE(FForm->Action("SettingsMenuItem")->isVisible());
    EXPECT_TRUE(FForm->Action("SettingsMenuItem")->isEnabled()) << "offered while editing";
}

TEST_F(MainFormTest, ClosingWhilePollingRunsKeepsTheWindowAndItsEngine)
{
    OpenWindow();
    FForm->Action("StartMenuItem")->trigger();
    FForm->close();
    QApplication::processEvents();
    EXPECT_TRUE(FState.Running());
    EXPECT_TRUE(!FForm->isVisible() || FForm->isMinimized()) << "hidden to the tray, or minimised without one";
    FForm->Action("StopMenuItem")->trigger();
    FForm->ForceClose();
    EXPECT_FALSE(FState.Running());
}

TEST_F(MainFormTest, AStartCancelsAnOpenDialog)
{
    OpenWindow();
    QDialog dialog(FForm.get());
    // Armed before ExecRegistered, which blocks: the timer fires inside the dialog's own event
    // loop.
    QTimer::singleShot(50, FForm.get(), [this] { FForm->Action("StartToolButton")->trigger(); });
    EXPECT_EQ(ExecRegistered(dialog), QDialog::Rejected);
    EXPECT_TRUE(FState.Running());
    EXPECT_EQ(DialogsControl().Count(), 0);
    FForm->Action("StopToolButton")->trigger();
}

TEST_F(MainFormTest, ADraggedColumnWidthGoesIntoViewXml)
{
    OpenWindow();
    FForm->List()->horizontalHeader()->resizeSection(1, 321);
    std::string text;
    // The width may reach the file some time after the drag, so this polls for up to 50 rounds of
    // 20 ms, about a second, and stops early once the text is there.
    for (int i = 0; i < 50 && text.find("vTypeString width=\"321\"") == std::string::npos; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
        if (std::filesystem::exists(GetViewFileName()))
            text = test::ReadFile(GetViewFileName());
    }
    EXPECT_NE(text.find("<vTypeString width=\"321\""), std::string::npos) << text;
}

TEST_F(MainFormTest, SelectingADeviceGroupListsItsDevicesWithTheirHeader)
{
    OpenWindow();
    // The root node lists devices instead of tags, hence one row here against 5000 for the device.
    FForm->SelectNode(FForm->Tree()->topLevelItem(0), false);
    EXPECT_EQ(FForm->Model()->rowCount(), 1);
    EXPECT_EQ(FForm->Model()->index(0, 0).data().toString().toStdString(), "Котельная");
    EXPECT_EQ(FForm->Model()->index(0, 1).data().toString().toStdString(), "Симуляция");
    FForm->SelectNode(FForm->ItemOf(FDevice), false);
    EXPECT_EQ(FForm->findChild<QLabel*>("HeaderLabel")->text().toStdString(), "Котельная, тегов - 5000");
}

} // namespace quarn

namespace quarn {

TEST_F(MainFormTest, OpenDialogsCloseLastFirstAndGoneOnesAreSkipped)
{
    // Declared before the dialogs, so it outlives them: their finished handlers write to it by
    // reference.
    std::vector<std::string> closed;
    QDialog lower;
    QDialog upper;
    auto* gone = new QDialog;
    for (auto [dialog, name] : {std::pair{&lower, "lower"}, std::pair{&upper, "upper"}}) {
        dialog->show();
        QObject::connect(dialog, &QDialog::finished, [&closed, name](int result) {
            closed.push_back(std::string(name) + (result == QDialog::Rejected ? " cancelled" : " accepted"));
        });
    }
    DialogsControl().AddForm(&lower);
    DialogsControl().AddForm(gone);
    DialogsControl().AddForm(&upper);
    // Deleted while still registered between the other two, so CloseAllWindows has to get past a
    // dead entry on its way from upper to lower.
    delete gone;
    DialogsControl().CloseAllWindows();
    EXPECT_EQ(closed, (std::vector<std::string>{"upper cancelled", "lower cancelled"}));
    EXPECT_FALSE(lower.isVisible());
    EXPECT_EQ(DialogsControl().Count(), 0);
}

} // namespace quarn

namespace quarn {

TEST_F(MainFormTest, ATickUnderAProgressWindowWaitsForTheNextOne)
{
    OpenWindow();
    FForm->Logic().StartPolling(false); // on demand, no client: the next tick ends it
    ShowProgress("Сохранение", 10);
    // The two ticks differ only in the progress window, so it alone accounts for polling surviving
    // the first one.
    FForm->Tick();
    EXPECT_TRUE(FState.Running());
    CloseProgress();
    FForm->Tick();
    EXPECT_FALSE(FState.Running());
}

} // namespace quarn
