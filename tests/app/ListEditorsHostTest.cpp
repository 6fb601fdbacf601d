// The channels and MQTT brokers editors of the real program's window, driven
// with keys on a virtual X server: the port typed into each editor is the
// one polling uses once started.
#include "tests/app/WindowedHostSupport.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/support/MosquittoBroker.h"

#include <csignal>
#include <gtest/gtest.h>

namespace quarn {

namespace {

constexpr int kWaitMs = test::kWindowWaitMs;

// Channel "A" and broker "Цех" point at port 1, where nothing listens; the
// Modbus device reads register 10 over "A" and publishes it to "Цех".
const char kConfiguration[] =
    "<root><channels><channel type=\"ethernet\" name=\"A\" host=\"127.0.0.1\" port=\"1\" recperiod=\"200\" "
    "timeout=\"500\" interval=\"5\" delay=\"0\"/></channels>"
    "<mqttbrokers><broker name=\"Цех\" host=\"127.0.0.1\" port=\"1\" reconect_period=\"300\"/></mqttbrokers>"
    "<groups/><devices><device type=\"modbus\" name=\"PLC\" channel=\"A\" id=\"1\" writepoll=\"0\">"
    "<groups><group name=\"G\" parent=\"\"/></groups>"
    "<blocks><block name=\"Defaults\" period=\"100\" rperiod=\"100\" trycount=\"1\" trydelay=\"200\" "
    "startreg=\"490\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks>"
    "<tags><tag name=\"R10\" type=\"18\" group=\"G\" addr=\"10\" space=\"2\" broker=\"Цех\" topic=\"plant/r10\" "
    "publish=\"-1\"/></tags></device></devices></root>";

} // namespace

TEST(ListEditorsHostTest, PortsTypedIntoTheEditorsAreWhatPollingUses)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    test::TLibmodbusTCPServer plc(1, 0, 100);
    plc.Mapping()->tab_registers[10] = 1234;
    test::TMosquittoBroker broker;
    test::TMqttTestClient subscriber;
    ASSERT_TRUE(subscriber.Connect(broker.Port()));
    ASSERT_TRUE(subscriber.Subscribe("plant/r10", 1));

    test::TWindowedHost window;
    ASSERT_TRUE(window.X.Started());
    const std::string data = window.Data();
    window.Launch(kConfiguration);
    test::THostProcess& host = *window.Host;
    const auto shown = [&](const std::string& title) { return window.Titled(title); };
    const auto gone = [&](const std::string& title) { return window.Gone(title); };
    ASSERT_TRUE(shown("OPC сервер (Тегов: 1)")) << host.Stderr();
    ASSERT_TRUE(host.Running()) << host.Stderr();
    const auto run = [&](const std::string& args) { return window.Keys(args); };
    const auto focusMain = [&] { return window.FocusMain(); };

    // "Конфигурация": its last two items are the channels and the brokers editors.
    ASSERT_TRUE(focusMain());
    ASSERT_TRUE(run("key --delay 150 alt Right Down Up Up Return"));
    ASSERT_TRUE(shown("Каналы связи")) << host.Stderr();
    // A click into the port of "A", the first row, shown at once (the
    // dialog's layout is fixed: the fifth row of the fields on the right).
    ASSERT_TRUE(run("sleep 0.5 getwindowfocus mousemove --window %1 760 138 click 1 sleep 0.3 key ctrl+a"));
    ASSERT_TRUE(run("type --delay 30 '" + std::to_string(plc.Port()) + "'"));
    ASSERT_TRUE(run("key Return"));
    ASSERT_TRUE(gone("Каналы связи"));

    ASSERT_TRUE(focusMain());
    ASSERT_TRUE(run("key --delay 150 alt Right Down Up Return"));
    ASSERT_TRUE(shown("Настройка связи с MQTT брокерами")) << host.Stderr();
    // The port, the third row of the settings.
    ASSERT_TRUE(run("sleep 0.5 getwindowfocus mousemove --window %1 560 86 click 1 sleep 0.3 key ctrl+a"));
    ASSERT_TRUE(run("type --delay 30 '" + std::to_string(broker.Port()) + "'"));
    ASSERT_TRUE(run("key Return"));
    ASSERT_TRUE(gone("Настройка связи с MQTT брокерами"));

    // "Работа" > "Запуск опроса".
    ASSERT_TRUE(focusMain());
    ASSERT_TRUE(run("key --delay 150 alt Right Right Right Right Down Return"));
    EXPECT_TRUE(test::WaitForLogText(data, "Запуск опроса устройств", kWaitMs));
    EXPECT_TRUE(test::WaitForScreen([&] { return plc.Served() > 0; })) << "the device polls the server's port";
    EXPECT_TRUE(subscriber.WaitMessages("plant/r10", 1, kWaitMs)) << broker.LogText();
    if (!subscriber.Messages().empty())
        EXPECT_EQ(subscriber.Messages().back().Payload, std::string("\xD2\x04", 2)) << "1234, low byte first";

    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
}

} // namespace quarn
