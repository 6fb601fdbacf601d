// The configuration commands in the main window on a real X server: the
// buttons and menu items as a user reaches them, the protection dialog
// clicked, and the device dialog of a template confirmed; file dialogs
// and message boxes answer from a script.
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/Group.h"
#include "engine/Tag.h"
#include "engine/channels/EthernetChannel.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/devices/WindowEditHost.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/MainFormCommands.h"
#include "gui/main/ProtectionForms.h"
#include "gui/main/RowsModel.h"
#include "gui/main/SmallWindows.h"
#include "gui/main/WindowedApplication.h"
#include "tests/gui/main/CommandsFakes.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace quarn {

namespace {

// Two devices hold three tags: two nested under "Котёл" in the simulation device and one in the
// Modbus device, which refers to its channel by the name "Сеть". The tests rely on these exact
// counts and names; the title with 5 tags in the CSV and template test, for instance, is 2 + 1
// plus the 2 of the copied boiler.
const char kDevices[] =
    "<root><device type=\"simulation\" name=\"Котельная\"><groups><group name=\"Котёл\" parent=\"\"/>"
    "<group name=\"Горелка\" parent=\"Котёл\"/></groups>"
    "<tags><tag name=\"Температура\" type=\"5\" group=\"Котёл\"/><tag name=\"Пламя\" type=\"11\" "
    "group=\"Котёл.Горелка\"/></tags></device>"
    "<device type=\"modbus\" name=\"PLC\" channel=\"Сеть\" id=\"1\"><groups><group name=\"G\" parent=\"\"/></groups>"
    "<tags><tag name=\"R10\" type=\"18\" group=\"G\" addr=\"10\" space=\"2\"/></tags></device></root>";

// Flattens a device to one line per group, then one per tag with its group path, so that two
// states compare with a single ==. The comparison depends on order, and it ignores tag types and
// addresses. A tag without a group gives "tag /Name". The device's own name is left out, which
// lets a copy under another name compare equal.
std::vector<std::string> Contents(const TDevice& device)
{
    std::vector<std::string> lines;
    for (int i = 0; i < device.Groups().Count(); ++i)
        lines.push_back("group " + device.Groups().GetItem(i)->FullName());
    for (int i = 0; i < device.Tags().Count(); ++i) {
        const TTag* tag = device.Tags().GetItem(i);
        lines.push_back("tag " + (tag->Group() ? tag->Group()->FullName() : std::string()) + "/" +
                        std::string(tag->Name()));
    }
    return lines;
}

// Prepares the surroundings of a test: a temporary directory, an X server, the environment
// variables, a saved configuration and scripted answers. Each test body then builds its own
// application, configuration, state and form. The ASSERT checks in the helpers leave only the
// helper, so a failed click marks the test as failed but its body runs on.
class ConfigCommandsXTest : public ::testing::Test {
protected:
    // The environment must be complete before a test body creates the application, because Qt
    // picks its platform plugin and display at that moment.
    ConfigCommandsXTest()
        : FX(FRoot.File("xvfb.log")), FDisplay("DISPLAY", FX.Display()), FPlatform("QT_QPA_PLATFORM", "xcb"),
          FUserConfig("XDG_CONFIG_HOME", FRoot.File("config")), FQueue(CreateMainThreadQueue())
    {
        RegisterModbusDriver();
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        WriteConfiguration(FRoot.File("plant.cfx"));
    }
    // Empties the shared editors so that nothing registered in one test reaches the next. The
    // configuration and state handed to RegisterDeviceEditors are locals of the test body and are
    // already destroyed here.
    ~ConfigCommandsXTest() override { ConfigEditors() = {}; }

