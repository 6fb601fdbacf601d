// A device's CSV import from the main window's menu, for every kind that
// imports one: a file of another kind's layout is refused whole with the
// unknown columns named, and the device, its saved form and its node stay
// exactly as they were.
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/abak/AbakXParams.h"
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/ErrorBoxes.h"
#include "gui/main/MainForm.h"
#include "gui/main/MainFormCommands.h"
#include "gui/main/RowsModel.h"
#include "gui/main/WindowedApplication.h"
#include "mqtt/MQTTLibrary.h"
#include "platform/TextEncoding.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"
#include "tests/gui/main/CommandsFakes.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// A Modbus device of two groups, six tags and a fixed block, and one device
// of each other kind that imports CSV, each with a group and a tag.
const char kConfiguration[] =
    "<root><channels><channel type=\"ethernet\" name=\"Сеть\" host=\"127.0.0.1\" port=\"1\"/></channels>"
    "<mqttbrokers/><groups/><devices>"
    "<device type=\"modbus\" name=\"PLC\" channel=\"Сеть\" id=\"1\">"
    "<groups><group name=\"Насосы\" parent=\"\"/><group name=\"Клапаны\" parent=\"\"/></groups>"
    "<blocks><block name=\"Fixed\" period=\"1000\" rperiod=\"1000\" trycount=\"3\" trydelay=\"100\" startreg=\"0\" "
    "count=\"10\" cmd=\"3\" fixed=\"-1\"/></blocks><tags>"
    "<tag name=\"P1\" type=\"18\" group=\"Насосы\" addr=\"1\" space=\"2\"/>"
    "<tag name=\"P2\" type=\"18\" group=\"Насосы\" addr=\"2\" space=\"2\"/>"
    "<tag name=\"P3\" type=\"4\" group=\"Насосы\" addr=\"3\" size=\"2\" space=\"2\"/>"
    "<tag name=\"K1\" type=\"11\" group=\"Клапаны\" addr=\"5\" baddr=\"3\" space=\"2\"/>"
    "<tag name=\"K2\" type=\"11\" group=\"Клапаны\" addr=\"5\" baddr=\"4\" space=\"2\"/>"
    "<tag name=\"K3\" type=\"18\" group=\"Клапаны\" addr=\"7\" space=\"2\"/></tags></device>"
    "<device type=\"omni\" name=\"Omni\" channel=\"Сеть\" id=\"2\"><groups><group name=\"Линия\" parent=\"\"/></groups>"
    "<tags><tag name=\"Flow\" type=\"4\" group=\"Линия\" addr=\"7101\" space=\"2\"/></tags></device>"
    "<device type=\"abakplus\" name=\"Абак\" channel=\"Сеть\" id=\"3\" basenum=\"45\">"
    "<groups><group name=\"Часы\" parent=\"\"/></groups>"
    "<tags><tag name=\"Hour\" group=\"Часы\" abaktagname=\"HOUR\"/></tags></device>"
    "<device type=\"simulation\" name=\"Котельная\"><groups><group name=\"Котёл\" parent=\"\"/></groups>"
    "<tags><tag name=\"Температура\" type=\"5\" group=\"Котёл\"/></tags></device>"
    "<device type=\"mqtt\" name=\"Топики\"><groups><group name=\"Цех\" parent=\"\"/></groups>"
    "<tags><tag name=\"Уровень\" group=\"Цех\" topic=\"plant/level\"/></tags></device>"
    "</devices></root>";

// These names must match the name attributes in kConfiguration, because each one serves both to
// look the device up and to name its exported CSV file. A device added to the configuration takes
// part in the crosswise imports only once its name is listed here too.
const std::vector<std::string> kDevices = {"PLC", "Omni", "Абак", "Котельная", "Топики"};

