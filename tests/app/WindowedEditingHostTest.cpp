// Editing and commands on the real program's window by the user's keys and
// mouse (xdotool on a virtual X server), with its real peers: a broker that
// carries a manual write to a subscriber, an OPC client whose arrival ends
// an open editor, and stand-ins for the programs it opens files with.
#include "engine/Configuration.h"
#include "engine/SimulationDevice.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/app/WindowedHostSupport.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/LogStreamClient.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PtyPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// The first row of the list, in the main window of its first size.
constexpr int kFirstRowX = 350, kFirstRowY = 105;
// The menu bar's "Работа" and "Справка".
constexpr int kWorkMenuX = 286, kHelpMenuX = 350;

// The real program on its own X server, with folders of its own.
class WindowedEditingHostTest : public ::testing::Test {
protected:
    WindowedEditingHostTest()
    {
        std::filesystem::create_directories(Data());
        std::filesystem::create_directories(FRoot.File("xdg"));
        chmod(FRoot.File("xdg").c_str(), 0700);
    }

    std::string Data() const { return FRoot.File("data"); }

    test::TEnvironment Environment() const
    {
        test::TEnvironment env = test::WindowedEnvironment(FRoot, FX.Display());
        if (FDaemon)
            env["QUARN_DBUS_ADDRESS"] = FDaemon->Address();
        return env;
    }

    // Polling starts with the window: the autostart entry is there.
    void SetAutostart()
    {
        std::filesystem::create_directories(FRoot.File("config/autostart"));
        test::WriteFile(FRoot.File("config/autostart/quarn.desktop"),
                        "[Desktop Entry]\nType=Application\nName=Quarn\nExec=\"" QUARNHOST_PATH "\"\n");
    }

    // The program over Config; false when its window never showed Title.
    bool Start(const std::string& config, const std::string& title, const std::string& program = QUARNHOST_PATH,
               test::TEnvironment env = {})
    {
        if (env.empty())
            env = Environment();
        FHost = std::make_unique<test::THostProcess>(program, std::vector<std::string>{"-CONFIG:" + config}, env,
                                                     FRoot.File("out"));
        return Titled(title) && FHost->Running() && test::FocusMainWindow(FX);
    }
    bool Titled(const std::string& title, bool shown = true)
    {
        return test::WaitUntil(
            [&] { return test::WindowShown(FX, title) == shown || !FHost->Running(); },
            kWaitMs);
    }
    bool Keys(const std::string& args) { return test::Xdotool(FX, args); }
    // A double click at X, Y of the main window's client area.
    bool DoubleClick(int x, int y)
    {
        return Keys("search --sync --onlyvisible --name '^OPC' mousemove --sync --window %1 " + std::to_string(x) + " " +
                    std::to_string(y) + " sleep 0.3 click --repeat 2 --delay 80 1");
    }
    std::optional<int> Stop()
    {
        FHost->Signal(SIGTERM);
        return FHost->Wait(kWaitMs);
    }
    std::string Why() const { return FHost ? FHost->Stderr() : std::string(); }

    test::TempDir FRoot;
    test::TXServer FX{FRoot.File("xvfb.log")};
    std::unique_ptr<test::TDbusDaemon> FDaemon;
    std::unique_ptr<test::THostProcess> FHost;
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
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    ASSERT_TRUE(FX.Started());
    test::TMosquittoBroker broker;
    test::TMqttTestClient subscriber;
    ASSERT_TRUE(subscriber.Connect(broker.Port()));
    ASSERT_TRUE(subscriber.Subscribe("plant/t", 0));
    SetAutostart();
    ASSERT_TRUE(Start(WriteMqttPlant(FRoot.File("plant.cfx"), broker.Port()), "OPC сервер (Тегов: 1)")) << Why();
    ASSERT_TRUE(test::WaitForLogText(Data(), "Запуск опроса устройств", kWaitMs));
    ASSERT_TRUE(test::WaitUntil([&] { return broker.LogCount("quarn-window-") > 0; }, kWaitMs)) << broker.LogText();

    // The tree has the focus: the device, then its tag group; the list shows "T".
    ASSERT_TRUE(Keys("key --delay 150 Down Right Right"));
    ASSERT_TRUE(DoubleClick(kFirstRowX, kFirstRowY));
    ASSERT_TRUE(Titled("Ввод данных")) << Why();
    // No window manager gives the dialog the focus: a click into its field,
    // the dialog stands over the middle of the window.
    ASSERT_TRUE(Keys("search --sync --onlyvisible --name '^OPC' mousemove --sync --window %1 490 250 click 1"));
    ASSERT_TRUE(Keys("key ctrl+a type --delay 30 '12.5'"));
    ASSERT_TRUE(Keys("key Return"));
    EXPECT_TRUE(Titled("Ввод данных", false));

