// Editing and commands on the real program's window by the user's keys and
// mouse (xdotool on a virtual X server), with its real peers: a broker that
// carries a manual write to a subscriber, an OPC client whose arrival ends
// an open editor, and stand-ins for the programs it opens files with.
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/Tag.h"
#include "engine/SimulationDevice.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/app/WindowsOnBus.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/LogStreamClient.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PtyPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {
namespace {

constexpr int kWaitMs = test::kWindowWaitMs;
const std::string kTagDialog = "Настройки тега";

// The real program on its own X server, with folders of its own, its
// windows on the accessibility bus.
class WindowedEditingHostTest : public test::TWindowsOnBusTest {
protected:
    WindowedEditingHostTest()
    {
        std::filesystem::create_directories(Data());
        std::filesystem::create_directories(Window.Root.File("xdg"));
        chmod(Window.Root.File("xdg").c_str(), 0700);
    }

    std::string Data() const { return Window.Data(); }

    test::TEnvironment Environment() const
    {
        test::TEnvironment env = test::WindowedEnvironment(Window.Root, Window.X.Display());
        for (const auto& [name, value] : A11y.ProgramEnvironment())
            env[name] = value;
        if (FDaemon)
            env["QUARN_DBUS_ADDRESS"] = FDaemon->Address();
        return env;
    }

    // Polling starts with the window: the autostart entry is there.
    void SetAutostart()
    {
        std::filesystem::create_directories(Window.Root.File("config/autostart"));
        test::WriteFile(Window.Root.File("config/autostart/quarn.desktop"),
                        "[Desktop Entry]\nType=Application\nName=Quarn\nExec=\"" QUARNHOST_PATH "\"\n");
    }

    // The program over Config; false when its window never showed Title.
    bool Start(const std::string& config, const std::string& title, const std::string& program = QUARNHOST_PATH,
               test::TEnvironment env = {})
    {
        if (env.empty())
            env = Environment();
        Window.Host = std::make_unique<test::THostProcess>(program, std::vector<std::string>{"-CONFIG:" + config}, env,
                                                           Window.Root.File("out"));
        return Window.Titled(title, kStepMs) && Window.Host->Running();
    }
    // The tree's node or the list's cell named Name in the main window takes
    // a click (Repeat clicks: 2 for a double click).
    bool ClickOn(const std::string& name, int repeat = 1)
    {
        const auto at = A11y.CentreOf(Main(), name);
        return at && Do(Main(), "mousemove " + std::to_string(at->first) + " " + std::to_string(at->second) +
                                    " click --repeat " + std::to_string(repeat) + " --delay 80 1");
    }
    // The menu Menu of the menu bar opened by a click, and Keys in it.
    bool FromMenu(const std::string& menu, const std::string& keys)
    {
        return OpenPopup(Main(), ClickArgs(A11y.CentreOf(Main(), menu))) && InPopup(keys);
    }
    // The tag group's popup in the tree, its first item: the tag editor.
    bool OpenTagEditor() { return OpenPopup(Main()) && InPopup("Down Return") && Active(kTagDialog); }

    std::unique_ptr<test::TDbusDaemon> FDaemon;
};

// A simulation device "Sim" whose tag group "G" holds the Double tag "T",
// published to "plant/t" as UTF-8 text with one decimal through Broker.
std::string WriteMqttPlant(const std::string& path, uint16_t port)
{
    InitMQTTLibrary();
    TConfiguration config;
    auto* broker = new TMQTTBroker;
    broker->SetName("Цех");
    broker->SetHost("127.0.0.1");
    broker->SetPort(port);
    broker->SetID("quarn-window-" + std::to_string(getpid()));
    broker->SetReconnectPeriod(500);
    dynamic_cast<TMQTTBrokersList&>(*config.MQTTBrokers()).AddBroker(broker);
    auto device = MakeDevice<TSimulationDevice>();
    device->SetName("Sim");
    auto* group = new TGroup;
    group->SetName("G");
    device->Groups().Add(group);
    std::unique_ptr<TTag> tag = device->CreateTag();
    tag->SetName("T");
    tag->SetGroup(group);
    tag->SetvType(VT_R8);
    tag->SetMQTTBroker("Цех");
    tag->SetMQTTTopic("plant/t");
    tag->SetMQTTPublish(true);
    tag->SetMQTTDataType(VT_BSTR);
    tag->SetMQTTStringType(stUTF8);
    tag->SetMQTTPoints(1);
    device->AddTag(tag.release());
    config.Devices().Add(device.release());
    config.AssignMQTT(true);
    config.SaveConfig(path);
    return path;
}

} // namespace