// Runs the real main window on a configuration loaded from a file. FPorts answers the file dialogs
// and FBoxes collects what would have been error boxes, so a menu action can run to its end
// without a user.
class CsvImportWindowTest : public testing::Test {
protected:
    // Members are built in the order they are declared, whatever the order written here. FPlatform
    // has to set the environment variable before FApplication starts Qt, and the queue has to
    // exist before the application and the state that take it.
    CsvImportWindowTest()
        : FPlatform("QT_QPA_PLATFORM", "offscreen"), FQueue(CreateMainThreadQueue()), FApplication(FQueue),
          FState(FQueue)
    {
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        RegisterModbusDriver();
        InitMQTTLibrary();
        // The list is reached through a free function and so outlives a fixture. Emptying it here
        // and again in the destructor keeps one test's parameters out of the next.
        XParamsList().Clear();
        std::filesystem::create_directories(XParamsFolder());
        // The number 45 is the basenum of the device "Абак" in kConfiguration. Its parameters file
        // is written before LoadConfig, so it is already there when that device is read.
        test::WriteFile(XParamsFileName(45), test::AbakTestBaseXml(45));
        test::WriteFile(FFiles.File("plant.cfx"), kConfiguration);
        FConfig.LoadConfig(FFiles.File("plant.cfx"));
        FState.SetEngine(&FConfig);
        FForm = std::make_unique<TMainForm>(FState, &FConfig);
        // The scripted ports go in before any action is triggered, so neither export nor import
        // waits on a real file dialog.
        FForm->Commands().SetPorts(&FPorts);
        FForm->show();
        FForm->Setup(false);
        // Each box is kept as "caption|text" in one string, which lets a test check caption and
        // opening words with a single prefix. The handler captures this, so it must not stay
        // installed longer than the fixture lives.
        SetErrorBoxView([this](const std::string& caption, const std::string& text) {
            FBoxes.push_back(caption + "|" + text);
        });
    }
    ~CsvImportWindowTest() override
    {
        // The handler goes first because it writes to FBoxes. The window is then closed while the
        // configuration and the state it was built on still exist.
        SetErrorBoxView(nullptr);
        FForm.reset();
        XParamsList().Clear();
    }

    // Gives the configuration's own device, not a copy. Tests hold the reference across an import
    // and read the result through it, so they depend on the import changing that same object.
    TDevice& Device(const std::string& name)
    {
        const int index = FConfig.Devices().FindDeviceByFullName(name);
        EXPECT_GE(index, 0) << name;
        return *FConfig.Devices().GetDevice(index);
    }
    // The device as the configuration file stores it.
    static std::string Saved(const TDevice& device)
    {
        // The whole device is turned into XML text, so one string comparison covers every setting
        // that SaveSettings writes, groups, blocks and tags included.
        TXmlDocument doc;
        device.SaveSettings(doc.append_child("device"));
        return XMLToString(doc);
    }
    QTreeWidgetItem* Node(const TDevice& device) const { return FForm->ItemOf(&device); }
    void Select(const TDevice& device)
    {
        // The menu acts on the selected node. Processing the pending events lets whatever the
        // selection has queued finish before an action's state is read or the action is triggered.
        FForm->SelectNode(Node(device), true);
        QApplication::processEvents();
    }
    // The menu's export and import of the selected device, the file dialog
    // answered with Path.
    void Export(TDevice& device, const std::string& path)
    {
        // FBoxes is not cleared here, unlike in Import, so after a run of exports it still holds
        // every complaint from all of them.
        Select(device);
        FPorts.Files = {path};
        FForm->Action("ExportMenuItem")->trigger();
    }
    void Import(TDevice& device, const std::string& path)
    {
        Select(device);
        // Cleared after the selection and before the action, so that what a test finds in FBoxes
        // comes from this import alone.
        FBoxes.clear();
        FPorts.Files = {path};
        // A disabled QAction ignores trigger(), and the test would then see an unchanged device
        // for the wrong reason. The check comes after Select because the item's state may depend
        // on the selected device.
        ASSERT_TRUE(FForm->Action("ImportMenuItem")->isEnabled()) << device.Name();
        FForm->Action("ImportMenuItem")->trigger();
    }