    EXPECT_TRUE(test::WaitUntil(
        [&] {
            const auto messages = subscriber.Messages();
            return std::any_of(messages.begin(), messages.end(),
                               [](const auto& m) { return m.Topic == "plant/t" && m.Payload == "12.5"; });
        },
        kWaitMs))
        << subscriber.LastPayload("plant/t");
    EXPECT_EQ(Stop(), 0) << Why();
}

// An OPC client that connects while an editor is open starts polling for
// itself; the editor closes unapplied, and the tag typed there never comes.
TEST_F(WindowedEditingHostTest, AnOpcClientArrivingClosesAnOpenEditorWithNothingApplied)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    ASSERT_TRUE(FX.Started());
    std::vector<std::string> busEnv;
    for (const auto& [name, value] : Environment())
        busEnv.push_back(name + "=" + value);
    FDaemon = std::make_unique<test::TDbusDaemon>(busEnv);
    test::TEnvironment reg = Environment();
    reg["QUARN_DBUS_SERVICE_DIR"] = FDaemon->ServiceDir();
    test::THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, reg, FRoot.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    test::TMosquittoBroker broker;
    ASSERT_TRUE(Start(WriteMqttPlant(FRoot.File("plant.cfx"), broker.Port()), "OPC сервер (Тегов: 1)")) << Why();

    // The tag group's popup: "Добавить тег...", a name typed, no OK.
    ASSERT_TRUE(Keys("key --delay 150 Down Right Right"));
    ASSERT_TRUE(Keys("key Menu"));
    ASSERT_TRUE(Keys("sleep 1 key --delay 100 Down Return"));
    ASSERT_TRUE(Titled("Настройки тега")) << Why();
    ASSERT_TRUE(Keys("key ctrl+a type --delay 30 'Расход'"));

    const std::string file = FRoot.File("client");
    test::TEnvironment clientEnv = Environment();
    std::vector<std::string> env;
    for (const auto& [name, value] : clientEnv)
        env.push_back(name + "=" + value);
    test::TPeerProcess client;
    ASSERT_TRUE(client.Start({OPC_BUS_CLIENT_PATH, "Quarnhost.QuarnServer.1", file}, env, file + ".err", true,
                             [&] { return test::ReadFile(file).find("ready") != std::string::npos; }))
        << test::ReadFile(file) << test::ReadFile(file + ".err") << FDaemon->LogText();
    EXPECT_TRUE(test::WaitForLogText(Data(), "Запуск опроса устройств", kWaitMs));
    EXPECT_TRUE(Titled("Настройки тега", false)) << Why();

    client.Kill();
    ASSERT_TRUE(test::WaitForLogText(Data(), "Останов опроса устройств", kWaitMs));
    EXPECT_TRUE(Titled("OPC сервер (Тегов: 1)")) << Why();
    const auto names = FX.WindowNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "OPC сервер (Тегов: 2)"), 0);
    EXPECT_EQ(Stop(), 0) << Why();
}

// An edit in the window marks the configuration changed, and a log viewer
// connected meanwhile gets the sources list again (channels and brokers may
// have changed with it).
TEST_F(WindowedEditingHostTest, AnEditSendsConnectedLogViewersTheSourcesAgain)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    ASSERT_TRUE(FX.Started());
    ASSERT_TRUE(Start(WriteMqttPlant(FRoot.File("plant.cfx"), 1), "OPC сервер (Тегов: 1)")) << Why();
    const auto nextSources = [](test::TLogStreamClient& viewer, int timeoutMs) {
        for (std::optional<test::TStreamFrame> frame; (frame = viewer.Next(timeoutMs));)
            if (frame->Code == 2)
                return frame;
        return std::optional<test::TStreamFrame>();
    };
    test::TLogStreamClient viewer = test::TLogStreamClient::WaitConnect(FRoot.File("run") + "/QUARNPIPE", kWaitMs);
    ASSERT_TRUE(viewer.Connected());
    ASSERT_TRUE(nextSources(viewer, 5000)) << "the list a viewer gets on connecting";
    EXPECT_FALSE(nextSources(viewer, 1000)) << "nothing changed yet";

    ASSERT_TRUE(Keys("key --delay 150 Down Right Right"));
    ASSERT_TRUE(Keys("key Menu"));
    ASSERT_TRUE(Keys("sleep 1 key --delay 100 Down Return"));
    ASSERT_TRUE(Titled("Настройки тега")) << Why();
    ASSERT_TRUE(Keys("key ctrl+a type --delay 30 'Расход'"));
    ASSERT_TRUE(Keys("key Return"));
    ASSERT_TRUE(Titled("OPC сервер (Тегов: 2)")) << Why();

    const std::optional<test::TStreamFrame> after = nextSources(viewer, 5000);
    ASSERT_TRUE(after);
    EXPECT_NE(after->Xml.find("name=\"Цех\""), std::string::npos) << after->Xml;
    EXPECT_EQ(Stop(), 0) << Why();
}

