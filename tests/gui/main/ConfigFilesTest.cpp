// The file commands of the main window with scripted dialogs: the save
// prompt, Save and Save As, Open, New, CSV and device templates.
#include "gui/main/ConfigFiles.h"

#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/DeviceTemplate.h"
#include "engine/Group.h"
#include "engine/Tag.h"
#include "engine/channels/EthernetChannel.h"
#include "foundation/AppSettings.h"
#include "foundation/ErrorBoxes.h"
#include "platform/TextEncoding.h"
#include "platform/MainThreadQueue.h"
#include "tests/gui/main/CommandsFakes.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/RecordingEngine.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {

namespace {

// Two devices for every test. A group names its parent, and a tag names its group by the full
// dotted path, so "Котёл.Горелка" means Горелка inside Котёл. PLC refers to its channel only by
// name, so a channel called "Сеть" must already be in the configuration when this is loaded.
const char kDevices[] =
    "<root><device type=\"simulation\" name=\"Котельная\"><groups><group name=\"Котёл\" parent=\"\"/>"
    "<group name=\"Горелка\" parent=\"Котёл\"/></groups>"
    "<tags><tag name=\"Температура\" type=\"5\" group=\"Котёл\"/><tag name=\"Пламя\" type=\"11\" "
    "group=\"Котёл.Горелка\"/></tags></device>"
    "<device type=\"modbus\" name=\"PLC\" channel=\"Сеть\" id=\"7\"><groups><group name=\"G\" parent=\"\"/></groups>"
    "<tags><tag name=\"R10\" type=\"18\" group=\"G\" addr=\"10\" space=\"2\"/></tags></device></root>";

// Groups and tags as "full group name/tag name" lines, in order.
std::vector<std::string> Contents(const TDevice& device)
{
    // Groups come first, then tags, each in list order, so comparing two results also catches a
    // changed order. A tag without a group becomes "tag /name".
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

// Wires the file commands to a real configuration and window logic, with scripted dialogs and a
// recording window in place of the GUI. Members are built in the order they are declared, whatever
// the initializer list says: FState and FModes must stay above FLogic, and FFiles below the four
// objects it is given.
class ConfigFilesTest : public ::testing::Test {
protected:
    ConfigFilesTest()
        : FState(CreateMainThreadQueue()), FLogic(FState, FModes), FWindow(FLogic),
          FFiles(FLogic, FConfig, FPorts, FWindow)
    {
        // Must run before the loop below, which creates a device of type "modbus" by its type
        // name.
        RegisterModbusDriver();
        // FLogic is constructed from FModes, so the pointer back can only be set once both exist.
        FModes.Logic = &FLogic;
        FState.SetEngine(&FEngine);
        FLogic.SetConfiguration(&FConfig);
        // Counts how often the configuration's objects were replaced. The tests read it to tell a
        // command that really ran from one that stopped early.
        FLogic.OnObjectsReplaced = [this] { ++FMarksForgotten; };
        auto* tcp = new TEthernetChannel;
        tcp->SetName("Сеть");
        FConfig.Channels().Add(tcp);
        TXmlDocument doc;
        EXPECT_TRUE(LoadXMLFromString(doc, kDevices));
        for (TXmlNode element : doc.child("root").children("device")) {
            // The type attribute picks the class to create; the same element then fills in its
            // settings.
            std::unique_ptr<TDevice> device = FConfig.CreateDevice(GetNodeAttribute(element, "type", std::string()));
            device->LoadSettings(element);
            // The unique_ptr has to let go here, otherwise it would delete the device at the end
            // of the pass while the list still held the pointer.
            FConfig.Devices().Add(device.release());
        }
        FConfig.Devices().UpdateTagsNames();
        // The settings are reached through a global function, so a path left by an earlier test
        // could still be there. A known value lets a test prove that a failed save did not touch
        // it.
        AppSettings().set_lastconfig("before.cfx");
    }
    // The destructor body runs before any member is destroyed, so FConfig, FState and FEngine are
    // still alive while FLogic shuts down.
    ~ConfigFilesTest() override { FLogic.Destroy(); }

    // The name must belong to a loaded device, because the result of the lookup is dereferenced at
    // once.
    TDevice& Device(const std::string& name)
    {
        return *FConfig.Devices().GetDevice(FConfig.Devices().FindDeviceByFullName(name));
    }
    // Selects the device itself, with no group or tag. The export, import and template commands
    // take no device argument and work on this selection, so it has to be made first.
    void Select(TDevice& device)
    {
        TSelectionInputs inputs;
        inputs.Kind = TSelectionKind::Device;
        FLogic.SetSelection(&device, nullptr, nullptr, inputs);
    }

    // Declared first, so it is built before the other members and destroyed after them.
    test::TAppLogCapture FLog;
    test::TempDir FRoot;
    test::TRecordingEngine FEngine;
    TAppState FState;
    test::TModeRecorder FModes;
    TMainFormBase FLogic;
    TConfiguration FConfig;
    test::TScriptedPorts FPorts;
    test::TRecordingWindow FWindow;
    TConfigFiles FFiles;
    int FMarksForgotten = 0;
};

} // namespace

TEST_F(ConfigFilesTest, SaveAsksForAFileOnlyTheFirstTimeAndSaveAsAlways)
{
    FLogic.SetConfigChanged(true);
    const std::string first = FRoot.File("plant.cfx");
    // Files is a queue of answers to the file dialogs: each dialog takes one. Filters grows by one
    // entry per dialog, which is how the tests count them.
    FPorts.Files = {first};
    ASSERT_TRUE(FFiles.SaveConfiguration(false));
    ASSERT_EQ(FPorts.Filters.size(), 1u);
    EXPECT_EQ(FPorts.Filters[0].Filter, "Файл конфигурации (*.cfx)|*.cfx");
    EXPECT_EQ(FPorts.Filters[0].DefaultExt, "cfx");
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_FALSE(FLogic.ConfigChanged());
    EXPECT_EQ(FWindow.StatusPath, first);
    EXPECT_EQ(AppSettings().lastconfig(), first);
    EXPECT_EQ(FWindow.RecentFiles, std::vector<std::string>{first});
    // The busy mode is over by the time the save returns, so only the recorder can show that it
    // was ever entered.
    EXPECT_TRUE(FModes.WasBusy());
    EXPECT_EQ(FLogic.Mode(), TWindowMode::Edit) << "the busy state ended";

    // With the file gone, its return proves that the second save wrote it again, even though the
    // first save had already cleared the changed flag.
    std::filesystem::remove(first);
    ASSERT_TRUE(FFiles.SaveConfiguration(false)) << "the same path, no dialog";
    EXPECT_EQ(FPorts.Filters.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_EQ(FWindow.RecentFiles.size(), 1u) << "no dialog, no recent file";

    const std::string second = FRoot.File("copy.cfx");
    FPorts.Files = {second};
    ASSERT_TRUE(FFiles.SaveConfiguration(true));
    EXPECT_EQ(FPorts.Filters.size(), 2u);
    EXPECT_EQ(AppSettings().lastconfig(), second);
    EXPECT_EQ(FWindow.RecentFiles.back(), second);

    // An empty answer plays the part of a cancelled dialog. The save then returns false and the
    // last path stays at the second file.
    FPorts.Files = {""};
    EXPECT_FALSE(FFiles.SaveConfiguration(true)) << "cancelled";
    EXPECT_EQ(AppSettings().lastconfig(), second);
}

TEST_F(ConfigFilesTest, AFailedSaveKeepsTheChangesUnsavedAndClosingStillAsks)
{
    FLogic.SetConfigChanged(true);
    // A regular file stands where the path needs a folder, so the save fails without relying on
    // access rights, which a privileged user could bypass.
    test::WriteFile(FRoot.File("file"), "x");
    const std::string unwritable = FRoot.File("file/plant.cfx"); // its folder is a file
    FPorts.Files = {unwritable};
    EXPECT_FALSE(FFiles.SaveConfiguration(false));
    // The flag may be cleared only after a successful write; clearing it earlier would let the
    // user close the window and lose the changes without a question.
    EXPECT_TRUE(FLogic.ConfigChanged());
    EXPECT_EQ(AppSettings().lastconfig(), "before.cfx");
    EXPECT_TRUE(FWindow.RecentFiles.empty());
    EXPECT_EQ(FLogic.Mode(), TWindowMode::Edit);

    // The file never came about, so the prompt's Yes asks for one again;
    // that save fails too: the command stops.
    FPorts.Answers = {TAnswer::Yes};
    FPorts.Files = {unwritable};
    // True means that the calling command must stop. Here the user answered Yes, but the save
    // failed, so going on would discard the changes.
    EXPECT_TRUE(FFiles.QuerySaveChanges());
    // The scripted path was consumed, so the dialog was in fact opened a second time.
    EXPECT_TRUE(FPorts.Files.empty());
}

TEST_F(ConfigFilesTest, TheSavePromptDecidesWhetherTheCommandGoesOn)
{
    const std::string path = FRoot.File("prompt.cfx");
    // Cancelled is the value expected from QuerySaveChanges, and Saved tells whether the file must
    // exist afterwards. For "yes, dialog cancelled" the prompt gets Yes, the file dialog gets an
    // empty path, the save returns false, and so the query returns true with no file written.
    struct TCase {
        const char* Name;
        bool Changed;
        std::vector<TAnswer> Answers;
        std::deque<std::string> Files;
        bool Cancelled;
        bool Saved;
    };
    const TCase cases[] = {
        {"unchanged: no question", false, {}, {}, false, false},
        {"no", true, {TAnswer::No}, {}, false, false},
        {"cancel", true, {TAnswer::Cancel}, {}, true, false},
        {"yes, file chosen", true, {TAnswer::Yes}, {path}, false, true},
        {"yes, dialog cancelled", true, {TAnswer::Yes}, {""}, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A file left by the case that saves would make the existence check wrong for the case
        // after it.
        std::filesystem::remove(path);
        TConfiguration fresh; // never saved: Yes asks for a file
        // Only the configuration is new. The changed flag lives in FLogic, which is shared, so it
        // is set again for each case.
        TConfigFiles files(FLogic, fresh, FPorts, FWindow);
        FLogic.SetConfigChanged(c.Changed);
        FPorts.Shown.clear();
        FPorts.Answers.assign(c.Answers.begin(), c.Answers.end());
        FPorts.Files = c.Files;
        EXPECT_EQ(files.QuerySaveChanges(), c.Cancelled);
        EXPECT_EQ(std::filesystem::exists(path), c.Saved);
        if (c.Changed) {
            // Only the first entry is compared, since file dialogs are recorded in Shown too and a
            // Yes adds one after the question.
            ASSERT_FALSE(FPorts.Shown.empty());
            EXPECT_EQ(FPorts.Shown[0], "question|OPC сервер (Тегов: 0)|Конфигурация была изменена.\n\rСохранить изменения?");
        } else
            EXPECT_TRUE(FPorts.Shown.empty());
    }
}

TEST_F(ConfigFilesTest, OpenReplacesTheConfigurationAndNewLeavesAnEmptyUnprotectedOne)
{
    const std::string path = FRoot.File("plant.cfx");
    // Saved directly through the configuration, so no dialog or prompt is involved. The three
    // settings give New something to clear and give the file a protection to bring back.
    FConfig.SetPassword("секрет");
    FConfig.SetCrypted(true);
    FConfig.SetConfigProtected(true);
    FConfig.SaveConfig(path);
    ASSERT_TRUE(FConfig.ErrorMessage().empty());

    FWindow.Calls.clear();
    FLogic.SetConfigChanged(true);
    // Changes are pending and no answer is scripted: this call replaces the configuration without
    // asking. The question belongs to NewCommand, tried at the end.
    FFiles.NewConfiguration();
    EXPECT_EQ(FConfig.Devices().Count(), 1) << "only _System";
    EXPECT_EQ(FConfig.ConfigPath(), "");
    EXPECT_FALSE(FConfig.Crypted());
    EXPECT_FALSE(FConfig.ConfigProtected());
    EXPECT_FALSE(FLogic.ConfigChanged());
    EXPECT_EQ(FMarksForgotten, 1);
    // The whole list is compared, so a missing, extra or reordered window update fails the test.
    EXPECT_EQ(FWindow.Calls,
              (std::vector<std::string>{"ClearList", "Unchanged", "RebuildTree", "FitTreePane", "ChannelsChanged"}));

    // Open through the menu: prompt (nothing changed), the dialog, the file.
    FPorts.Files = {path};
    FFiles.OpenCommand();
    // The two devices from the file plus _System, which was the only one left after New.
    EXPECT_EQ(FConfig.Devices().Count(), 3);
    EXPECT_TRUE(FConfig.Locked()) << "a protected file opens locked";
    EXPECT_TRUE(FConfig.ConfigProtected());
    EXPECT_EQ(FWindow.StatusPath, path);
    EXPECT_EQ(AppSettings().lastconfig(), path);
    EXPECT_EQ(FWindow.RecentFiles, std::vector<std::string>{path});
    EXPECT_EQ(FMarksForgotten, 2);
    EXPECT_EQ(FLogic.Mode(), TWindowMode::Edit);

    // A recent file opens without a dialog and is not added again; a
    // missing one does nothing.
    FFiles.OpenRecentFile(FRoot.File("gone.cfx"));
    // Still 2: the missing file was noticed before the current configuration was given up.
    EXPECT_EQ(FMarksForgotten, 2);
    FFiles.OpenRecentFile(path);
    EXPECT_EQ(FMarksForgotten, 3);
    EXPECT_EQ(FWindow.RecentFiles.size(), 1u);

    // Unsaved changes are asked for before a recent file replaces them.
    FLogic.SetConfigChanged(true);
    FPorts.Answers = {TAnswer::Cancel};
    FFiles.OpenRecentFile(path);
    // The count stays at 3 and the flag stays set, so after Cancel the edited configuration is
    // still the one in use.
    EXPECT_EQ(FMarksForgotten, 3);
    EXPECT_TRUE(FLogic.ConfigChanged());

    // A cancelled prompt cancels New and Open.
    FPorts.Answers = {TAnswer::Cancel, TAnswer::Cancel};
    // Each command asks its own question and takes one of the two answers.
    FFiles.NewCommand();
    FFiles.OpenCommand();
    EXPECT_EQ(FConfig.Devices().Count(), 3);
    EXPECT_TRUE(FPorts.Files.empty());
}

TEST_F(ConfigFilesTest, CsvExportAndImportRoundTripTheDevicesGroupsAndTags)
{
    TDevice& boiler = Device("Котельная");
    const std::vector<std::string> before = Contents(boiler);
    Select(boiler);
    const std::string csv = FRoot.File("boiler.csv");
    FPorts.Files = {csv};
    FFiles.ExportTagsToCSV();
    ASSERT_TRUE(std::filesystem::exists(csv));
    EXPECT_EQ(FPorts.Filters.back().Filter, "csv|*.csv");

    // Without this the comparison with the earlier contents would hold even if the import did
    // nothing.
    boiler.RemoveAllGroups();
    FWindow.Calls.clear();
    FPorts.Files = {csv};
    FFiles.ImportTagsFromCSV();
    EXPECT_EQ(Contents(boiler), before);
    EXPECT_TRUE(FLogic.ConfigChanged());
    EXPECT_EQ(FMarksForgotten, 1);
    EXPECT_EQ(FWindow.Selected, &boiler) << "the device with all its tags";
    // An import rebuilds the node of one device, where New and Open rebuild the whole tree.
    EXPECT_EQ(FWindow.Calls,
              (std::vector<std::string>{"ClearList", "RebuildDeviceNode", "Changed", "DevicesChanged"}));
    EXPECT_TRUE(FModes.WasBusy());
    EXPECT_EQ(FLogic.Mode(), TWindowMode::Edit);

    // A file that is not there, a cancelled dialog: nothing happens.
    FLogic.SetConfigChanged(false);
    // The first import takes the missing path, the second the cancelled dialog.
    FPorts.Files = {FRoot.File("missing.csv"), ""};
    FFiles.ImportTagsFromCSV();
    FFiles.ImportTagsFromCSV();
    EXPECT_FALSE(FLogic.ConfigChanged());
    EXPECT_EQ(FMarksForgotten, 1);
}

// A file that holds no section of a device's settings changes nothing and
// says why in a box captioned as the import; the device keeps every group
// and tag, and its node is not rebuilt.
TEST_F(ConfigFilesTest, ACsvFileWithoutADevicesSectionsLeavesTheDeviceAsItWasAndSaysWhy)
{
    const test::ScopedEnv display("QT_QPA_PLATFORM", "offscreen"); // boxes are shown in a windowed run only
    std::vector<std::string> boxes;
    SetErrorBoxView([&boxes](const std::string& caption, const std::string& text) { boxes.push_back(caption + "|" + text); });
    std::string random(4096, '\0');
    // Gives the same bytes on every run: 13, 151, 38 and so on. As 251 is prime and does not
    // divide 7919, each run of 251 bytes holds every value from 0 to 250 once, zero bytes
    // included.
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 7919 + 13) % 251);
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"random bytes", random},
        {"empty", ""},
        {"damaged", std::string("\xff\xfe;;;\n\"unclosed;1;2\n", 19)},
        {"another program's table", "Дата;Время;Расход;Давление\r\n01.02.2024;10:00;12,5;0,6\r\n"},
        {"a spreadsheet's padded rows", ";;;;\r\nПараметр;Значение;;;\r\ntags;;;;\r\nТег;Адрес;;;\r\nT1;5;;;\r\n"},
        {"a section name cut off", "gro"},
    };
    // Both device types are tried, as each has its own settings to look for in the file.
    for (TDevice* device : {&Device("Котельная"), &Device("PLC")}) {
        Select(*device);
        const std::vector<std::string> before = Contents(*device);
        for (const auto& c : cases) {
            SCOPED_TRACE(device->Name() + ": " + c.Name);
            const std::string csv = FRoot.File("other.csv");
            // The literals are UTF-8, while the file on disk gets the ANSI encoding.
            test::WriteFile(csv, Utf8ToAnsi(c.Bytes));
            boxes.clear();
            FWindow.Calls.clear();
            FLogic.SetConfigChanged(false);
            FPorts.Files = {csv};
            FFiles.ImportTagsFromCSV();
            EXPECT_EQ(Contents(*device), before);
            EXPECT_FALSE(FLogic.ConfigChanged()) << "nothing changed";
            EXPECT_EQ(FLogic.Mode(), TWindowMode::Edit);
            // The list is cleared before the file is read, so after a refusal the selection has to
            // be shown again. "Changed" and "DevicesChanged", which a successful import adds, must
            // be absent.
            EXPECT_EQ(FWindow.Calls, (std::vector<std::string>{"ClearList", "ShowSelection"}));
            ASSERT_EQ(boxes.size(), 1u);
            // Only the start and the end of the text are checked, because the reason between them
            // depends on the file.
            EXPECT_TRUE(boxes[0].starts_with("Импорт настроек из CSV файла|Файл " + csv +
                                             " не подходит для этого устройства: "))
                << boxes[0];
            EXPECT_NE(boxes[0].find(".\n\rНастройки устройства не изменены."), std::string::npos) << boxes[0];
        }
    }
    // Looks for the two characters backslash and n, not for a newline character.
    for (const std::string& line : FLog.Texts())
        EXPECT_EQ(line.find("\\n"), std::string::npos) << "no line break in a record: " << line;
    // The view writes to the local list of boxes, so it is removed before that list goes out of
    // scope.
    SetErrorBoxView(nullptr);
}