    // Declared first, so the log is captured before any other member is built and until after the
    // last of them is gone.
    test::TAppLogCapture FLog;
    test::ScopedEnv FPlatform;
    test::TempDir FFiles;
    // Only a reference is kept, so the fixture does not delete the queue. The application and the
    // state below share it.
    TMainThreadQueue& FQueue;
    TWindowedApplication FApplication;
    TConfiguration FConfig;
    TAppState FState;
    test::TScriptedPorts FPorts;
    // Declared after FConfig, FState and FPorts, which the window uses, so it would be destroyed
    // before them even without the explicit reset in the destructor.
    std::unique_ptr<TMainForm> FForm;
    std::vector<std::string> FBoxes;
};

} // namespace

// Five devices each get the four files of the other kinds and the foreign one, which makes 5 × 5 =
// 25 refusals. After each, the saved form, the changed flag, the tree node, the list, the box and
// the log are checked.
TEST_F(CsvImportWindowTest, AFileOfAnotherKindIsRefusedWholeAndNamesWhatDoesNotFit)
{
    // Each kind's own file, as its export writes it.
    std::map<std::string, std::string> files;
    // All exports are done before the first import, so every file comes from a device as the
    // configuration loaded it.
    for (const std::string& name : kDevices) {
        files[name] = FFiles.File(name + ".csv");
        Export(Device(name), files[name]);
        ASSERT_TRUE(std::filesystem::exists(files[name])) << name;
    }
    // No export may have raised a box. The front() after the stream operator is evaluated only
    // when the assertion fails, so an empty list is never read.
    ASSERT_TRUE(FBoxes.empty()) << FBoxes.front();
    // The file of the report: a tags header of no kind.
    files["other"] = FFiles.File("other.csv");
    test::WriteFile(files["other"],
                    "groups\r\nname;parent\r\nG1;\r\nG2;\r\n\r\ntags\r\nname;group;param;channel\r\nA;G1;P;1\r\nB;G2;Q;2\r\n");

    size_t refusals = 0;
    for (const std::string& target : kDevices) {
        TDevice& device = Device(target);
        Select(device);
        // Opened beforehand, so that an import which rebuilt the node and left it collapsed would
        // be noticed.
        Node(device)->setExpanded(true);
        const std::string before = Saved(device);
        const int tags = device.UserTagsCount();
        for (const auto& [kind, path] : files) {
            // The device's own layout would be accepted and would change it, so that pair is left
            // out. The key "other" equals no device name and is therefore tried on all five.
            if (kind == target)
                continue;
            SCOPED_TRACE(kind + " file into " + target);
            // The flag is reset before each import, so finding it set afterwards can only be the
            // work of the refused import.
            FForm->Logic().SetConfigChanged(false);
            Import(device, path);
            EXPECT_EQ(Saved(device), before);
            EXPECT_FALSE(FForm->Logic().ConfigChanged());
            EXPECT_TRUE(Node(device)->isExpanded()) << "the node stays as it was";
            EXPECT_EQ(FForm->Model()->rowCount(), tags) << "the list shows the device's tags again";
            ASSERT_EQ(FBoxes.size(), 1u);
            EXPECT_TRUE(FBoxes[0].starts_with("Импорт настроек из CSV файла|Файл " + path +
                                              " не подходит для этого устройства: "))
                << FBoxes[0];
            EXPECT_NE(FBoxes[0].find("Настройки устройства не изменены."), std::string::npos) << FBoxes[0];
            // Whatever of the other kind's columns this kind does not read is named.
            const bool unknownNamed = FBoxes[0].find("неизвестные столбцы") != std::string::npos;
            const bool keyMissing = FBoxes[0].find("нет столбцов") != std::string::npos;
            // Which fault is reported depends on the pair of layouts: a file may have columns the
            // target does not know, lack ones it needs, or both. Either wording is accepted here,
            // and the exact text is checked once after the loop.
            EXPECT_TRUE(unknownNamed || keyMissing) << FBoxes[0];
            // The log is never cleared, so the count is a running total: 1 after the first
            // refusal, 25 after the last. A second line for the same refusal, or none, would break
            // the equality at once.
            EXPECT_EQ(FLog.Count("не подходит для этого устройства"), ++refusals) << "logged once, on one line";
        }
    }
    // The report's file into the Modbus device names both faults.
    Import(Device("PLC"), files["other"]);
    ASSERT_EQ(FBoxes.size(), 1u);
    // The foreign header is name;group;param;channel. The Modbus tags section needs addr, which is
    // absent, and does not know param or channel, so the message lists one missing and two unknown
    // columns.
    EXPECT_NE(FBoxes[0].find("в разделе \"tags\" нет столбцов addr, неизвестные столбцы param, channel"),
              std::string::npos)
        << FBoxes[0];
}

