// The tag commands of the main window's menus and popups, driven as a user
// does: the command state offers the item, the item opens the dialog.
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/SimulationDevice.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/devices/WindowEditHost.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/RowsModel.h"
#include "gui/main/WindowedApplication.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// A simulated device that also takes bulk tag settings, as the meters do.
class TBulkSimulationDevice : public TSimulationDevice {
public:
    // Without this permission on the device, the bulk settings test could not count on its menu
    // item being offered.
    TBulkSimulationDevice() { MutablePermissions().Include(CHANGE_TAGS_GROUP_SETTINGS); }
};

// Unlike a fixture that opens its window on demand, this one has the window up and group "G"
// selected when a test body begins, with two tags in the list and nothing changed in the
// configuration yet.
class MainWindowMenusTest : public testing::Test {
protected:
    MainWindowMenusTest()
        : FPlatform("QT_QPA_PLATFORM", "offscreen"), FQueue(CreateMainThreadQueue()), FApplication(FQueue),
          FState(FQueue)
    {
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        FState.SetEngine(&FConfig);
        auto device = MakeDevice<TBulkSimulationDevice>();
        device->SetName("Котельная");
        FGroup = new TGroup;
        FGroup->SetName("G");
        device->Groups().Add(FGroup);
        // The order counts: "Уровень" is FTags[0] and "Давление" is FTags[1], and the list shows
        // them in the same order, so row 1 is FTags[1].
        for (const char* name : {"Уровень", "Давление"}) {
            std::unique_ptr<TTag> tag = device->CreateTag();
            tag->SetName(name);
            tag->SetGroup(FGroup);
            tag->SetvType(VT_R8);
            FTags.push_back(tag.get());
            device->AddTag(tag.release());
        }
        FDevice = device.get();
        FConfig.Devices().Add(device.release());
        FDevice->UpdateTagsNames();
        RegisterDeviceEditors(FConfig, FState);
        FForm = std::make_unique<TMainForm>(FState, &FConfig);
        FForm->show();
        FForm->Setup(false);
        // Selecting the group fills the list with its tags and makes the group's popup the current
        // one.
        FForm->SelectNode(FForm->ItemOf(FGroup), false);
        QApplication::processEvents();
    }
    // The timer is stopped first, as its step may hold references to locals of a test that has
    // ended. Polling is then stopped through the form's own action, which needs the form alive;
    // this also covers a test that ends or fails while polling runs. The form goes before the
    // hooks are cleared.
    ~MainWindowMenusTest() override
    {
        FUser.stop();
        if (FState.Running())
            FForm->Action("StopToolButton")->trigger();
        FForm.reset();
        ConfigEditors() = {};
    }

