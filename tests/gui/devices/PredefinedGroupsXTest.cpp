// The predefined-group commands of the main window on a virtual X server:
// the tree is clicked as a user does, the popup's items are the ones the
// command state offers, and what they add survives saving and loading the
// configuration file.
#include "drivers/electricity/ElectricCounter.h"
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/devices/WindowEditHost.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/WindowedApplication.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <set>

namespace quarn {
namespace {

// Members are built in the order they are declared: the directory first, since the server's log
// lies in it, then the server, whose Display() fills the DISPLAY variable, then the platform
// choice. They go away in reverse, so the server ends before its directory does. Moving a member
// breaks this.
class PredefinedGroupsXTest : public testing::Test {
protected:
    // Both environment variables are set here because Qt reads them when the application object is
    // built, which each test does in its body. The file written holds one meter with one group and
    // no tags, so every tag counted later was added by a command.
    PredefinedGroupsXTest()
        : FX(FRoot.File("xvfb.log")), FDisplay("DISPLAY", FX.Display()), FPlatform("QT_QPA_PLATFORM", "xcb")
    {
        // Must come before LoadConfig, which can build the "mercury230" device only from a
        // registered kind.
        RegisterElectricityDrivers();
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        test::WriteFile(FRoot.File("plant.cfx"),
                        "<root><channels/><mqttbrokers/><groups/><devices>"
                        "<device type=\"mercury230\" name=\"Ввод\"><groups><group name=\"Щит\" parent=\"\"/></groups>"
                        "<tags/></device></devices></root>");
    }
    // ConfigEditors() is global, while the configuration and the state are locals of the test body
    // and are gone by now. Emptying it keeps one test's editors from reaching the next.
    ~PredefinedGroupsXTest() override { ConfigEditors() = {}; }

    // Looks the meter up by name, so it serves both the edited configuration and the reloaded one.
    // Callers check the result for null before use.
    static TDevice* MeterOf(TConfiguration& config)
    {
        return config.Devices().GetDevice(config.Devices().FindDeviceByFullName("Ввод"));
    }
    // The groups a user sees (the meter keeps a hidden one for its profile).
    static std::vector<TGroup*> VisibleGroups(const TDevice& device)
    {
        // Keeps the order of the device's own list. The second test relies on it: "Щит" comes
        // first and the added groups follow in the order they were added.
        std::vector<TGroup*> groups;
        for (int i = 0; i < device.Groups().Count(); ++i)
            if (device.Groups().GetItem(i)->Visible())
                groups.push_back(device.Groups().GetItem(i));
        return groups;
    }
    // A click on the item, as a user selects it.
    static void Click(TMainForm& form, QTreeWidgetItem* item)
    {
        // The item's rectangle is in viewport coordinates, so an item scrolled out of view would
        // be missed by the click. The click goes to the viewport because that is the widget of an
        // item view that takes the mouse.
        form.Tree()->scrollToItem(item);
        QTest::mouseClick(form.Tree()->viewport(), Qt::LeftButton, {}, form.Tree()->visualItemRect(item).center());
    }
    // The popup the tree offers now holds the item, enabled.
    static QAction* Offered(TMainForm& form, const char* item)
    {
        // The popup's object name is read from the command state, which depends on the selection,
        // so call this after Click.
        const std::string popup = form.Logic().CommandState()[kTreePopup].Caption;
        auto* menu = form.findChild<QMenu*>(QString::fromStdString(popup));
        QAction* action = form.Action(item);
        // One null stands for four failures: no such menu, no such action, an action outside this
        // popup, or a disabled one.
        if (!menu || !action || !menu->actions().contains(action) || !action->isEnabled())
            return nullptr;
        return action;
    }