// Follows one device through four imports in turn: its own file in two encodings, a refused file,
// and an empty but valid one. The order matters, since the refusal is compared with the state the
// first two left behind.
TEST_F(CsvImportWindowTest, TheKindsOwnFileImportsInAnsiOrUtf8AndAnEmptyOneEmptiesTheDevice)
{
    TDevice& plc = Device("PLC");
    const std::string ansi = FFiles.File("plc.csv");
    Export(plc, ansi);
    const std::string bytes = test::ReadFile(ansi);
    ASSERT_NE(bytes.find(Utf8ToAnsi("Насосы")), std::string::npos) << "written in windows-1251";
    const std::string utf8 = FFiles.File("plc-utf8.csv");
    // The same rows are re-encoded and put behind the three bytes of the UTF-8 byte order mark, so
    // only the encoding differs between the two files.
    test::WriteFile(utf8, "\xEF\xBB\xBF" + AnsiToUtf8(bytes)); // as a spreadsheet saves "CSV UTF-8"

    std::string imported;
    for (const std::string& path : {ansi, utf8}) {
        SCOPED_TRACE(path);
        Node(plc)->setExpanded(true);
        Import(plc, path);
        EXPECT_TRUE(FBoxes.empty()) << FBoxes.front();
        // The first pass records the device as the ANSI file leaves it, and the second must
        // produce the same saved form from the UTF-8 file.
        if (imported.empty())
            imported = Saved(plc);
        EXPECT_EQ(Saved(plc), imported) << "UTF-8 reads as the ANSI file";
        // Six tags in two groups, as in kConfiguration: an import replaces the contents, since
        // adding to them would give twelve. The node is looked up anew for each check, so no item
        // pointer is kept across an import.
        EXPECT_EQ(plc.UserTagsCount(), 6);
        EXPECT_TRUE(FForm->Logic().ConfigChanged());
        EXPECT_TRUE(Node(plc)->isExpanded());
        ASSERT_EQ(Node(plc)->childCount(), 2);
        EXPECT_EQ(Node(plc)->child(0)->text(0).toStdString(), "Насосы");
    }

    // A header line alone names no section: refused.
    const std::string headerOnly = FFiles.File("header.csv");
    // The columns themselves are ones the tags section uses. What is lacking is the line with the
    // section's name above them, so the text belongs to no section.
    test::WriteFile(headerOnly, "name;type;group;desc;addr\r\n");
    Import(plc, headerOnly);
    ASSERT_EQ(FBoxes.size(), 1u);
    EXPECT_NE(FBoxes[0].find("в файле нет разделов настроек устройства (groups, blocks, tags)"), std::string::npos)
        << FBoxes[0];
    EXPECT_EQ(Saved(plc), imported);

    // The right headers and no rows: an export of an empty device, taken as it is.
    const std::string empty = FFiles.File("empty.csv");
    // Each section is a line with its name, then a line of column names, then its rows, with a
    // blank line between sections. All three sections are present here without a row, which takes
    // the device from six tags and two groups to none.
    test::WriteFile(empty, "groups\r\nname;parent\r\n\r\nblocks\r\nname;period;rperiod;enable;trycount;trydelay;"
                           "enableopc;startreg;endreg;count;cmd;fixed\r\n\r\ntags\r\nname;type;group;desc;addr\r\n");
    Import(plc, empty);
    EXPECT_TRUE(FBoxes.empty()) << FBoxes.front();
    EXPECT_EQ(plc.UserTagsCount(), 0);
    EXPECT_EQ(Node(plc)->childCount(), 0);
}

} // namespace quarn