    // Answers every modal window that comes up with Step, until stopped.
    void Answer(std::function<void(QDialog&)> step)
    {
        // Drops the step of an earlier call. A test may call Answer twice, as the polling test
        // does, and without this both steps would act on the same dialog.
        QObject::disconnect(&FUser, nullptr, nullptr, nullptr);
        // The step is copied into the connection, so it outlives this call; what the step itself
        // captured by reference must live on in the test.
        QObject::connect(&FUser, &QTimer::timeout, [step] {
            auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (window && window->isVisible())
                step(*window);
        });
        FUser.start(20);
    }
    // Selects list rows as a click (and a shift-click) does.
    void SelectRows(int first, int last)
    {
        QTableView* list = FForm->List();
        // Sets the current row first, since doing so can alter the selection. The select call then
        // replaces the selection with first to last, both included: SelectRows(0, 1) gives two
        // rows, and the Rows flag widens column 0 to the full width.
        list->setCurrentIndex(FForm->Model()->index(first, 0));
        list->selectionModel()->select(QItemSelection(FForm->Model()->index(first, 0), FForm->Model()->index(last, 0)),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The item is in the named popup and offered there.
    void ExpectOffered(const char* popup, const char* item)
    {
        // The popup is never opened. Membership and the action's own enabled and visible flags are
        // enough, because QAction keeps them whether or not a menu is on screen.
        auto* menu = FForm->findChild<QMenu*>(popup);
        ASSERT_NE(menu, nullptr) << popup;
        QAction* action = FForm->Action(item);
        ASSERT_NE(action, nullptr) << item;
        EXPECT_TRUE(menu->actions().contains(action)) << popup << " lacks " << item;
        EXPECT_TRUE(action->isEnabled()) << item;
        EXPECT_TRUE(action->isVisible()) << item;
    }
    // Names the popup that the current state assigns to the list. It depends on polling: the tests
    // expect "TagsPopup2" when stopped and "TagsPopup3" when running.
    std::string ListPopup() const { return FForm->Logic().CommandState()[kListPopup].Caption; }

    test::TAppLogCapture FLog;
    test::ScopedEnv FPlatform;
    TMainThreadQueue& FQueue;
    TWindowedApplication FApplication;
    TConfiguration FConfig;
    TAppState FState;
    TDevice* FDevice = nullptr;
    TGroup* FGroup = nullptr;
    // Borrowed pointers. They must not be used once a tag was deleted, so the deletion test looks
    // tags up by full name instead.
    std::vector<TTag*> FTags;
    std::unique_ptr<TMainForm> FForm;
    QTimer FUser;
};

// Two tags from the fixture plus "Расход" make three, and the count has to agree in the list and
// in the window title.
TEST_F(MainWindowMenusTest, TheGroupPopupAddsATagAndTheListShowsIt)
{
    EXPECT_EQ(FForm->Logic().CommandState()[kTreePopup].Caption, "GroupPopup");
    ExpectOffered("GroupPopup", "AddTagPopupMenuItem");
    Answer([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Настройки тега");
        dialog.findChild<QLineEdit*>("TagNameEdit")->setText("Расход");
        dialog.findChild<QPushButton*>("OKButton")->click();
    });
    FForm->Action("AddTagPopupMenuItem")->trigger();
    ASSERT_NE(FDevice->Tags().FindTagByFullName("Котельная.G.Расход"), nullptr);
    EXPECT_EQ(FForm->Model()->rowCount(), 3);
    EXPECT_TRUE(FForm->Logic().ConfigChanged());
    EXPECT_EQ(FForm->windowTitle().toStdString(), "OPC сервер (Тегов: 3)");
}

TEST_F(MainWindowMenusTest, AddingATagWithTheDeviceSelectedAsksForAGroupFirst)
{
    FForm->SelectNode(FForm->ItemOf(FDevice), false);
    // Done after the device node is selected, so there is a current row while the tree selection
    // names a device and no group. The selected row must not stand in for the missing group.
    SelectRows(0, 0);
    QApplication::processEvents();
    // The configuration menu offers it after a click in the list.
    EXPECT_TRUE(FForm->Action("AddTagMenuItem")->isVisible());
    std::vector<std::string> errors;
    // An editor that opens by mistake is rejected so that the test can end; the tag count and the
    // unchanged flag would then still be checked.
    Answer([&errors](QDialog& dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            errors.push_back(box->text().toStdString());
            box->accept();
        } else
            dialog.reject(); // no editor may open
    });
    const int before = FDevice->Tags().Count();
    FForm->Action("AddTagMenuItem")->trigger();
    EXPECT_EQ(errors, std::vector<std::string>{"Для добавления тега необходимо выбрать группу в устройстве."});
    EXPECT_EQ(FDevice->Tags().Count(), before);
    EXPECT_FALSE(FForm->Logic().ConfigChanged());
}

// Runs the same command twice with one step. yes is captured by reference, so flipping it between
// the two triggers turns the answer from No to Yes.
TEST_F(MainWindowMenusTest, DeletingSelectedRowsAsksAndANoKeepsThem)
{
    SelectRows(0, 1);
    QApplication::processEvents();
    ASSERT_EQ(ListPopup(), "TagsPopup2");
    ExpectOffered("TagsPopup2", "DeleteTagsMenuItem2");
    std::vector<std::string> questions;
    bool yes = false;
    Answer([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        ASSERT_NE(box, nullptr);
        questions.push_back(box->text().toStdString());
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    FForm->Action("DeleteTagsMenuItem2")->trigger();
    EXPECT_NE(FDevice->Tags().FindTagByFullName("Котельная.G.Уровень"), nullptr);
    EXPECT_EQ(FForm->Model()->rowCount(), 2);
    EXPECT_FALSE(FForm->Logic().ConfigChanged());

    yes = true;
    // Selects both rows anew, so the second run does not depend on what the refused one left
    // selected.
    SelectRows(0, 1);
    FForm->Action("DeleteTagsMenuItem2")->trigger();
    // The parentheses matter: this is the count-and-value constructor, giving two equal strings,
    // one question for each trigger.
    EXPECT_EQ(questions, std::vector<std::string>(2, "Вы действительно хотите удалить выбранные тег(и)?"));
    EXPECT_EQ(FDevice->Tags().FindTagByFullName("Котельная.G.Уровень"), nullptr);
    EXPECT_EQ(FDevice->Tags().FindTagByFullName("Котельная.G.Давление"), nullptr);
    EXPECT_EQ(FForm->Model()->rowCount(), 0);
    EXPECT_TRUE(FForm->Logic().ConfigChanged());
}

TEST_F(MainWindowMenusTest, BulkSettingsSetThePeriodsOfEverySelectedTag)
{
    SelectRows(0, 1);
    QApplication::processEvents();
    ExpectOffered("TagsPopup2", "ChangeTagsGroupSettingsMenuItem");
    Answer([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Настройки тегов");
        dialog.findChild<QLineEdit*>("PeriodEdit")->setText("2500");
        dialog.findChild<QLineEdit*>("ResPeriodEdit")->setText("7000");
        dialog.findChild<QPushButton*>("OKButton")->click();
    });
    FForm->Action("ChangeTagsGroupSettingsMenuItem")->trigger();
    // Both periods are checked on both tags: PeriodEdit lands in GetPeriod(0) as 2500 and
    // ResPeriodEdit in GetPeriod(1) as 7000. Using different numbers would expose swapped fields.
    for (const TTag* tag : FTags) {
        EXPECT_EQ(tag->GetPeriod(0), 2500u) << tag->Name();
        EXPECT_EQ(tag->GetPeriod(1), 7000u) << tag->Name();
    }
    EXPECT_TRUE(FForm->Logic().ConfigChanged());
}

// Polling is left running at the end; the fixture's destructor stops it.
TEST_F(MainWindowMenusTest, WhilePollingRunsTheRowPopupWritesAValueAndTheDevicePopupOnlyShows)
{
    FForm->Action("StartToolButton")->trigger();
    ASSERT_TRUE(FState.Running());
    SelectRows(1, 1);
    QApplication::processEvents();
    ASSERT_EQ(ListPopup(), "TagsPopup3");
    ExpectOffered("TagsPopup3", "WriteTagMenuItem");
    Answer([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Ввод данных");
        dialog.findChild<QLineEdit*>("ValEdit")->setText("7.25");
        dialog.findChild<QPushButton*>("OKButton")->click();
    });
    FForm->Action("WriteTagMenuItem")->trigger();
    // The polling thread takes the write; the window only waits for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Processes events while waiting, and gives up at the deadline so that the EXPECT below
    // reports the failure. 7.25 is exact in binary, which makes the comparison reliable.
    while (FTags[1]->Value() != Variant(7.25) && std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(FTags[1]->Value(), Variant(7.25));

    // The device's settings, read-only: a changed name is not taken.
    FForm->SelectNode(FForm->ItemOf(FDevice), false);
    EXPECT_EQ(FForm->Logic().CommandState()[kTreePopup].Caption, "DevicePopup2");
    ExpectOffered("DevicePopup2", "N39");
    EXPECT_EQ(FForm->Action("N39")->text().toStdString(), "Свойства устройства");
    bool shown = false;
    // Replaces the value step, so the device dialog is not handed to code that looks for ValEdit.
    Answer([&shown](QDialog& dialog) {
        EXPECT_EQ(dialog.objectName().toStdString(), "DeviceForm");
        shown = true;
        dialog.findChild<QLineEdit*>("DeviceNameEdit")->setText("Другое");
        // Accepts the dialog outright instead of clicking OK, the strongest case for the checks
        // below: even an accepted dialog must not rename the device while polling runs.
        dialog.accept();
    });
    FForm->Action("N39")->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(FDevice->Name(), "Котельная");
    EXPECT_FALSE(FForm->Logic().ConfigChanged());
}

} // namespace
} // namespace quarn
