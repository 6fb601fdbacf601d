// A configuration file that names two channels, two brokers or two devices
// alike: each later one is told once in the log, with the one that stands,
// and the first is the one that names reach.
#include "engine/Configuration.h"
#include "engine/SimulationDevice.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace quarn {

// Loads one file that repeats a channel, a broker and a device name, then checks two separate
// things: the full list of duplicate warnings, in order, and which of the like-named items the
// lookups end on.
TEST(DuplicateNamesLoad, EveryLaterLikeNamedChannelBrokerAndDeviceIsToldWithTheOneThatStands)
{
    InitMQTTLibrary();
    test::TAppLogCapture log;
    test::TempDir dir;
    // The device asks for its channel in capitals, while the file has "Линия" and "линия". The
    // check on the main channel below therefore also needs a lookup that ignores case in Cyrillic,
    // not just one that takes the first match.
    const std::string device = R"(<device type="simulation" name="Sim" channel="ЛИНИЯ"><groups><group name="G" parent=""/></groups>
<tags><tag name="T" type="5" group="G" broker="Цех" topic="t"/></tags></device>)";
    // "Резерв" and "Склад" occur once and must bring no warning. The device text is put in three
    // times, so two of the three are later ones and two device lines are due.
    test::WriteFile(dir.File("plant.cfx"), R"(<root><channels>
<channel type="ethernet" name="Линия" host="10.0.0.1"/>
<channel type="ethernet" name="линия" host="10.0.0.2"/>
<channel type="ethernet" name="Резерв" host="10.0.0.3"/>
</channels><mqttbrokers>
<broker name="Цех" host="10.0.0.4"/>
<broker name="Цех" host="10.0.0.5"/>
<broker name="Склад" host="10.0.0.6"/>
</mqttbrokers><groups/><devices>)" + device + device + device + R"(</devices></root>)");

    TConfiguration config;
    config.LoadConfig(dir.File("plant.cfx"));
    ASSERT_EQ(config.ErrorMessage(), "");
    ASSERT_EQ(config.Channels().Count(), 3);
    ASSERT_EQ(config.Devices().Count(), 4); // "_System" and the three

    const std::vector<std::string> lines = log.Texts();
    std::vector<std::string> told;
    for (const std::string& line : lines)
        if (line.find("так же, как") != std::string::npos)
            told.push_back(line);
    // The whole vector is compared, so an extra line, a missing one or another order fails too.
    // The two equal device lines belong to the second and the third "Sim".
    EXPECT_EQ(told, (std::vector<std::string>{
                        "Канал \"линия\" назван так же, как канал \"Линия\" перед ним: устройства с этим именем "
                        "канала работают через первый",
                        "MQTT брокер \"Цех\" назван так же, как брокер перед ним, и переименован в \"Брокер №1\": "
                        "теги с брокером \"Цех\" публикуются через первый",
                        "Устройство \"Sim\" названо так же, как устройство перед ним: клиенты OPC по этому имени "
                        "получают теги первого",
                        "Устройство \"Sim\" названо так же, как устройство перед ним: клиенты OPC по этому имени "
                        "получают теги первого",
                    }));

    // What stands: the first of each name.
    const TDevice* first = config.Devices().GetDevice(1);
    EXPECT_EQ(first->GetChannel(TDevice::kMainChannel), config.Channels().GetChannel(0));
    // Index 1 is the first "Sim", because "_System" takes index 0.
    EXPECT_EQ(config.Devices().FindDeviceByFullName("Sim"), 1);
    auto* brokers = dynamic_cast<TMQTTBrokersList*>(config.MQTTBrokers());
    ASSERT_NE(brokers, nullptr);
    EXPECT_EQ(brokers->GetItem(1)->Name(), "Брокер №1");
    // The tag is tied to a broker by its unique number, so this tells apart two brokers that had
    // the same name in the file.
    EXPECT_EQ(first->Tags().GetItem(0)->MQTTBrokerGuid(), brokers->GetItem(0)->UniqueNumber());
}

} // namespace quarn