// While polling runs, a double click on the tag's row opens the manual
// write; the value typed there reaches the tag and, through the broker,
// a subscriber.
TEST_F(WindowedEditingHostTest, AValueWrittenByHandFromTheListReachesTheBrokersSubscriber)
{
    test::TMosquittoBroker broker;
    test::TMqttTestClient subscriber;
    ASSERT_TRUE(subscriber.Connect(broker.Port()));
    ASSERT_TRUE(subscriber.Subscribe("plant/t", 0));
    SetAutostart();
    ASSERT_TRUE(Start(WriteMqttPlant(Window.Root.File("plant.cfx"), broker.Port()), "OPC сервер (Тегов: 1)")) << Why();
    ASSERT_TRUE(test::WaitForLogText(Data(), "Запуск опроса устройств", kWaitMs));
    ASSERT_TRUE(test::WaitUntil([&] { return broker.LogCount("quarn-window-") > 0; }, kWaitMs)) << broker.LogText();

    // The tree has the focus: the device, then its tag group; the list
    // shows "T", and a double click on it opens the manual write.
    ASSERT_TRUE(Keys(Main(), "Down Right Right"));
    ASSERT_TRUE(SeenOnBus("T")) << Shown();
    ASSERT_TRUE(ClickOn("T", 2)) << Shown();
    // The value's field, the dialog's only one, has no label.
    ASSERT_TRUE(ClickInto("Ввод данных", "")) << Shown();
    ASSERT_TRUE(Type("Ввод данных", "12.5")) << Shown();
    ASSERT_TRUE(Keys("Ввод данных", "Return"));
    EXPECT_TRUE(Window.Gone("Ввод данных", kStepMs));

    EXPECT_TRUE(test::WaitUntil(
        [&] {
            const auto messages = subscriber.Messages();
            return std::any_of(messages.begin(), messages.end(),
                               [](const auto& m) { return m.Topic == "plant/t" && m.Payload == "12.5"; });
        },
        kWaitMs))
        << subscriber.LastPayload("plant/t");
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// An OPC client that connects while an editor is open starts polling for
// itself; the editor closes unapplied, and the tag typed there never comes.
TEST_F(WindowedEditingHostTest, AnOpcClientArrivingClosesAnOpenEditorWithNothingApplied)
{
    std::vector<std::string> busEnv;
    for (const auto& [name, value] : Environment())
        busEnv.push_back(name + "=" + value);
    FDaemon = std::make_unique<test::TDbusDaemon>(busEnv);
    test::TEnvironment reg = Environment();
    reg["QUARN_DBUS_SERVICE_DIR"] = FDaemon->ServiceDir();
    test::THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, reg, Window.Root.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    test::TMosquittoBroker broker;
    ASSERT_TRUE(Start(WriteMqttPlant(Window.Root.File("plant.cfx"), broker.Port()), "OPC сервер (Тегов: 1)")) << Why();

    // The tag group's popup: "Добавить тег...", a name typed, no OK.
    ASSERT_TRUE(Keys(Main(), "Down Right Right"));
    ASSERT_TRUE(OpenTagEditor()) << Why();
    ASSERT_TRUE(ClickInto(kTagDialog, "Имя тега")) << Shown();
    ASSERT_TRUE(Type(kTagDialog, "Расход")) << Shown();

    const std::string file = Window.Root.File("client");
    test::TEnvironment clientEnv = Environment();
    std::vector<std::string> env;
    for (const auto& [name, value] : clientEnv)
        env.push_back(name + "=" + value);
    test::TPeerProcess client;
    ASSERT_TRUE(client.Start({OPC_BUS_CLIENT_PATH, "Quarnhost.QuarnServer.1", file}, env, file + ".err", true,
                             [&] { return test::ReadFile(file).find("ready") != std::string::npos; }))
        << test::ReadFile(file) << test::ReadFile(file + ".err") << FDaemon->LogText();
    EXPECT_TRUE(test::WaitForLogText(Data(), "Запуск опроса устройств", kWaitMs));
    EXPECT_TRUE(Window.Gone(kTagDialog, kStepMs)) << Why();

    client.Kill();
    ASSERT_TRUE(test::WaitForLogText(Data(), "Останов опроса устройств", kWaitMs));
    EXPECT_TRUE(Window.Titled("OPC сервер (Тегов: 1)", kStepMs)) << Why();
    const auto names = Window.X.WindowNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "OPC сервер (Тегов: 2)"), 0);
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// An edit in the window marks the configuration changed, and a log viewer
// connected meanwhile gets the sources list again (channels and brokers may
// have changed with it).
TEST_F(WindowedEditingHostTest, AnEditSendsConnectedLogViewersTheSourcesAgain)
{
    ASSERT_TRUE(Start(WriteMqttPlant(Window.Root.File("plant.cfx"), 1), "OPC сервер (Тегов: 1)")) << Why();
    const auto nextSources = [](test::TLogStreamClient& viewer, int timeoutMs) {
        for (std::optional<test::TStreamFrame> frame; (frame = viewer.Next(timeoutMs));)
            if (frame->Code == 2)
                return frame;
        return std::optional<test::TStreamFrame>();
    };
    test::TLogStreamClient viewer = test::TLogStreamClient::WaitConnect(Window.Root.File("run") + "/QUARNPIPE", kWaitMs);
    ASSERT_TRUE(viewer.Connected());
    ASSERT_TRUE(nextSources(viewer, 5000)) << "the list a viewer gets on connecting";
    EXPECT_FALSE(nextSources(viewer, 1000)) << "nothing changed yet";

    ASSERT_TRUE(Keys(Main(), "Down Right Right"));
    ASSERT_TRUE(OpenTagEditor()) << Why();
    ASSERT_TRUE(ClickInto(kTagDialog, "Имя тега")) << Shown();
    ASSERT_TRUE(Type(kTagDialog, "Расход")) << Shown();
    ASSERT_TRUE(Keys(kTagDialog, "Return"));
    ASSERT_TRUE(Window.Titled("OPC сервер (Тегов: 2)", kStepMs)) << Why();

    const std::optional<test::TStreamFrame> after = nextSources(viewer, kStepMs);
    ASSERT_TRUE(after);
    EXPECT_NE(after->Xml.find("name=\"Цех\""), std::string::npos) << after->Xml;
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// Help, the data folder and the log viewer from the menus: the help file and
// the viewer come from the program's own folder (not the current one, not a
// path in the setting), files open through the desktop's opener found on
// PATH, every program by argument vector.
TEST_F(WindowedEditingHostTest, HelpDataFolderAndLogViewerOpenFromTheMenus)
{
    // The program in a folder of its own, next to its manual and its viewer.
    const std::string folder = Window.Root.File("program & co");
    std::filesystem::create_directories(folder);
    std::filesystem::create_hard_link(QUARNHOST_PATH, folder + "/Quarnhost");
    std::filesystem::create_hard_link(QUARNHOST_GUI_PATH, folder + "/QuarnhostGUI.so");
    test::WriteFile(folder + "/Quarn.pdf", "%PDF-1.4\n");
    const std::string recorded = Window.Root.File("recorded");
    test::WriteFile(folder + "/viewer.sh", "#!/bin/sh\necho \"viewer $#\" >> '" + recorded + "'\n");
    std::filesystem::create_directories(Window.Root.File("bin"));
    test::WriteFile(Window.Root.File("bin/xdg-open"), "#!/bin/sh\necho \"open $1\" >> '" + recorded + "'\n");
    chmod((folder + "/viewer.sh").c_str(), 0755);
    chmod(Window.Root.File("bin/xdg-open").c_str(), 0755);
    test::WriteFile(Data() + "/settings.xml", "<root><logviewer>/usr/bin/viewer.sh</logviewer></root>");
    test::TEnvironment env = Environment();
    env["PATH"] = Window.Root.File("bin") + ":/usr/bin:/bin";
    ASSERT_TRUE(Start(WriteMqttPlant(Window.Root.File("plant.cfx"), 1), "OPC сервер (Тегов: 1)", folder + "/Quarnhost", env))
        << Why();
    const auto lines = [&] {
        std::vector<std::string> all;
        std::istringstream in(test::ReadFile(recorded));
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    };

    // "Справка" > "Руководство пользователя".
    ASSERT_TRUE(FromMenu("Справка", "Down Return")) << Shown();
    ASSERT_TRUE(test::WaitUntil([&] { return lines().size() == 1; }, kWaitMs)) << Why();
    // "Работа", from its end: "Устройства по каналам", "Статистика", "Настройки...",
    // then "Открыть папку данных" and above it "Окно диагностики".
    ASSERT_TRUE(FromMenu("Работа", "Up Up Up Up Return")) << Shown();
    ASSERT_TRUE(test::WaitUntil([&] { return lines().size() == 2; }, kWaitMs)) << Why();
    ASSERT_TRUE(FromMenu("Работа", "Up Up Up Up Up Return")) << Shown();
    ASSERT_TRUE(test::WaitUntil([&] { return lines().size() == 3; }, kWaitMs)) << Why();
    EXPECT_EQ(lines(), (std::vector<std::string>{"open " + folder + "/Quarn.pdf", "open " + Data(), "viewer 0"}));
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// While polling runs, the button under the list asks the selected device for
// a poll out of turn, and says so in the log.
TEST_F(WindowedEditingHostTest, ThePollButtonAsksTheSelectedDeviceForAnImmediatePoll)
{
    const std::string config = Window.Root.File("plant.cfx");
    test::WriteFile(config, "<root><channels/><mqttbrokers/><groups/><devices><device type=\"mqtt\" name=\"Meter\">"
                            "<groups><group name=\"G\" parent=\"\"/></groups>"
                            "<tags><tag name=\"T\" type=\"5\" group=\"G\"/></tags></device></devices></root>");
    SetAutostart();
    ASSERT_TRUE(Start(config, "OPC сервер (Тегов: 1)")) << Why();
    ASSERT_TRUE(test::WaitForLogText(Data(), "Запуск опроса устройств", kWaitMs));
    const std::string asked = "Команда от пользователя на внеочередной опрос устройства - Meter";
    ASSERT_TRUE(Keys(Main(), "Down Right Right"));
    // The window made to fit the screen; the button at its bottom right
    // comes onto the screen.
    const std::string poll = "Опросить";
    ASSERT_TRUE(Do(Main(), "search --sync --onlyvisible --name '^OPC' windowsize --sync %1 780 580"));
    std::optional<std::pair<int, int>> at;
    ASSERT_TRUE(test::WaitForScreen(
        [&] {
            at = A11y.CentreOf(Main(), poll);
            return at && at->first < 780 && at->second < 580;
        },
        kStepMs, 100))
        << Shown();
    ASSERT_TRUE(Do(Main(), ClickArgs(at)));
    EXPECT_TRUE(test::WaitForLogText(Data(), asked, kWaitMs))
        << ::testing::PrintToString(test::AppLogTexts(Data()));
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// The user adds one tag of each simulation type through the tag editor,
// the type chosen by keys in its combo box, and saves: the file holds the
// twelve tags under the names typed, each of its type.
TEST_F(WindowedEditingHostTest, ATagOfEachSimulationTypeMadeInTheEditorIsSavedWithItsType)
{
    const std::string config = Window.Root.File("plant.cfx");
    test::WriteFile(config, "<root><channels/><mqttbrokers/><groups/><devices><device type=\"simulation\" name=\"Sim\">"
                            "<groups><group name=\"G\" parent=\"\"/></groups><tags/></device></devices></root>");
    ASSERT_TRUE(Start(config, "OPC сервер (Тегов: 0)")) << Why();
    // The combo box's items in their order, and the name each tag gets.
    const std::vector<std::pair<std::string, VARTYPE>> types = {
        {"Bool", VT_BOOL},  {"Byte", VT_UI1},  {"ShortInt", VT_I1}, {"Word", VT_UI2},
        {"SmallInt", VT_I2}, {"Integer", VT_I4}, {"DWord", VT_UI4}, {"Int64", VT_I8},
        {"Float", VT_R4},   {"Double", VT_R8}, {"DateTime", VT_DATE}, {"String", VT_BSTR},
    };
    // The tree has the focus: the device, then its tag group.
    ASSERT_TRUE(Keys(Main(), "Down Right Right"));
    for (size_t i = 0; i < types.size(); ++i) {
        const std::string name = "v" + types[i].first;
        SCOPED_TRACE(name);
        // A click on the group's node: the tree takes the focus with the group
        // selected, whatever the last dialog left; its popup's first item.
        ASSERT_TRUE(ClickOn("G")) << Shown();
        ASSERT_TRUE(OpenTagEditor()) << Why();
        // The name, then past the description to the type's combo box, from
        // its first item down.
        ASSERT_TRUE(ClickInto(kTagDialog, "Имя тега")) << Shown();
        ASSERT_TRUE(Type(kTagDialog, name)) << Shown();
        std::string keys = "Tab Tab Home";
        for (size_t down = 0; down < i; ++down)
            keys += " Down";
        ASSERT_TRUE(Keys(kTagDialog, keys));
        ASSERT_TRUE(test::WaitForScreen(
            [&] {
                const auto focused = A11y.Focused();
                return focused && focused->Name == types[i].first;
            },
            kStepMs, 100))
            << Shown();
        ASSERT_TRUE(Keys(kTagDialog, "Return"));
        ASSERT_TRUE(Window.Titled("OPC сервер (Тегов: " + std::to_string(i + 1) + ")", kStepMs)) << Why();
    }

    ASSERT_TRUE(Keys(Main(), "ctrl+s"));
    ASSERT_TRUE(test::WaitForLogText(Data(), "Сохранение конфигурации в файл: " + config, kWaitMs)) << Why();
    // The save is through once the file holds the last tag.
    EXPECT_TRUE(test::WaitUntil([&] { return test::ReadFile(config).find("\"vString\"") != std::string::npos; }, kWaitMs));
    EXPECT_EQ(Window.Stop(), 0) << Why() << ::testing::PrintToString(Window.X.WindowNames());

    TConfiguration saved;
    saved.LoadConfig(config);
    ASSERT_EQ(saved.ErrorMessage(), "");
    std::map<std::string, VARTYPE> found;
    for (int d = 0; d < saved.Devices().Count(); ++d) {
        TDevice* device = saved.Devices().GetDevice(d);
        if (device->Name() != "Sim")
            continue;
        for (int t = 0; t < device->Tags().Count(); ++t)
            found[std::string(device->Tags().GetItem(t)->Name())] = device->Tags().GetItem(t)->vType();
    }
    std::map<std::string, VARTYPE> expected;
    for (const auto& [text, type] : types)
        expected["v" + text] = type;
    EXPECT_EQ(found, expected);
}

} // namespace quarn
