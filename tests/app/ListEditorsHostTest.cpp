// The channels and MQTT brokers editors of the real program's window, driven
// with keys on a virtual X server: the port typed into each editor is the
// one polling uses once started.
#include "tests/app/WindowsOnBus.h"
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

class ListEditorsHostTest : public test::TWindowsOnBusTest {};

TEST_F(ListEditorsHostTest, PortsTypedIntoTheEditorsAreWhatPollingUses)
{
    test::TLibmodbusTCPServer plc(1, 0, 100);
    plc.Mapping()->tab_registers[10] = 1234;
    test::TMosquittoBroker broker;
    test::TMqttTestClient subscriber;
    ASSERT_TRUE(subscriber.Connect(broker.Port()));
    ASSERT_TRUE(subscriber.Subscribe("plant/r10", 1));
    const std::string data = Window.Data();
    ASSERT_TRUE(Launch(kConfiguration, "OPC сервер (Тегов: 1)")) << Why();

    // "Конфигурация": its last two items are the channels and the brokers
    // editors. The port of "A", the first row, shown at once.
    const std::string channels = "Каналы связи";
    ASSERT_TRUE(OpenPopup(Main(), "key --delay 50 alt Right Down") && InPopup("Up Up Return")) << Why();
    ASSERT_TRUE(ClickInto(channels, "Порт")) << Shown();
    ASSERT_TRUE(Type(channels, std::to_string(plc.Port()))) << Shown();
    ASSERT_TRUE(Keys(channels, "Return"));
    ASSERT_TRUE(Window.Gone(channels, kStepMs));

    const std::string brokers = "Настройка связи с MQTT брокерами";
    ASSERT_TRUE(OpenPopup(Main(), "key --delay 50 alt Right Down") && InPopup("Up Return")) << Why();
    ASSERT_TRUE(ClickInto(brokers, "Порт брокера")) << Shown();
    ASSERT_TRUE(Type(brokers, std::to_string(broker.Port()))) << Shown();
    ASSERT_TRUE(Keys(brokers, "Return"));
    ASSERT_TRUE(Window.Gone(brokers, kStepMs));

    // "Работа" > "Запуск опроса".
    ASSERT_TRUE(OpenPopup(Main(), "key --delay 50 alt Right Right Right Right Down") && InPopup("Return")) << Why();
    EXPECT_TRUE(test::WaitForLogText(data, "Запуск опроса устройств", kWaitMs));
    EXPECT_TRUE(test::WaitForScreen([&] { return plc.Served() > 0; })) << "the device polls the server's port";
    EXPECT_TRUE(subscriber.WaitMessages("plant/r10", 1, kWaitMs)) << broker.LogText();
    if (!subscriber.Messages().empty())
        EXPECT_EQ(subscriber.Messages().back().Payload, std::string("\xD2\x04", 2)) << "1234, low byte first";

    EXPECT_EQ(Window.Stop(), 0) << Why();
}

} // namespace quarn
