// The Abak+ device dialog of the real program on a virtual X server: its
// parameter base read out of a controller behind a pty, watched through the
// texts the dialog shows (the accessibility bus), and a polling start by an
// OPC client in the middle of a read.
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/WindowsOnBus.h"
#include "tests/drivers/modbus/ReferenceFrames.h"
#include "tests/drivers/modbus/abak/AbakBasePages.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PtyPeer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace quarn {
namespace {

constexpr int kWaitMs = 60000;
const std::string kDialog = "Настройка ИВК АБАК+";
const std::string kReadCaption = "Прочитать базу параметров";
const std::string kPageCaption = "Остановить чтение базы параметров (стр. ";

// An Abak+ controller behind a pty: it serves a base of version 46 as
// Pages pages, each answered after DelayMs, and zeros from its registers.
class TSlowAbakLine {
public:
    TSlowAbakLine(const std::string& link, int pages, int delayMs, int announced = -1)
        : FPages(test::AbakTestBaseXml(46), pages), FPty(link),
          FPeer(FPty, [this, delayMs](test::TPtyPeer& line, const std::vector<uint8_t>& request) {
              if (request.size() != 8)
                  return;
              if (request[1] == 3 || request[1] == 4) {
                  std::vector<uint8_t> pdu = {request[0], request[1], static_cast<uint8_t>(request[5] * 2)};
                  pdu.resize(3 + request[5] * 2u, 0);
                  line.Write(test::RTUFrame(pdu));
                  return;
              }
              if (request[1] != 0x14)
                  return;
              // Whatever comes while a page is unanswered was written by a
              // second user of the line.
              if (!line.ReadRequest(delayMs).empty())
                  ++FOverlaps;
              line.Write(test::RTUFrame(FPages.Answer(test::TAbakBasePages::PageOf(request))));
          })
    {
        FPages.Announced = announced;
    }
    const std::string& Link() const { return FPty.LinkPath(); }
    // The functions of the requests in the order they came.
    std::vector<uint8_t> Functions() const
    {
        std::vector<uint8_t> functions;
        for (const auto& seen : FPeer.Seen())
            if (seen.Request.size() > 1)
                functions.push_back(seen.Request[1]);
        return functions;
    }
    size_t Count(uint8_t function) const
    {
        const auto functions = Functions();
        return static_cast<size_t>(std::count(functions.begin(), functions.end(), function));
    }
    // Requests written while a page was being answered.
    int Overlaps() const { return FOverlaps; }
    // Requests other than page reads: polling.
    size_t Polls() const { return Functions().size() - Count(0x14); }

private:
    std::atomic<int> FOverlaps{0};
    test::TAbakBasePages FPages;
    test::TPtyPeer FPty;
    test::TScriptedPeer FPeer; // last: its thread uses the pages
};

class AbakWindowsHostTest : public test::TWindowsOnBusTest {
protected:
    AbakWindowsHostTest()
    {
        InitMQTTLibrary();
        RegisterModbusDriver();
        std::filesystem::create_directories(Window.Data() + "/xparams");
        test::WriteFile(Window.Data() + "/xparams/xparams_45.xml", test::AbakTestBaseXml(45));
    }

    // The device "Абак" on the serial line to Link, base 45, one tag at
    // the controller's hour register.
    std::string Configuration(const std::string& link)
    {
        TConfiguration config;
        test::AddSerialChannel(config, "Линия", link, 3000, 20);
        const std::string path = Window.Root.File("saved.cfx");
        test::SaveHostConfiguration(
            config, 1, "quarn-abak-window",
            "<device type=\"abakplus\" name=\"Абак\" channel=\"Линия\" id=\"1\" basenum=\"45\" period1=\"100\" "
            "trycount=\"1\" trydelay=\"50\" enablepollwithoutopc=\"-1\"><groups><group name=\"G\" parent=\"\"/></groups>"
            "<tags><tag name=\"Hour\" group=\"G\" abaktagname=\"HOUR\"/></tags></device>",
            path);
        return test::ReadFile(path);
    }

    // Starts the program with its window on the accessibility bus.
    bool Launch(const std::string& configuration, test::TEnvironment extra = {})
    {
        return TWindowsOnBusTest::Launch(configuration, "OPC сервер (Тегов: 1)", extra);
    }

    // The device's popup, first item: its dialog.
    bool OpenDialog()
    {
        return Keys(Main(), "Down") && OpenPopup(Main()) && InPopup("Down Return") && Active(kDialog);
    }
    // The version box's list opened by a click, its first item taken.
    bool ChooseFirstVersion()
    {
        return OpenPopup(kDialog, ClickArgs(A11y.CentreOf(kDialog, "45"))) && InPopup("Home Return");
    }
};

} // namespace

