#include "tests/app/HostConfiguration.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace quarn::test {

void SaveHostConfiguration(TConfiguration& config, uint16_t brokerPort, const std::string& clientId,
                           const std::string& devices, const std::string& path)
{
    const std::string xml = "<root><mqttbrokers><broker name=\"Цех\" host=\"127.0.0.1\" port=\"" +
                            std::to_string(brokerPort) + "\" id=\"" + clientId +
                            "\" reconect_period=\"200\"/></mqttbrokers>" + devices + "</root>";
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str()));
    config.MQTTBrokers()->LoadSettings(doc.child("root").child("mqttbrokers"));
    for (pugi::xml_node element : doc.child("root").children("device")) {
        std::unique_ptr<TDevice> device = config.CreateDevice(std::string(element.attribute("type").value()));
        EXPECT_NE(device, nullptr) << element.attribute("type").value();
        if (!device)
            continue;
        device->SetChannelsList(&config.Channels());
        device->LoadSettings(element);
        config.Devices().Add(device.release());
    }
    config.SaveConfig(path);
}

} // namespace quarn::test
