// Protection, the group and delete commands and the tag search, with
// scripted dialogs.
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/Group.h"
#include "engine/Tag.h"
#include "gui/main/GroupCommands.h"
#include "gui/main/Protection.h"
#include "gui/main/TagSearch.h"
#include "platform/MainThreadQueue.h"
#include "tests/gui/main/CommandsFakes.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/RecordingEngine.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// Has to equal the text of TRecordingWindow::Caption(), because the expected dialog records are
// built from it.
const char kCaption[] = "OPC сервер (Тегов: 0)";

// Three device groups, one of them nested (Цех.Линия), and three devices with five tags. The tag
// names differ in case and alphabet for the search test, and the tests rely on the counts, the
// order and the full names, so an addition here changes expected values below.
const char kDevices[] =
    "<root><groups><group name=\"Цех\" parent=\"\"/><group name=\"Линия\" parent=\"Цех\"/>"
    "<group name=\"Склад\" parent=\"\"/></groups><devices>"
    "<device type=\"simulation\" name=\"Котельная\" owner=\"Цех.Линия\"><groups><group name=\"Котёл\" parent=\"\"/>"
    "<group name=\"Горелка\" parent=\"Котёл\"/></groups>"
    "<tags><tag name=\"Temp1\" type=\"5\" group=\"Котёл\"/><tag name=\"outtemp\" type=\"5\" group=\"Котёл.Горелка\"/>"
    "<tag name=\"темп1\" type=\"5\" group=\"Котёл\"/></tags></device>"
    "<device type=\"simulation\" name=\"Насосная\" owner=\"Цех\"><groups><group name=\"Насос\" parent=\"\"/></groups>"
    "<tags><tag name=\"ТЕМП2\" type=\"5\" group=\"Насос\"/></tags></device>"
    "<device type=\"modbus\" name=\"PLC\" owner=\"Склад\"><groups><group name=\"G\" parent=\"\"/></groups>"
    "<tags><tag name=\"R10\" type=\"18\" group=\"G\" addr=\"10\" space=\"2\"/></tags></device>"
    "</devices></root>";

// Gives each test a freshly loaded configuration joined to real window logic and real group
// commands, with fakes for the dialogs, the window and the engine. A test selects a node, scripts
// the answers, runs a command and then inspects FConfig, FPorts and FWindow.
class ConfigCommandsTest : public ::testing::Test {
protected:
    ConfigCommandsTest()
        : FState(CreateMainThreadQueue()), FLogic(FState, FModes), FWindow(FLogic),
          FGroups(FLogic, FConfig, FPorts, FWindow)
    {
        // Done before the devices are loaded, because one of them is of type modbus.
        RegisterModbusDriver();
        FState.SetEngine(&FEngine);
        FLogic.SetConfiguration(&FConfig);
        // Counts the notifications so that tests can tell whether a command made the window drop
        // its references to objects.
        FLogic.OnObjectsReplaced = [this] { ++FMarksForgotten; };
        TXmlDocument doc;
        EXPECT_TRUE(LoadXMLFromString(doc, kDevices));
        // Groups come first: the owner of each device is looked up among them a few lines below.
        FConfig.GroupsList().LoadSettings(doc.child("root").child("groups"), true);
        for (TXmlNode element : doc.child("root").child("devices").children("device")) {
            std::unique_ptr<TDevice> device = FConfig.CreateDevice(GetNodeAttribute(element, "type", std::string()));
            device->LoadSettings(element);
            device->SetOwner(DeviceGroup(GetNodeAttribute(element, "owner", std::string())));
            // release() ends the unique_ptr's ownership, so the device is reached through the list
            // from here on.
            FConfig.Devices().Add(device.release());
        }
        // Runs once the owners are set, since a tag's full name begins with the groups above its
        // device, as in Цех.Линия.Котельная.Котёл.Горелка.outtemp.
        FConfig.Devices().UpdateTagsNames();
    }
    // Members are destroyed in reverse order, so FConfig goes before FLogic; Destroy() is called
    // here while both still exist.
    ~ConfigCommandsTest() override { FLogic.Destroy(); }