// A cut-off export still holds good sections: they are taken as the file
// reads, and a refused tag is logged by its name.
TEST_F(ConfigFilesTest, ACsvFileWithSomeGoodSectionsImportsThem)
{
    const test::ScopedEnv display("QT_QPA_PLATFORM", "offscreen");
    std::vector<std::string> boxes;
    SetErrorBoxView([&boxes](const std::string&, const std::string& text) { boxes.push_back(text); });
    TDevice& plc = Device("PLC");
    Select(plc);
    const std::string csv = FRoot.File("cut.csv");
    // "Bad.Name" holds the dot that separates groups in a full name and is refused. The last row
    // stops after its group, with no address and no line end, and R3 is still imported.
    test::WriteFile(csv, "groups\r\nname;parent\r\nG;\r\nH;\r\n\r\n"
                         "tags\r\nname;type;group;desc;addr\r\nR1;18;G;;1\r\nBad.Name;18;G;;2\r\nR2;18;H;;3\r\nR3;18;G");
    FPorts.Files = {csv};
    FFiles.ImportTagsFromCSV();
    // R10 is gone, so the import replaces the old tags and does not merge with them. The refused
    // row does not stop R2 and R3 after it.
    EXPECT_EQ(Contents(plc), (std::vector<std::string>{"group G", "group H", "tag G/R1", "tag H/R2", "tag G/R3"}));
    EXPECT_TRUE(FLogic.ConfigChanged());
    EXPECT_EQ(FLog.Count("Не удалось добавить тег \"Bad.Name\", ошибка: Некорректное имя тега!"), 1u);
    EXPECT_EQ(FLog.Count("При импорте настроек возникли ошибки. Подробности можно посмотреть в логах приложения."), 1u)
        << "the device's line";
    ASSERT_EQ(boxes.size(), 1u);
    // The box breaks the message into two lines, while the log holds the same words on one line,
    // as counted above.
    EXPECT_NE(boxes[0].find("При импорте настроек возникли ошибки.\n\rПодробности"), std::string::npos)
        << "the box keeps its two lines: " << boxes[0];
    for (const std::string& line : FLog.Texts())
        EXPECT_TRUE(line.find("\\n") == std::string::npos && line.find("\\r") == std::string::npos) << line;
    SetErrorBoxView(nullptr);
}