// Help, the data folder and the log viewer from the menus: the help file and
// the viewer come from the program's own folder (not the current one, not a
// path in the setting), files open through the desktop's opener found on
// PATH, every program by argument vector.
TEST_F(WindowedEditingHostTest, HelpDataFolderAndLogViewerOpenFromTheMenus)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    ASSERT_TRUE(FX.Started());
    // The program in a folder of its own, next to its manual and its viewer.
    const std::string folder = FRoot.File("program & co");
    std::filesystem::create_directories(folder);
    std::filesystem::create_hard_link(QUARNHOST_PATH, folder + "/Quarnhost");
    test::WriteFile(folder + "/Quarn.pdf", "%PDF-1.4\n");
    const std::string recorded = FRoot.File("recorded");
    test::WriteFile(folder + "/viewer.sh", "#!/bin/sh\necho \"viewer $#\" >> '" + recorded + "'\n");
    std::filesystem::create_directories(FRoot.File("bin"));
    test::WriteFile(FRoot.File("bin/xdg-open"), "#!/bin/sh\necho \"open $1\" >> '" + recorded + "'\n");
    chmod((folder + "/viewer.sh").c_str(), 0755);
    chmod(FRoot.File("bin/xdg-open").c_str(), 0755);
    test::WriteFile(Data() + "/settings.xml", "<root><logviewer>/usr/bin/viewer.sh</logviewer></root>");
    test::TEnvironment env = Environment();
    env["PATH"] = FRoot.File("bin") + ":/usr/bin:/bin";
    ASSERT_TRUE(Start(WriteMqttPlant(FRoot.File("plant.cfx"), 1), "OPC сервер (Тегов: 1)", folder + "/Quarnhost", env))
        << Why();
    const auto lines = [&] {
        std::vector<std::string> all;
        std::istringstream in(test::ReadFile(recorded));
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    };
    const auto menu = [&](int x, const std::string& keys) {
        // No --sync: the pointer may already be there.
        return Keys("search --sync --onlyvisible --name '^OPC' mousemove --window %1 " + std::to_string(x) +
                    " 8 sleep 0.3 click 1 sleep 1 key --delay 150 " + keys);
    };

    // "Справка" > "Руководство пользователя".
    ASSERT_TRUE(menu(kHelpMenuX, "Down Return"));
    ASSERT_TRUE(test::WaitUntil([&] { return lines().size() == 1; }, kWaitMs)) << Why();
    // "Работа", from its end: "Устройства по каналам", "Статистика", "Настройки...",
    // then "Открыть папку данных" and above it "Окно диагностики".
    ASSERT_TRUE(menu(kWorkMenuX, "Up Up Up Up Return"));
    ASSERT_TRUE(test::WaitUntil([&] { return lines().size() == 2; }, kWaitMs)) << Why();
    ASSERT_TRUE(menu(kWorkMenuX, "Up Up Up Up Up Return"));
    ASSERT_TRUE(test::WaitUntil([&] { return lines().size() == 3; }, kWaitMs)) << Why();
    EXPECT_EQ(lines(), (std::vector<std::string>{"open " + folder + "/Quarn.pdf", "open " + Data(), "viewer 0"}));
    EXPECT_EQ(Stop(), 0) << Why();
}

// While polling runs, the button under the list asks the selected device for
// a poll out of turn, and says so in the log.
TEST_F(WindowedEditingHostTest, ThePollButtonAsksTheSelectedDeviceForAnImmediatePoll)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    ASSERT_TRUE(FX.Started());
    const std::string config = FRoot.File("plant.cfx");
    test::WriteFile(config, "<root><channels/><mqttbrokers/><groups/><devices><device type=\"mqtt\" name=\"Meter\">"
                            "<groups><group name=\"G\" parent=\"\"/></groups>"
                            "<tags><tag name=\"T\" type=\"5\" group=\"G\"/></tags></device></devices></root>");
    SetAutostart();
    ASSERT_TRUE(Start(config, "OPC сервер (Тегов: 1)")) << Why();
    ASSERT_TRUE(test::WaitForLogText(Data(), "Запуск опроса устройств", kWaitMs));
    const std::string asked = "Команда от пользователя на внеочередной опрос устройства - Meter";
    ASSERT_TRUE(Keys("key --delay 150 Down Right Right"));
    // The window fits the screen; the button sits at its bottom right.
    ASSERT_TRUE(Keys("search --sync --onlyvisible --name '^OPC' windowsize --sync %1 780 580"));
    ASSERT_TRUE(Keys("sleep 1 search --sync --onlyvisible --name '^OPC' mousemove --window %1 735 544 sleep 0.5 click 1"));
    EXPECT_TRUE(test::WaitForLogText(Data(), asked, kWaitMs))
        << ::testing::PrintToString(test::AppLogTexts(Data()));
    EXPECT_EQ(Stop(), 0) << Why();
}

} // namespace quarn