// The read button reads the controller's base page by page: the button
// counts the pages each second, the end is reported, the base is stored in
// the data folder and its version is offered first in the version box.
TEST_F(AbakWindowsHostTest, TheBaseIsReadPageByPageAndItsVersionOffered)
{
    const int pages = static_cast<int>(test::AbakTestBaseXml(46).size() / 200);
    TSlowAbakLine controller(Window.Root.File("ttyAbak"), pages, 400);
    ASSERT_TRUE(Launch(Configuration(controller.Link()))) << Why();
    ASSERT_TRUE(OpenDialog()) << Why();
    ASSERT_TRUE(SeenOnBus(kReadCaption)) << Shown();

    ASSERT_TRUE(A11y.Press(kDialog, kReadCaption));
    std::string caption;
    ASSERT_TRUE(test::WaitForScreen([&] { return !(caption = A11y.NameStartingWith(kPageCaption)).empty(); }, kWaitMs, 100))
        << Shown();
    std::smatch page;
    ASSERT_TRUE(std::regex_match(caption, page, std::regex(R"(.*\(стр\. (\d+) из (\d+)\))"))) << caption;
    EXPECT_EQ(std::stoi(page[2]), pages) << caption;
    EXPECT_LE(std::stoi(page[1]), pages + 1) << caption;
    EXPECT_GE(controller.Count(0x14), 1u);

    ASSERT_TRUE(Window.Titled("База параметров", kWaitMs)) << Why();
    EXPECT_TRUE(SeenOnBus("База параметров успешно прочитана!")) << Shown();
    EXPECT_EQ(controller.Count(0x14), static_cast<size_t>(pages + 2)) << "page 0, then pages 1.." << pages + 1;
    EXPECT_EQ(test::ReadFile(Window.Data() + "/xparams/xparams_46.xml"), test::AbakTestBaseXml(46));
    ASSERT_TRUE(A11y.Press("База параметров", "OK"));
    ASSERT_TRUE(Window.Gone("База параметров", kWaitMs));
    EXPECT_TRUE(SeenOnBus(kReadCaption));

    // The version box (its current item, then its list) lists the new
    // version first, and it can be chosen there.
    const auto versionBox = [&] {
        std::vector<std::string> names = A11y.Names();
        std::erase(names, std::string());
        const auto group = std::find(names.begin(), names.end(), " База параметров ");
        return names.end() - group < 4 ? std::vector<std::string>() : std::vector<std::string>(group + 1, group + 4);
    };
    EXPECT_EQ(versionBox(), (std::vector<std::string>{"45", "46", "45"})) << Shown();
    ASSERT_TRUE(ChooseFirstVersion()) << Shown();
    EXPECT_TRUE(test::WaitForScreen([&] { return versionBox() == std::vector<std::string>{"46", "46", "45"}; }, kWaitMs, 200))
        << Shown();
    ASSERT_TRUE(A11y.Press(kDialog, "Отмена"));
    ASSERT_TRUE(Window.Gone(kDialog, kWaitMs)) << Why();
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// OK after a read with the new version chosen: the main window keeps
// running and Save stores the version. The main list once still showed the
// device's freed tags while the tree was rebuilt, and a repaint then (or a
// key pressed at once) crashed the program.
TEST_F(AbakWindowsHostTest, OkAfterAReadTakesTheNewVersionAndSaveStoresIt)
{
    const int pages = static_cast<int>(test::AbakTestBaseXml(46).size() / 200);
    TSlowAbakLine controller(Window.Root.File("ttyAbak"), pages, 50);
    ASSERT_TRUE(Launch(Configuration(controller.Link()))) << Why();
    ASSERT_TRUE(OpenDialog()) << Why();
    ASSERT_TRUE(SeenOnBus(kReadCaption)) << Shown();
    ASSERT_TRUE(A11y.Press(kDialog, kReadCaption));
    ASSERT_TRUE(Window.Titled("База параметров", kWaitMs)) << Why();
    ASSERT_TRUE(A11y.Press("База параметров", "OK"));
    ASSERT_TRUE(Window.Gone("База параметров", kWaitMs));
    ASSERT_TRUE(ChooseFirstVersion()) << Shown();
    const auto chosen = [&] {
        std::vector<std::string> names = A11y.Names();
        const auto group = std::find(names.begin(), names.end(), " База параметров ");
        return group != names.end() && group + 1 != names.end() && group[1] == "46";
    };
    ASSERT_TRUE(test::WaitForScreen(chosen, kWaitMs, 200)) << Shown();
    ASSERT_TRUE(A11y.Press(kDialog, "OK"));
    ASSERT_TRUE(Window.Gone(kDialog, kWaitMs)) << Why();

    ASSERT_TRUE(Window.Host->Running()) << Why();
    ASSERT_TRUE(Keys(Main(), "ctrl+s")) << Why();
    EXPECT_TRUE(test::WaitForLogText(Window.Data(), "Сохранение конфигурации в файл: " + Config, kWaitMs)) << Why();
    EXPECT_TRUE(test::WaitForScreen([&] { return test::ReadFile(Config).find("basenum=\"46\"") != std::string::npos; },
                                    kWaitMs, 200))
        << test::ReadFile(Config);
    EXPECT_TRUE(Window.Host->Running()) << Why();
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// An OPC client that connects during a read starts polling: the read is
// stopped and waited for before polling opens the line (no page is asked
// after the first poll), the dialog closes as by Cancel without a word, and
// neither the base nor the name typed in the dialog is taken.
TEST_F(AbakWindowsHostTest, PollingStartedDuringAReadStopsItFirstAndTakesNothing)
{
    // A slow controller that announces more pages than any read gets
    // through: a page is nearly always being answered.
    const int pages = static_cast<int>(test::AbakTestBaseXml(46).size() / 200);
    TSlowAbakLine controller(Window.Root.File("ttyAbak"), pages, 1500, 65535);
    std::vector<std::string> busEnv;
    for (const auto& [name, value] : test::WindowedEnvironment(Window.Root, Window.X.Display()))
        busEnv.push_back(name + "=" + value);
    test::TDbusDaemon opcBus(busEnv);
    test::TEnvironment reg = test::WindowedEnvironment(Window.Root, Window.X.Display());
    reg["QUARN_DBUS_ADDRESS"] = opcBus.Address();
    reg["QUARN_DBUS_SERVICE_DIR"] = opcBus.ServiceDir();
    test::THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, reg, Window.Root.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    ASSERT_TRUE(Launch(Configuration(controller.Link()), {{"QUARN_DBUS_ADDRESS", opcBus.Address()}})) << Why();
    ASSERT_TRUE(OpenDialog()) << Why();
    ASSERT_TRUE(SeenOnBus(kReadCaption)) << Shown();
    ASSERT_TRUE(ClickInto(kDialog, "Имя устройства")) << Shown();
    ASSERT_TRUE(Type(kDialog, "Renamed")) << Shown();
    ASSERT_TRUE(A11y.Press(kDialog, kReadCaption));
    ASSERT_TRUE(test::WaitUntil([&] { return controller.Count(0x14) >= 2; }, kWaitMs));

    const std::string file = Window.Root.File("client");
    std::vector<std::string> clientEnv;
    for (const auto& [name, value] : reg)
        clientEnv.push_back(name + "=" + value);
    test::TPeerProcess client;
    ASSERT_TRUE(client.Start({OPC_BUS_CLIENT_PATH, "Quarnhost.QuarnServer.1", file}, clientEnv, file + ".err", true,
                             [&] { return test::ReadFile(file).find("ready") != std::string::npos; }))
        << test::ReadFile(file) << test::ReadFile(file + ".err") << opcBus.LogText();
    EXPECT_TRUE(test::WaitForLogText(Window.Data(), "Запуск опроса устройств", kWaitMs));
    EXPECT_TRUE(Window.Gone(kDialog, kWaitMs)) << Why();
    // Polling asks the controller's hour several times.
    ASSERT_TRUE(test::WaitUntil([&] { return controller.Polls() >= 5; }, kWaitMs)) << Why();

    const std::vector<uint8_t> functions = controller.Functions();
    const auto firstPoll = std::find_if(functions.begin(), functions.end(), [](uint8_t f) { return f != 0x14; });
    EXPECT_EQ(std::find(firstPoll, functions.end(), 0x14), functions.end())
        << "a page asked after polling began: " << ::testing::PrintToString(functions);
    EXPECT_EQ(controller.Overlaps(), 0) << "polling wrote to the line while the read waited for a page";
    EXPECT_FALSE(std::filesystem::exists(Window.Data() + "/xparams/xparams_46.xml"));
    EXPECT_FALSE(Window.Shown("База параметров")) << "a stop is reported by no message";
    EXPECT_TRUE(SeenOnBus("Абак (ИВК АБАК+)")) << Shown();
    EXPECT_TRUE(A11y.NameStartingWith("Renamed").empty()) << Shown();
    const std::vector<std::string> lines = test::AppLogTexts(Window.Data());
    const auto read = std::find(lines.begin(), lines.end(), "Чтение XParams по Modbus");
    EXPECT_NE(read, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(read, lines.end(), "Запуск опроса устройств"), lines.end()) << ::testing::PrintToString(lines);

    client.Kill();
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

} // namespace quarn