TEST_F(ConfigFilesTest, ImportIsRefusedWhilePollingRuns)
{
    TDevice& boiler = Device("Котельная");
    const std::string csv = FRoot.File("boiler.csv");
    Select(boiler);
    FPorts.Files = {csv};
    // Exported before polling starts, so the file is a good one and running is the only reason
    // left for a refusal.
    FFiles.ExportTagsToCSV();
    FLogic.StartCommand();
    ASSERT_TRUE(FLogic.Running());
    FPorts.Files = {csv};
    FFiles.ImportTagsFromCSV();
    EXPECT_EQ(FMarksForgotten, 0);
    EXPECT_FALSE(FLogic.ConfigChanged());
    // Polling ends here, before the fixture's destructor shuts the window logic down.
    FLogic.StopCommand();
}

TEST_F(ConfigFilesTest, ADeviceSavedAsATemplateComesBackWithItsGroupsAndTagsAndNoChannel)
{
    for (const char* name : {"Котельная", "PLC"}) {
        SCOPED_TRACE(name);
        TDevice& device = Device(name);
        Select(device);
        const std::string path = FRoot.File(std::string(name) + ".tmpl");
        FPorts.Files = {path};
        FFiles.SaveDeviceToTemplate();
        EXPECT_EQ(FPorts.Filters.back().Filter, "Шаблон устройства (*.tmpl)|*.tmpl");
        EXPECT_EQ(FPorts.Filters.back().DefaultExt, "tmpl");

        TXmlDocument doc;
        ASSERT_TRUE(LoadXMLFromFile(doc, path));
        const TXmlNode element = doc.child("root").child("device");
        // The "?" is returned for a missing attribute, so these checks demand that both are
        // present and empty.
        EXPECT_EQ(GetNodeAttribute(element, "channel", std::string("?")), "");
        EXPECT_EQ(GetNodeAttribute(element, "owner", std::string("?")), "");
        // Only PLC has a channel. Clearing it for the template must not take it away from the live
        // device.
        EXPECT_EQ(device.GetChannel(0) != nullptr, std::string(name) == "PLC") << "the device keeps its channel";

        std::vector<std::string> added;
        // Stands in for the window adding a device like the template. The contents are copied to
        // strings here, so they can be compared after the command has returned. Returning null
        // does not stop the DevicesChanged call expected below.
        FWindow.AddLike = [&](const TDevice& templ) {
            added = Contents(templ);
            EXPECT_EQ(templ.DeviceType(), device.DeviceType());
            EXPECT_EQ(templ.GetChannel(0), nullptr);
            return nullptr;
        };
        FWindow.Calls.clear();
        FPorts.Files = {path};
        FFiles.AddDeviceFromTemplate();
        EXPECT_EQ(added, Contents(device));
        EXPECT_EQ(FWindow.Calls, (std::vector<std::string>{"AddDeviceLike", "DevicesChanged"}));
    }
    // Two devices with one save dialog and one open dialog each make four.
    EXPECT_TRUE(FPorts.Shown.size() == 4u) << "only the file dialogs";
}

