/*
 * Builds a configuration in memory with the engine's own classes, saves it to a file and runs the
 * host program on that file. A test first puts channels into its TConfiguration, then
 * SaveHostConfiguration adds the broker and the devices and writes the file, and StartServiceHost
 * starts the program with that path. The channels have to come before the save, because each
 * device is handed the channel list before it loads its settings.
 */
#include "tests/app/HostConfiguration.h"

#include "engine/channels/EthernetChannel.h"
#include "engine/channels/SerialChannel.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace quarn::test {

void SaveHostConfiguration(TConfiguration& config, uint16_t brokerPort, const std::string& clientId,
                           const std::string& devices, const std::string& path)
{
    // The arguments are pasted in without escaping, so clientId must be valid attribute text and
    // devices must be finished "device" elements.
    const std::string xml = "<root><mqttbrokers><broker name=\"Цех\" host=\"127.0.0.1\" port=\"" +
                            std::to_string(brokerPort) + "\" id=\"" + clientId +
                            "\" reconect_period=\"200\"/></mqttbrokers>" + devices + "</root>";
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str()));
    config.MQTTBrokers()->LoadSettings(doc.child("root").child("mqttbrokers"));
    for (pugi::xml_node element : doc.child("root").children("device")) {
        std::unique_ptr<TDevice> device = config.CreateDevice(std::string(element.attribute("type").value()));
        EXPECT_NE(device, nullptr) << element.attribute("type").value();
        // The function goes on after a device type that yields null: the failure is recorded and
        // the other elements still load.
        if (!device)
            continue;
        // The list goes in before LoadSettings, since a device's settings may name one of these
        // channels.
        device->SetChannelsList(&config.Channels());
        device->LoadSettings(element);
        // release() gives up the pointer, so only the device list refers to the device from here
        // on.
        config.Devices().Add(device.release());
    }
    config.SaveConfig(path);
}

void AddSerialChannel(TConfiguration& config, const std::string& name, const std::string& port, int timeoutMs,
                      int intervalMs)
{
    auto* serial = new TSerialChannel;
    serial->SetName(name);
    serial->SetPortName(port);
    serial->SetBaudRate(9600);
    serial->SetTimeout(timeoutMs);
    serial->SetInterval(intervalMs);
    serial->SetDelay(0);
    config.Channels().Add(serial);
}

void AddTcpChannel(TConfiguration& config, const std::string& name, uint16_t port, int timeoutMs, int intervalMs)
{
    auto* tcp = new TEthernetChannel;
    tcp->SetName(name);
    tcp->SetHost("127.0.0.1");
    tcp->SetPort(port);
    tcp->SetReconnectPeriod(100);
    tcp->SetTimeout(timeoutMs);
    tcp->SetInterval(intervalMs);
    tcp->SetDelay(0);
    config.Channels().Add(tcp);
}

std::unique_ptr<THostProcess> StartServiceHost(const TempDir& root, const std::string& dataFolder,
                                               TNotifyListener& notify, const std::string& configPath, int waitMs)
{
    // The listener is bound already when its path goes into the environment, so a message sent
    // early waits in its socket.
    const TEnvironment env = ServiceEnvironment(root.Path(), dataFolder, notify.Path());
    auto host = std::make_unique<THostProcess>(QUARNHOST_PATH, std::vector<std::string>{"-CONFIG:" + configPath}, env,
                                               root.File("out"));
    // An expectation, not an assertion, as the function has a value to return: the caller gets the
    // host even when readiness did not come.
    EXPECT_EQ(notify.Next(waitMs), "READY=1") << host->Stderr();
    return host;
}

} // namespace quarn::test