    test::TempDir FRoot;
    test::TXServer FX;
    test::ScopedEnv FDisplay;
    test::ScopedEnv FPlatform;
};

TEST_F(PredefinedGroupsXTest, TheWholeConfigurationOfAMercury230SurvivesSavingAndLoading)
{
    ASSERT_TRUE(FX.Started());
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TConfiguration config;
    config.LoadConfig(FRoot.File("plant.cfx"));
    TAppState state(queue);
    state.SetEngine(&config);
    RegisterDeviceEditors(config, state);
    TMainForm form(state, &config);
    form.show();
    // The mouse clicks below need a window that is really on the X server, hence the wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Setup(false);
    TDevice* device = MeterOf(config);
    ASSERT_NE(device, nullptr);

    Click(form, form.ItemOf(device));
    QAction* all = Offered(form, "AddAbakFullConfigPopupMenuItem");
    ASSERT_NE(all, nullptr);
    all->trigger();
    // The title's tag count is compared with the device itself below: 1593 here and 1593 different
    // full names there.
    EXPECT_EQ(form.windowTitle().toStdString(), "OPC сервер (Тегов: 1593)");
    EXPECT_EQ(VisibleGroups(*device).size(), 41u); // "Щит" and the 40 new ones
    EXPECT_EQ(form.ItemOf(device)->childCount(), 41);
    EXPECT_TRUE(form.Logic().ConfigChanged());

    // Saved and loaded again: the same groups and tags.
    std::set<std::string> names;
    for (int i = 0; i < device->Tags().Count(); ++i)
        names.insert(std::string(device->Tags().GetItem(i)->FullName()));
    // A set drops duplicates, so this size also proves that no two tags share a full name.
    ASSERT_EQ(names.size(), 1593u);
    config.SaveConfig(FRoot.File("saved.cfx"));
    TConfiguration loaded;
    loaded.LoadConfig(FRoot.File("saved.cfx"));
    TDevice* again = MeterOf(loaded);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(VisibleGroups(*again).size(), 41u);
    std::set<std::string> loadedNames;
    for (int i = 0; i < again->Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TMercuryTag*>(again->Tags().GetItem(i));
        ASSERT_NE(tag, nullptr);
        // A loaded tag is of use only if its internal name still leads to a parameter of the
        // meter, so each one is looked up again.
        EXPECT_NE(dynamic_cast<TElectricCounter*>(again)->FindParam(tag->IntName()), nullptr) << tag->IntName();
        loadedNames.emplace(tag->FullName());
    }
    EXPECT_EQ(loadedNames, names);
    form.ForceClose();
}

TEST_F(PredefinedGroupsXTest, OneChosenGroupGoesUnderTheSelectedTagGroup)
{
    ASSERT_TRUE(FX.Started());
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TConfiguration config;
    config.LoadConfig(FRoot.File("plant.cfx"));
    TAppState state(queue);
    state.SetEngine(&config);
    RegisterDeviceEditors(config, state);
    TMainForm form(state, &config);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Setup(false);
    auto* device = dynamic_cast<TElectricCounter*>(MeterOf(config));
    ASSERT_NE(device, nullptr);
    // The lookup by full name gives the group that is to be the parent of the new ones.
    TGroup* shield = device->Groups().GetItem(device->Groups().FindGroupByFullName("Щит"));
    ASSERT_NE(shield, nullptr);
    Click(form, form.ItemOf(shield));
    QAction* one = Offered(form, "AddAbakGroupPopupMenuItem");
    ASSERT_NE(one, nullptr);

    // The user picks the third group and presses OK, twice; then cancels once.
    const std::string third = device->ParamsGroups()[2];
    // The answer has to be queued before trigger(), which returns only after the modal dialog is
    // closed; the timer then fires inside the dialog's own event loop. The flag is captured by
    // value because the inner function runs after this one has returned. A failed ASSERT in it
    // leaves only that function, not the test.
    const auto answer = [](bool ok) {
        QTimer::singleShot(200, [ok] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle().toStdString(), "Добавление группы");
            auto* box = dialog->findChild<QComboBox*>("GroupsBox");
            ASSERT_NE(box, nullptr);
            // Two steps down from the first entry reach index 2, the group held in `third`.
            QTest::keyClick(box, Qt::Key_Down);
            QTest::keyClick(box, Qt::Key_Down);
            if (ok)
                dialog->accept();
            else
                dialog->reject();
        });
    };
    answer(true);
    one->trigger();
    answer(true);
    one->trigger();
    answer(false);
    one->trigger();
    const std::vector<TGroup*> groups = VisibleGroups(*device);
    // "Щит" and the two accepted groups make 3; the cancelled dialog must have added nothing.
    ASSERT_EQ(groups.size(), 3u);
    TGroup* first = groups[1];
    TGroup* second = groups[2];
    EXPECT_EQ(first->Name(), third);
    // The second group has the same parent and would have the same name, so it gets the prefix.
    EXPECT_EQ(second->Name(), "Копия " + third);
    EXPECT_EQ(first->Parent(), shield);
    EXPECT_EQ(form.ItemOf(shield)->childCount(), 2);
    const size_t params = device->GetParamsList(third).size();
    // The meter had no tags at first, so two accepted groups give exactly twice the parameters of
    // one.
    EXPECT_EQ(device->Tags().Count(), static_cast<int>(2 * params));
    // Named after the parameters' internal names.
    EXPECT_EQ(device->Tags().GetItem(0)->Name(), device->GetParamsList(third)[0]->IntName);
    form.ForceClose();
}

} // namespace
} // namespace quarn