TEST_F(ConfigFilesTest, BadTemplatesAddNothing)
{
    struct TCase {
        const char* Name;
        std::string Bytes;
        bool ErrorBox;
        const char* Logged;
    };
    const TCase cases[] = {
        {"unknown type", "<root><device type=\"toaster\" name=\"X\"/></root>", false,
         "неизвестный тип устройства: toaster"},
        {"no device", "<root><devices/></root>", true, "Не удалось открыть шаблон устройства"},
        {"no XML", "\x01\x02 not xml <root", true, "Не удалось открыть шаблон устройства"},
        {"empty", "", true, "Не удалось открыть шаблон устройства"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = FRoot.File("bad.tmpl");
        test::WriteFile(path, c.Bytes);
        FPorts.Shown.clear();
        FWindow.Calls.clear();
        FPorts.Files = {path};
        // Three cases share one message and the log is not cleared between them, so only the
        // increase counts: 0 to 1, 1 to 2, then 2 to 3.
        const size_t logged = FLog.Count(c.Logged);
        FFiles.AddDeviceFromTemplate();
        EXPECT_TRUE(FWindow.Calls.empty());
        EXPECT_EQ(FLog.Count(c.Logged), logged + 1);
        // The file dialog is recorded in every case, so there is always a last entry. For the
        // unknown type it is that dialog itself, the comparison gives false, and that matches
        // ErrorBox.
        EXPECT_EQ(FPorts.Shown.back() == "error|OPC сервер (Тегов: 0)|Не удалось открыть шаблон устройства!", c.ErrorBox);
    }
}

TEST_F(ConfigFilesTest, ATemplateThatCannotBeWrittenIsReported)
{
    Select(Device("PLC"));
    test::WriteFile(FRoot.File("file"), "x");
    FPorts.Files = {FRoot.File("file/plc.tmpl")};
    FFiles.SaveDeviceToTemplate();
    // The failure must reach both the user, in a box, and the log.
    EXPECT_EQ(FPorts.Shown.back(), "error|OPC сервер (Тегов: 0)|Не удалось сохранить шаблон устройства!");
    EXPECT_EQ(FLog.Count("Не удалось сохранить шаблон устройства"), 1u);
}

} // namespace quarn