    // Takes the dotted full name, such as Цех.Линия, because a short name may occur under several
    // parents.
    TDeviceGroup* DeviceGroup(const std::string& fullName)
    {
        return dynamic_cast<TDeviceGroup*>(FConfig.GroupsList().GetItem(FConfig.GroupsList().FindGroupByFullName(fullName)));
    }
    // Returns null when no device has the name, which the delete tests use to prove that a device
    // is gone.
    TDevice* Device(const std::string& name)
    {
        for (int i = 0; i < FConfig.Devices().Count(); ++i)
            if (FConfig.Devices().GetDevice(i)->Name() == name)
                return FConfig.Devices().GetDevice(i);
        return nullptr;
    }
    TGroup* TagGroup(TDevice& device, const std::string& fullName)
    {
        return device.Groups().GetItem(device.Groups().FindGroupByFullName(fullName));
    }
    // Null selects the root, so that a group added next has no parent.
    void SelectDeviceGroup(TDeviceGroup* group)
    {
        TSelectionInputs inputs;
        inputs.Kind = group ? TSelectionKind::DeviceGroup : TSelectionKind::Root;
        FLogic.SetSelection(nullptr, group, nullptr, inputs);
    }
    // Without a group the device node itself is selected, with one the tag group below it. The
    // device's owner is passed in both cases.
    void SelectDevice(TDevice& device, TGroup* group = nullptr)
    {
        TSelectionInputs inputs;
        inputs.Kind = group ? TSelectionKind::TagGroup : TSelectionKind::Device;
        FLogic.SetSelection(&device, device.Owner(), group, inputs);
    }
    // Full names in list order, so comparing the result checks nesting and order together.
    std::vector<std::string> DeviceGroupNames()
    {
        std::vector<std::string> names;
        for (int i = 0; i < FConfig.GroupsList().Count(); ++i)
            names.push_back(FConfig.GroupsList().GetItem(i)->FullName());
        return names;
    }

    // Declaration order is construction order: FLogic needs FState and FModes, FWindow needs
    // FLogic, and FGroups needs the four objects it is given. Moving a member up could hand out a
    // reference to an object that is not built yet.
    test::TAppLogCapture FLog;
    test::TRecordingEngine FEngine;
    TAppState FState;
    test::TModeRecorder FModes;
    TMainFormBase FLogic;
    TConfiguration FConfig;
    test::TScriptedPorts FPorts;
    test::TRecordingWindow FWindow;
    TGroupCommands FGroups;
    int FMarksForgotten = 0;
};

} // namespace

// ---- protection ----