    // Builds the configuration in memory and saves it, so the tests load a file written by the
    // program's own SaveConfig. If the XML does not parse, the ASSERT returns before anything is
    // saved, and googletest skips the test body after a fatal failure in the fixture's
    // constructor.
    void WriteConfiguration(const std::string& path)
    {
        TConfiguration config;
        auto* tcp = new TEthernetChannel;
        tcp->SetName("Сеть");
        tcp->SetHost("127.0.0.1");
        // The channel goes in before the devices, because the Modbus element refers to it by name
        // when its settings are loaded.
        config.Channels().Add(tcp);
        TXmlDocument doc;
        ASSERT_TRUE(LoadXMLFromString(doc, kDevices));
        for (TXmlNode element : doc.child("root").children("device")) {
            std::unique_ptr<TDevice> device = config.CreateDevice(GetNodeAttribute(element, "type", std::string()));
            device->LoadSettings(element);
            // The device is loaded completely while the unique_ptr still owns it; release() then
            // hands it over to the configuration's list.
            config.Devices().Add(device.release());
        }
        config.SaveConfig(path);
    }
    // Looks the device up by name at each call. Call it again after a configuration has been
    // opened instead of keeping a pointer from before.
    TDevice* Device(TConfiguration& config, const std::string& name)
    {
        const int index = config.Devices().FindDeviceByFullName(name);
        return config.Devices().GetDevice(index);
    }
    static std::vector<std::string> Headers(const TMainForm& form)
    {
        std::vector<std::string> headers;
        for (int i = 0; i < form.Model()->columnCount(); ++i)
            headers.push_back(form.Model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
        return headers;
    }
    // Asks the model rather than the table view, so a column counts as gone only when the model no
    // longer offers it.
    static bool HasColumn(const TMainForm& form, const std::string& caption)
    {
        const std::vector<std::string> headers = Headers(form);
        return std::find(headers.begin(), headers.end(), caption) != headers.end();
    }
    // Sends a real mouse click to the tool bar's widget for the action. The enabled check comes
    // first because a disabled button would swallow the click and the test would fail later, far
    // from the cause.
    static void Click(TMainForm& form, const char* button)
    {
        auto* tools = form.findChild<QToolBar*>("ToolBar");
        QWidget* widget = tools->widgetForAction(form.Action(button));
        ASSERT_NE(widget, nullptr) << button;
        ASSERT_TRUE(widget->isEnabled()) << button;
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    // A null object stands for the first top-level node of the tree.
    static void ClickNode(TMainForm& form, const void* object)
    {
        QTreeWidgetItem* item = object ? form.ItemOf(object) : form.Tree()->topLevelItem(0);
        ASSERT_NE(item, nullptr);
        // The click goes to a point in the viewport, so the node has to be scrolled into view
        // before its rectangle is taken.
        form.Tree()->scrollToItem(item);
        QTest::mouseClick(form.Tree()->viewport(), Qt::LeftButton, {}, form.Tree()->visualItemRect(item).center());
    }
    // Fires the action directly without opening a menu, so the checks for enabled and visible
    // stand in for what a user could reach.
    static void Trigger(TMainForm& form, const char* item)
    {
        QAction* action = form.Action(item);
        ASSERT_NE(action, nullptr) << item;
        ASSERT_TRUE(action->isEnabled()) << item;
        ASSERT_TRUE(action->isVisible()) << item;
        action->trigger();
    }
    // A check box is clicked on its box, as a user does.
    static void ClickBox(QCheckBox* box)
    {
        ASSERT_NE(box, nullptr);
        // The point lies near the left edge at half height, for example (6, 10) in a box 20 pixels
        // high. The centre of a widget stretched wider than its text could miss the part that
        // reacts.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    // Answers the next modal dialog that comes up with Step.
    void AnswerNextDialog(std::function<void(QDialog&)> step)
    {
        // Drops the step of an earlier call, so at most one step is waiting at a time.
        QObject::disconnect(&FUser, nullptr, nullptr, nullptr);
        QObject::connect(&FUser, &QTimer::timeout, [this, step] {
            // Call this before the command that opens the dialog: a modal dialog blocks its
            // caller, and the timer fires from the dialog's own event loop. The step has to close
            // the dialog, or the command never returns. Until a visible modal QDialog appears,
            // each tick does nothing.
            auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (window && window->isVisible()) {
                // Stopped before the step runs, since the step's clicks and keys may process
                // events and a further tick would start it again.
                FUser.stop();
                step(*window);
            }
        });
        FUser.start(50);
    }

    // Members are built in this order and destroyed in reverse. The directory comes first because
    // the server log and the configuration path lie in it, and the server comes before the
    // variable that carries its display.
    test::TempDir FRoot;
    test::TAppLogCapture FLog;
    test::TXServer FX;
    test::ScopedEnv FDisplay;
    test::ScopedEnv FPlatform;
    test::ScopedEnv FUserConfig; // the recent files go to the test's own store
    TMainThreadQueue& FQueue;
    test::TScriptedPorts FPorts;
    // Started only from a test body, when the application exists, because a running timer needs an
    // event dispatcher.
    QTimer FUser;
};

} // namespace

TEST_F(ConfigCommandsXTest, AProtectedConfigurationReopensLockedWithItsColumnsHiddenUntilUnlocked)
{
    ASSERT_TRUE(FX.Started());
    // The application comes before any widget, and the configuration and state before the form
    // that uses them, so the form is destroyed first.
    TWindowedApplication application(FQueue);
    TConfiguration config;
    config.LoadConfig(FRoot.File("plant.cfx"));
    TAppState state(FQueue);
    state.SetEngine(&config);
    RegisterDeviceEditors(config, state);
    TMainForm form(state, &config);
    form.Commands().SetPorts(&FPorts);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Setup(false);
    // The starting point: the column is there before protection, so its absence after reopening
    // comes from the lock.
    ASSERT_TRUE(HasColumn(form, "Основной канал"));

    // Protection on with a password and the view lock, clicked in the real dialog.
    FPorts.SecureForm = [&](TConfiguration& protectedConfig) {
        // The dialog is shown without its own modal loop, so the clicks run straight through and
        // it is destroyed when the step ends.
        TSecureForm dialog(&form, protectedConfig, FPorts);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ClickBox(dialog.findChild<QCheckBox*>("EnableSecurityBox"));
        QTest::keyClicks(dialog.findChild<QLineEdit*>("PasswordEdit1"), QString("Key-42"));
        QTest::keyClicks(dialog.findChild<QLineEdit*>("PasswordEdit2"), QString("Key-42"));
        QTest::mouseClick(dialog.findChild<QPushButton*>("ChangePasswordButton"), Qt::LeftButton);
        auto* viewLock = dialog.findChild<QCheckBox*>("ConfigProtectionCheckBox");
        // The view lock is checked only after the password has been entered twice and changed.
        ASSERT_TRUE(viewLock->isEnabled());
        ClickBox(viewLock);
        EXPECT_EQ(dialog.findChild<QPushButton*>("UnlockButton")->text().toStdString(), "Блокировать редактирование");
    };
    Click(form, "LockToolButton");
    // The whole list is compared, so this must be the only message of the visit; changing the
    // password and setting the view lock add none.
    EXPECT_EQ(FPorts.Shown, std::vector<std::string>{"information|Управление защитой|Защита включится только после смены пароля."});
    EXPECT_TRUE(config.Crypted());
    EXPECT_TRUE(config.ConfigProtected());
    EXPECT_TRUE(form.Action("SaveToolButton")->isEnabled()) << "protection on is a change";

    const std::string saved = FRoot.File("protected.cfx");
    FPorts.Files = {saved};
    Click(form, "SaveAsToolButton");
    EXPECT_FALSE(form.Action("SaveToolButton")->isEnabled());
    // A plain configuration would show its XML root element in the file's text.
    EXPECT_EQ(test::ReadFile(saved).find("<root"), std::string::npos) << "written enciphered";
    EXPECT_EQ(form.StatusPath(), saved);
    EXPECT_NE(test::ReadFile(FRoot.File("config/quarn/registry.xml")).find(saved), std::string::npos)
        << "a recent file";

    // Reopened: locked, editing off, the protected columns gone.
    FPorts.Files = {saved};
    // Loads into the same configuration object that the form already shows, so the lock has to
    // come from the file.
    Click(form, "OpenToolButton");
    // One more than the two devices that WriteConfiguration adds.
    ASSERT_EQ(config.Devices().Count(), 3);
    EXPECT_TRUE(config.Locked());
    // Selects the root node, so the headers checked next are those of the device list.
    ClickNode(form, nullptr);
    EXPECT_FALSE(HasColumn(form, "Основной канал")) << ::testing::PrintToString(Headers(form));
    EXPECT_FALSE(HasColumn(form, "ID"));
    EXPECT_TRUE(HasColumn(form, "Устройство"));
    EXPECT_FALSE(form.Action("AddGroupMenuItem")->isEnabled());
    EXPECT_FALSE(form.Action("EditMenuItem")->isEnabled());
    ClickNode(form, Device(config, "PLC"));
    EXPECT_FALSE(form.Action("DeleteDeviceMenuItem")->isEnabled());

    // The wrong password opens nothing; the right one lets the user unlock.
    FPorts.Passwords = {std::string("key-42")};
    FPorts.SecureForm = nullptr;
    Click(form, "LockToolButton");
    EXPECT_EQ(FPorts.Shown.back(), "error|Управление защитой|Неверный пароль.");
    // Still 1 from the visit that set the password: the wrong one, which differs only in the case
    // of its first letter, never reached the dialog.
    EXPECT_EQ(FPorts.SecureFormShown, 1);
    FPorts.Passwords = {std::string("Key-42")};
    FPorts.SecureForm = [&](TConfiguration& protectedConfig) {
        TSecureForm dialog(&form, protectedConfig, FPorts);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* unlock = dialog.findChild<QPushButton*>("UnlockButton");
        EXPECT_EQ(unlock->text().toStdString(), "Разблокировать редактирование");
        QTest::mouseClick(unlock, Qt::LeftButton);
    };
    Click(form, "LockToolButton");
    EXPECT_FALSE(config.Locked());
    EXPECT_TRUE(config.Crypted());
    EXPECT_FALSE(form.Action("SaveToolButton")->isEnabled()) << "unlocking is no change";
    EXPECT_TRUE(form.Action("DeleteDeviceMenuItem")->isEnabled());
    ClickNode(form, nullptr);
    EXPECT_TRUE(HasColumn(form, "Основной канал")) << "back at once";
    form.ForceClose();
}

TEST_F(ConfigCommandsXTest, CsvRoundTripAndTemplatesThroughTheMenus)
{
    ASSERT_TRUE(FX.Started());
    TWindowedApplication application(FQueue);
    TConfiguration config;
    config.LoadConfig(FRoot.File("plant.cfx"));
    TAppState state(FQueue);
    state.SetEngine(&config);
    RegisterDeviceEditors(config, state);
    TMainForm form(state, &config);
    form.Commands().SetPorts(&FPorts);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Setup(false);

    TDevice* boiler = Device(config, "Котельная");
    // Taken before anything changes; both the CSV import and the template copy are measured
    // against it.
    const std::vector<std::string> contents = Contents(*boiler);
    ClickNode(form, boiler);
    // Both tags are listed for the device, including the one in the nested group.
    ASSERT_EQ(form.Model()->rowCount(), 2);

    // CSV out, all groups and tags deleted, CSV in: the same again.
    const std::string csv = FRoot.File("boiler.csv");
    FPorts.Files = {csv};
    Trigger(form, "ExportMenuItem");
    FPorts.YesNo = {true};
    Trigger(form, "DeleteAllTagsMenuItem");
    // Shows that the device is really empty, so the equality after the import cannot come from
    // tags that were never deleted.
    EXPECT_EQ(form.Model()->rowCount(), 0);
    EXPECT_EQ(form.ItemOf(boiler)->childCount(), 0);
    FPorts.Files = {csv};
    Trigger(form, "ImportMenuItem");
    EXPECT_EQ(Contents(*boiler), contents);
    EXPECT_EQ(form.Model()->rowCount(), 2);
    // Only "Котёл" is a direct child; "Горелка" hangs below it.
    EXPECT_EQ(form.ItemOf(boiler)->childCount(), 1) << "Котёл again";
    EXPECT_TRUE(form.Action("SaveToolButton")->isEnabled());

    // The simulation device as a template, added back through its dialog
    // under a new name.
    const std::string boilerTemplate = FRoot.File("boiler.tmpl");
    FPorts.Files = {boilerTemplate};
    Trigger(form, "SaveDeviceToTemplateMenuItem");
    ClickNode(form, nullptr);
    FPorts.Files = {boilerTemplate};
    bool dialogShown = false;
    // Set up before the command is triggered, because Trigger does not return until the dialog is
    // closed.
    AnswerNextDialog([&](QDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>("DeviceNameEdit");
        dialogShown = name && name->text() == QString::fromUtf8("Котельная");
        // Selects the prefilled name so that typing replaces it instead of adding to it.
        name->selectAll();
        QTest::keyClicks(name, QString("Boiler 2"));
        QTest::mouseClick(dialog.findChild<QPushButton*>("OKButton"), Qt::LeftButton);
    });
    Trigger(form, "AddDeviceFromTemplateMenuItem");
    EXPECT_TRUE(dialogShown) << "prefilled from the template";
    TDevice* copy = Device(config, "Boiler 2");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Contents(*copy), contents);
    EXPECT_NE(form.ItemOf(copy), nullptr);
    // Two boiler tags, one PLC tag and two in the copy.
    EXPECT_EQ(form.windowTitle().toStdString(), "OPC сервер (Тегов: 5)");

    // A Modbus device's template names no channel; the device keeps its own.
    ClickNode(form, Device(config, "PLC"));
    const std::string plcTemplate = FRoot.File("plc.tmpl");
    FPorts.Files = {plcTemplate};
    Trigger(form, "SaveDeviceToTemplateMenuItem");
    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromFile(doc, plcTemplate));
    // The fallback "?" differs from the expected empty text, so a missing attribute cannot pass
    // for an empty one.
    EXPECT_EQ(GetNodeAttribute(doc.child("root").child("device"), "channel", std::string("?")), "");
    EXPECT_NE(Device(config, "PLC")->GetChannel(0), nullptr);
    // The configuration has unsaved changes and no answer to the close prompt is scripted, hence
    // ForceClose instead of close().
    form.ForceClose();
}

TEST_F(ConfigCommandsXTest, GroupsSearchLicenceAndTheClosePrompt)
{
    ASSERT_TRUE(FX.Started());
    TWindowedApplication application(FQueue);
    TConfiguration config;
    config.LoadConfig(FRoot.File("plant.cfx"));
    TAppState state(FQueue);
    state.SetEngine(&config);
    RegisterDeviceEditors(config, state);
    TMainForm form(state, &config);
    form.Commands().SetPorts(&FPorts);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Setup(false);

    // A device group at the root, then renamed by a double click on its node.
    FPorts.GroupNames = {std::string("Цех")};
    Trigger(form, "AddGroupMenuItem");
    TDeviceGroup* group = dynamic_cast<TDeviceGroup*>(config.GroupsList().GetItem(0));
    ASSERT_NE(group, nullptr);
    QTreeWidgetItem* node = form.ItemOf(group);
    ASSERT_NE(node, nullptr);
    // The new group's node becomes the current one at once.
    EXPECT_EQ(form.Tree()->currentItem(), node);
    FPorts.GroupNames = {std::string("Завод")};
    const QPoint centre = form.Tree()->visualItemRect(node).center();
    // Qt's item views accept a double click only on the item that was pressed before it, so a full
    // press and release come first.
    QTest::mousePress(form.Tree()->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseRelease(form.Tree()->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(form.Tree()->viewport(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(group->Name(), "Завод");
    EXPECT_EQ(form.ItemOf(group)->text(0).toStdString(), "Завод");

    // The search.
    FPorts.Search = TTagSearchRequest{"ТЕМП", false, false};
    Trigger(form, "FindTagMenuItem");
    ASSERT_EQ(form.Commands().FoundTags().rowCount(), 1);
    EXPECT_EQ(form.Commands().FoundTags().Hits()[0].ItemName, "Котельная.Котёл.Температура");
    // The hit is listed in "Список тегов", and going to it selects the tag's row.
    TTagsListForm* list = form.TagsListForm();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    ASSERT_EQ(list->TagsListView()->topLevelItemCount(), 1);
    list->TagsListView()->setCurrentItem(list->TagsListView()->topLevelItem(0));
    list->GoToTag();
    EXPECT_FALSE(list->isVisible());
    const QModelIndex current = form.List()->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(form.Model()->TagAt(current.row())->Name(), "Температура");
    FPorts.Search = TTagSearchRequest{"Давление", false, false};
    Trigger(form, "FindTagMenuItem");
    // The message quotes the search text in lower case, although "Давление" was entered with a
    // capital.
    EXPECT_EQ(FPorts.Shown.back(), "warning|" + form.windowTitle().toStdString() +
                                       "|Нет совпадений по указанному имени \"давление\"");
    Trigger(form, "N6");
    EXPECT_EQ(FPorts.LicenceShown, 1);

    // Closing with unsaved changes: Cancel keeps the window, No closes it.
    ASSERT_TRUE(form.Logic().ConfigChanged());
    FPorts.Answers = {TAnswer::Cancel};
    // close() returns false when the window refuses the close event, which is what Cancel must
    // lead to.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    FPorts.Answers = {TAnswer::No};
    EXPECT_TRUE(form.close());
}

} // namespace quarn