TEST_F(ConfigCommandsTest, TheProtectionCommandAsksForThePasswordOnlyWhileLocked)
{
    struct TCase {
        const char* Name;
        bool Crypted;
        bool Locked;
        // The scripted entry for the password dialog, where nullopt means cancelled. It is queued
        // for locked rows only.
        std::optional<std::string> Entered;
        bool FormShown;
        const char* Error;
    };
    // The second row shows that protection alone raises no question; the lock does. The password
    // is compared with case, and a cancelled dialog ends quietly, without the error that a wrong
    // password gets.
    const TCase cases[] = {
        {"unprotected: no question", false, false, std::nullopt, true, nullptr},
        {"protected, unlocked: no question", true, false, std::nullopt, true, nullptr},
        {"locked, right password", true, true, "Пароль", true, nullptr},
        {"locked, other case", true, true, "пароль", false, "error|Управление защитой|Неверный пароль."},
        {"locked, empty", true, true, "", false, "error|Управление защитой|Неверный пароль."},
        {"locked, cancelled", true, true, std::nullopt, false, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FConfig.SetPassword(c.Crypted ? "Пароль" : "");
        FConfig.SetCrypted(c.Crypted);
        FConfig.SetLocked(c.Locked);
        // The fixture lives through the whole loop, so the records of the previous row have to be
        // dropped.
        FPorts.Shown.clear();
        FPorts.SecureFormShown = 0;
        // In unlocked rows the queue stays empty, so a password question there would fail the test
        // by itself.
        if (c.Locked)
            FPorts.Passwords = {c.Entered};
        // No SecureForm is set, so even a dialog that opens changes nothing and the result is
        // false in each row.
        EXPECT_FALSE(ShowProtectionDialog(FConfig, FPorts)) << "nothing changed";
        EXPECT_EQ(FPorts.SecureFormShown, c.FormShown ? 1 : 0);
        // One record for the password question and one for the error; a locked row with a wrong
        // password gives two, an unlocked one none.
        EXPECT_EQ(FPorts.Shown.size(), (c.Locked ? 1u : 0u) + (c.Error ? 1u : 0u));
        if (c.Error)
            EXPECT_EQ(FPorts.Shown.back(), c.Error);
        // Proves that the queued password was really asked for.
        EXPECT_TRUE(FPorts.Passwords.empty());
    }
}

TEST_F(ConfigCommandsTest, OnlyChangesOfProtectionPasswordOrViewLockMarkTheConfigurationChanged)
{
    struct TCase {
        const char* Name;
        std::function<void(TSecureFormLogic&)> Do;
        bool Changed;
    };
    // The editing lock does not count as a change, whether toggled once or twice. A password
    // counts only if it differs from the current one: Пароль entered again gives false, Новый
    // gives true.
    const TCase cases[] = {
        {"nothing", [](TSecureFormLogic&) {}, false},
        {"unlock editing", [](TSecureFormLogic& form) { form.LockClicked(); }, false},
        {"lock and unlock", [](TSecureFormLogic& form) { form.LockClicked(); form.LockClicked(); }, false},
        {"new password", [](TSecureFormLogic& form) { form.ChangePassword("Новый", "Новый"); }, true},
        {"same password again", [](TSecureFormLogic& form) { form.ChangePassword("Пароль", "Пароль"); }, false},
        {"view lock off", [](TSecureFormLogic& form) { form.ViewLockClicked(false); }, true},
        {"protection off", [](TSecureFormLogic& form) { form.ProtectionClicked(false); }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Protection, lock, password and view lock are restored for each row, because the previous
        // one may have altered them.
        FConfig.SetPassword("Пароль");
        FConfig.SetCrypted(true);
        FConfig.SetLocked(true);
        FConfig.SetConfigProtected(true);
        // The configuration is locked, so the dialog asks for the password before the form opens.
        FPorts.Passwords = {std::string("Пароль")};
        FPorts.YesNo = {true};
        // Runs while ShowProtectionDialog has the form open, which is how the user's clicks fall
        // between its look at the old settings and its result.
        FPorts.SecureForm = [&](TConfiguration& config) {
            TSecureFormLogic form(config, FPorts);
            c.Do(form);
        };
        EXPECT_EQ(ShowProtectionDialog(FConfig, FPorts), c.Changed);
        // Switching protection off is the row that needs the confirmation; in the others the
        // answer is left over and must not reach the next row.
        FPorts.YesNo.clear();
    }
}

TEST_F(ConfigCommandsTest, ThePasswordChangeRefusesEmptyAndDifferingTexts)
{
    // One form object serves the whole test, so its state carries over from the refused passwords
    // to the accepted one.
    TSecureFormLogic form(FConfig, FPorts);
    EXPECT_EQ(form.Controls(), (TSecureControls{false, false, false, "Блокировать редактирование", false, false}));
    struct TCase {
        const char* First;
        const char* Second;
        const char* Error;
    };
    const TCase refused[] = {
        {"", "", "Пароль не может быть пустой строкой."},
        {"", "x", "Пароль не может быть пустой строкой."},
        {"a", "b", "Не совпадают пароли в полях ввода."},
        {"a", "A", "Не совпадают пароли в полях ввода."},
        {"a", "", "Не совпадают пароли в полях ввода."},
    };
    for (const TCase& c : refused) {
        SCOPED_TRACE(std::string(c.First) + "/" + c.Second);
        form.ChangePassword(c.First, c.Second);
        EXPECT_EQ(FPorts.Shown.back(), std::string("error|Управление защитой|") + c.Error);
        // A refusal must leave the configuration as it was, with protection still off.
        EXPECT_FALSE(FConfig.Crypted());
        EXPECT_EQ(FConfig.Password(), "");
    }
    // Checking the box first only opens the password controls.
    form.ProtectionClicked(true);
    EXPECT_EQ(FPorts.Shown.back(), "information|Управление защитой|Защита включится только после смены пароля.");
    // The form shows the box as checked while Crypted() is still false, so the two must not be
    // treated as the same value.
    EXPECT_EQ(form.Controls(), (TSecureControls{true, true, false, "Блокировать редактирование", false, false}));
    EXPECT_FALSE(FConfig.Crypted());

    // The accepted password is what turns protection on. Editing stays unlocked until
    // LockClicked() is called.
    form.ChangePassword("Ключ", "Ключ");
    EXPECT_TRUE(FConfig.Crypted());
    EXPECT_EQ(FConfig.Password(), "Ключ");
    EXPECT_FALSE(FConfig.Locked());
    EXPECT_EQ(form.Controls(), (TSecureControls{true, true, true, "Блокировать редактирование", true, false}));
    form.ViewLockClicked(true);
    EXPECT_TRUE(FConfig.ConfigProtected());
    form.LockClicked();
    EXPECT_TRUE(FConfig.Locked());
    // The caption names what the next click does, so it changes as soon as the lock is on.
    EXPECT_EQ(form.Controls().LockCaption, "Разблокировать редактирование");
}

TEST_F(ConfigCommandsTest, SwitchingProtectionOffAsksFirst)
{
    FConfig.SetPassword("Ключ");
    FConfig.SetCrypted(true);
    FConfig.SetLocked(true);
    FConfig.SetConfigProtected(true);
    TSecureFormLogic form(FConfig, FPorts);
    EXPECT_EQ(form.Controls(), (TSecureControls{true, true, true, "Разблокировать редактирование", true, true}));

    // First the answer is No: the box returns to checked, and lock, password and view lock all
    // keep their values.
    FPorts.YesNo = {false};
    form.ProtectionClicked(false);
    EXPECT_EQ(FPorts.Shown.back(), "confirm|Управление защитой|Вы действительно хотите выключить защиту?");
    EXPECT_TRUE(form.Controls().ProtectionChecked) << "No checks the box again";
    EXPECT_TRUE(FConfig.Crypted());
    EXPECT_TRUE(FConfig.Locked());
    EXPECT_EQ(FConfig.Password(), "Ключ");
    EXPECT_TRUE(FConfig.ConfigProtected());

    // With Yes, protection, lock, password and view lock are cleared together, and the controls
    // return to those of an unprotected configuration.
    FPorts.YesNo = {true};
    form.ProtectionClicked(false);
    EXPECT_FALSE(FConfig.Crypted());
    EXPECT_FALSE(FConfig.Locked());
    EXPECT_EQ(FConfig.Password(), "");
    EXPECT_FALSE(FConfig.ConfigProtected());
    EXPECT_EQ(form.Controls(), (TSecureControls{false, false, false, "Блокировать редактирование", false, false}));
}

// ---- groups and deletes ----

TEST_F(ConfigCommandsTest, DeviceGroupNamesAreUniqueByFullName)
{
    SelectDeviceGroup(nullptr);
    FPorts.GroupNames = {std::string("Цех")};
    FGroups.AddGroup();
    // The last part is the name proposed in the dialog for a new group.
    EXPECT_EQ(FPorts.Shown.front(), std::string("groupname|") + kCaption + "|Группа");
    EXPECT_EQ(FPorts.Shown.back(), std::string("error|") + kCaption + "|Группа с таким именем уже существует!");
    EXPECT_FALSE(FLogic.ConfigChanged());

    // One answer for each of the two calls. The same short name is accepted twice because the full
    // names differ: Группа at the root and Цех.Группа below Цех.
    FPorts.GroupNames = {std::string("Группа"), std::string("Группа")};
    FGroups.AddGroup();
    SelectDeviceGroup(DeviceGroup("Цех"));
    FGroups.AddGroup();
    EXPECT_EQ(DeviceGroupNames(), (std::vector<std::string>{"Цех", "Цех.Линия", "Склад", "Группа", "Цех.Группа"}));
    EXPECT_TRUE(FLogic.ConfigChanged());
    // The new group becomes the selected node after the tree is rebuilt.
    EXPECT_EQ(FWindow.Selected, DeviceGroup("Цех.Группа"));

    FPorts.GroupNames = {std::nullopt};
    FGroups.AddGroup(); // cancelled
    // Three loaded groups plus the two added; the cancelled call contributes none.
    EXPECT_EQ(FConfig.GroupsList().Count(), 5);
}

TEST_F(ConfigCommandsTest, TagGroupsMayNotTakeASystemGroupsNameWhenAddedButMayWhenRenamed)
{
    TDevice& boiler = *Device("Котельная");
    // ASSERT, because the name of the first system group is read next.
    ASSERT_GT(boiler.SystemGroups().Count(), 0);
    const std::string system = boiler.SystemGroups().GetItem(0)->FullName();
    SelectDevice(boiler);
    FPorts.GroupNames = {system};
    FGroups.AddGroup();
    EXPECT_EQ(FPorts.Shown.back(), std::string("error|") + kCaption +
                                       "|Совпадение имени группы с именем уже существующей системной группы!");
    // A name already used by an ordinary tag group gets a different message from that of a system
    // group.
    FPorts.GroupNames = {std::string("Котёл")};
    FGroups.AddGroup();
    EXPECT_EQ(FPorts.Shown.back(), std::string("error|") + kCaption + "|Группа с таким именем уже существует!");
    EXPECT_FALSE(FLogic.ConfigChanged());

    // Under Котёл: "Котёл.Вода".
    SelectDevice(boiler, TagGroup(boiler, "Котёл"));
    FPorts.GroupNames = {std::string("Вода")};
    FGroups.AddGroup();
    ASSERT_NE(TagGroup(boiler, "Котёл.Вода"), nullptr);

    SelectDevice(boiler, TagGroup(boiler, "Котёл.Вода"));
    FPorts.GroupNames = {system};
    FGroups.RenameGroup();
    // The last record is the prompt with the group's current name, so no error followed it.
    EXPECT_EQ(FPorts.Shown.back(), std::string("groupname|") + kCaption + "|Вода") << "no error";
}

TEST_F(ConfigCommandsTest, ARenameToATakenNameIsUndoneAndAGoodOneRenamesTheTags)
{
    SelectDeviceGroup(DeviceGroup("Цех.Линия"));
    FPorts.GroupNames = {std::string("Линия")}; // its own name: fine
    FGroups.RenameGroup();
    // Just the prompt was shown: a group does not clash with itself.
    EXPECT_EQ(FPorts.Shown.size(), 1u);

    SelectDeviceGroup(DeviceGroup("Склад"));
    FPorts.GroupNames = {std::string("Цех")};
    FGroups.RenameGroup();
    EXPECT_EQ(FPorts.Shown.back(), std::string("error|") + kCaption + "|Группа с таким именем уже существует!");
    // After the refusal the group is found under its old name again.
    EXPECT_NE(DeviceGroup("Склад"), nullptr);

    SelectDeviceGroup(DeviceGroup("Цех"));
    FPorts.GroupNames = {std::string("Завод")};
    FGroups.RenameGroup();
    // Renaming the parent also changes the full name of the subgroup, from Цех.Линия to
    // Завод.Линия.
    EXPECT_EQ(DeviceGroupNames(), (std::vector<std::string>{"Завод", "Завод.Линия", "Склад"}));
    // The change reaches the tags of devices below the group. The name is made of device groups,
    // device, tag groups and tag, in that order.
    EXPECT_EQ(Device("Котельная")->Tags().GetItem(0)->FullName(), "Завод.Линия.Котельная.Котёл.Temp1");
    EXPECT_TRUE(FLogic.ConfigChanged());

    TDevice& boiler = *Device("Котельная");
    SelectDevice(boiler, TagGroup(boiler, "Котёл.Горелка"));
    FPorts.GroupNames = {std::string("Котёл")};
    FGroups.RenameGroup(); // "Котёл.Котёл" is free
    EXPECT_EQ(boiler.Tags().GetItem(1)->FullName(), "Завод.Линия.Котельная.Котёл.Котёл.outtemp");
}

TEST_F(ConfigCommandsTest, DeletingADeviceGroupTakesItsSubgroupsAndTheirDevices)
{
    SelectDeviceGroup(DeviceGroup("Цех"));
    FPorts.YesNo = {false};
    FGroups.DeleteGroup();
    EXPECT_EQ(FPorts.Shown.back(), std::string("confirm|") + kCaption + "|Вы действительно хотите удалить группу Цех?");
    // The three loaded devices and _System, which is not in the XML.
    EXPECT_EQ(FConfig.Devices().Count(), 4);

    FPorts.YesNo = {true};
    FGroups.DeleteGroup();
    EXPECT_EQ(DeviceGroupNames(), std::vector<std::string>{"Склад"});
    // Котельная hangs on the subgroup Цех.Линия and Насосная on Цех itself, and both go, which
    // leaves 4 - 2 = 2.
    EXPECT_EQ(FConfig.Devices().Count(), 2) << "_System and PLC";
    EXPECT_EQ(Device("Котельная"), nullptr);
    EXPECT_EQ(Device("Насосная"), nullptr);
    EXPECT_TRUE(FLogic.ConfigChanged());
    EXPECT_EQ(FMarksForgotten, 2) << "also when declined";
    EXPECT_EQ(FWindow.Selected, nullptr) << "the root";
}

TEST_F(ConfigCommandsTest, DeletesOfTagGroupsDevicesAndAllGroupsAskAndForgetTheMarks)
{
    TDevice& boiler = *Device("Котельная");
    SelectDevice(boiler, TagGroup(boiler, "Котёл.Горелка"));
    FPorts.YesNo = {true};
    FGroups.DeleteGroup();
    EXPECT_EQ(FPorts.Shown.back(), std::string("confirm|") + kCaption + "|Вы действительно хотите удалить группу Горелка?");
    // Only outtemp was in Горелка; the two tags of the parent group Котёл stay.
    EXPECT_EQ(boiler.Tags().Count(), 2);
    // After a delete the parent becomes the selected node, here the enclosing tag group.
    EXPECT_EQ(FWindow.Selected, TagGroup(boiler, "Котёл"));

    TDevice& plc = *Device("PLC");
    SelectDevice(plc);
    FPorts.YesNo = {true};
    FGroups.DeleteAllGroupsAndTags();
    EXPECT_EQ(FPorts.Shown.back(),
              std::string("confirm|") + kCaption + "|Вы действительно хотите удалить все группы и теги устройства \"PLC\"?");
    EXPECT_EQ(plc.Groups().Count(), 0);
    EXPECT_EQ(plc.Tags().Count(), 0);
    EXPECT_EQ(FWindow.Selected, &plc);

    // Selects the device node afresh before the next command.
    SelectDevice(plc);
    FPorts.YesNo = {false};
    FGroups.DeleteDevice();
    EXPECT_EQ(FPorts.Shown.back(), std::string("confirm|") + kCaption + "|Вы действительно хотите удалить устройство PLC?");
    ASSERT_NE(Device("PLC"), nullptr);
    FPorts.YesNo = {true};
    // Drops the calls of the earlier commands, so the sequence below belongs to this delete alone.
    FWindow.Calls.clear();
    FGroups.DeleteDevice();
    EXPECT_EQ(Device("PLC"), nullptr);
    EXPECT_EQ(FWindow.Selected, DeviceGroup("Склад"));
    // The list is cleared first and observers of the devices are told last, after the tree no
    // longer shows the device.
    EXPECT_EQ(FWindow.Calls, (std::vector<std::string>{"ClearList", "Changed", "RebuildTree", "DevicesChanged"}));
    // Four delete commands ran and one was declined; the count ends at three.
    EXPECT_EQ(FMarksForgotten, 3);
}

TEST_F(ConfigCommandsTest, NothingChangesWhenPollingStartedWhileTheQuestionWasOpen)
{
    TDevice& plc = *Device("PLC");
    SelectDevice(plc);
    FPorts.YesNo = {true};
    // Polling runs before the commands are called, and a Yes is ready for each, so an answer alone
    // must not be enough to delete.
    FLogic.StartCommand();
    ASSERT_TRUE(FLogic.Running());
    FGroups.DeleteDevice();
    FPorts.YesNo = {true};
    FGroups.DeleteAllGroupsAndTags();
    // The same object is still there, not a device recreated under that name.
    EXPECT_EQ(Device("PLC"), &plc);
    EXPECT_EQ(plc.Tags().Count(), 1);
    EXPECT_FALSE(FLogic.ConfigChanged());
    FLogic.StopCommand();
}

// ---- search ----

TEST_F(ConfigCommandsTest, TheSearchComparesOwnNamesWithUnicodeCaseFolding)
{
    struct TCase {
        TTagSearchRequest Request;
        std::vector<std::string> Found;
    };
    // Without exact match a part of the name is enough: temp finds Temp1 and outtemp, and with
    // case just outtemp. Folding covers Cyrillic too, so ТЕМП finds темп1 and ТЕМП2. An exact
    // search for темп finds nothing, but case is still ignored, so r10 finds R10.
    const TCase cases[] = {
        {{"temp", false, false}, {"Temp1", "outtemp"}},
        {{"temp", true, false}, {"outtemp"}},
        {{"ТЕМП", false, false}, {"темп1", "ТЕМП2"}},
        {{"ТЕМП", true, false}, {"ТЕМП2"}},
        {{"темп1", false, true}, {"темп1"}},
        {{"темп", false, true}, {}},
        {{"Котёл", false, false}, {}}, // a group's name is no tag's name
        {{"r10", false, true}, {"R10"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Request.Text + (c.Request.CaseSensitive ? " case" : "") + (c.Request.ExactMatch ? " exact" : ""));
        std::vector<std::string> names;
        for (const TFoundTag& hit : FindTags(FConfig.Devices(), c.Request))
            names.push_back(hit.Name);
        // Compares the order as well: hits come in the order of devices and their tags.
        EXPECT_EQ(names, c.Found);
    }
    const std::vector<TFoundTag> hits = FindTags(FConfig.Devices(), {"outtemp", false, true});
    ASSERT_EQ(hits.size(), 1u);
    // A hit carries the full name, which tells apart tags of the same name in different groups.
    EXPECT_EQ(hits[0].ItemName, "Цех.Линия.Котельная.Котёл.Горелка.outtemp");
}

TEST_F(ConfigCommandsTest, ASearchWithoutHitsWarnsWithTheTextAsCompared)
{
    FPorts.Search = TTagSearchRequest{"ДАВЛЕНИЕ", false, false};
    EXPECT_TRUE(RunTagSearch(FConfig.Devices(), FPorts, kCaption).empty());
    // Without case the text is folded before comparing, and the warning shows that form: ДАВЛЕНИЕ
    // appears as давление. The case-sensitive search below keeps it as typed.
    EXPECT_EQ(FPorts.Shown.back(), std::string("warning|") + kCaption + "|Нет совпадений по указанному имени \"давление\"");
    FPorts.Search = TTagSearchRequest{"ДАВЛЕНИЕ", true, false};
    RunTagSearch(FConfig.Devices(), FPorts, kCaption);
    EXPECT_EQ(FPorts.Shown.back(), std::string("warning|") + kCaption + "|Нет совпадений по указанному имени \"ДАВЛЕНИЕ\"");
    FPorts.Shown.clear();
    FPorts.Search.reset(); // cancelled
    EXPECT_TRUE(RunTagSearch(FConfig.Devices(), FPorts, kCaption).empty());
    // A cancelled dialog also gives an empty result, but it must not raise the warning.
    EXPECT_TRUE(FPorts.Shown.empty());
    // A part of R10 in the other case, so one hit is returned and nothing is shown.
    FPorts.Search = TTagSearchRequest{"r1", false, false};
    EXPECT_EQ(RunTagSearch(FConfig.Devices(), FPorts, kCaption).size(), 1u);
    EXPECT_TRUE(FPorts.Shown.empty());
}

} // namespace quarn
