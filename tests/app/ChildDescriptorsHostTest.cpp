// A program the real service starts (systemctl, for its service device)
// gets standard input, output and error and nothing else of the service's:
// not the broker's socket that libmosquitto opens, not the message bus, not
// the log file.
#include "engine/Configuration.h"
#include "engine/ServiceDevice.h"
#include "engine/SimulationDevice.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/app/HostProcess.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace quarn {
namespace {

constexpr int kWaitMs = 20000;

TEST(ChildDescriptorsHostTest, AChildOfTheServiceGetsNoDescriptorOfIts)
{
    InitMQTTLibrary();
    test::TempDir root;
    const std::string data = root.File("data");
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(root.File("xdg"));
    chmod(root.File("xdg").c_str(), 0700);
    test::TMosquittoBroker broker;
    test::TDbusDaemon bus;

    // systemctl stands in for the service device: it writes down what it
    // was handed and tells the service runs.
    const std::string bin = root.File("bin");
    std::filesystem::create_directories(bin);
    test::WriteFile(bin + "/systemctl", "#!/bin/sh\nls -l /proc/$$/fd > " + root.File("fds") +
                                            ".$$ 2>&1\necho LoadState=loaded\necho ActiveState=active\n");
    chmod((bin + "/systemctl").c_str(), 0755);

    // A tag published to the broker, so that the service connects to it.
    TConfiguration config;
    auto* mqtt = new TMQTTBroker;
    mqtt->SetName("Цех");
    mqtt->SetHost("127.0.0.1");
    mqtt->SetPort(broker.Port());
    mqtt->SetID("quarn-child-" + std::to_string(getpid()));
    mqtt->SetReconnectPeriod(100);
    dynamic_cast<TMQTTBrokersList&>(*config.MQTTBrokers()).AddBroker(mqtt);
    auto simulation = MakeDevice<TSimulationDevice>();
    simulation->SetName("Sim");
    auto* group = new TGroup;
    group->SetName("G");
    simulation->Groups().Add(group);
    std::unique_ptr<TTag> tag = simulation->CreateTag();
    tag->SetName("T");
    tag->SetGroup(group);
    tag->SetvType(VT_I4);
    tag->SetMQTTBroker("Цех");
    tag->SetMQTTTopic("child/t");
    tag->SetMQTTPublish(true);
    tag->SetMQTTDataType(VT_BSTR);
    tag->SetMQTTStringType(stUTF8);
    simulation->AddTag(tag.release());
    config.Devices().Add(simulation.release());
    auto service = MakeDevice<TServiceDevice>();
    service->SetName("Svc");
    service->SetServiceName("demo");
    service->SetPeriod(100);
    config.Devices().Add(service.release());
    config.AssignMQTT(true);
    const std::string plant = root.File("plant.cfx");
    config.SaveConfig(plant);
    test::TNotifyListener notify(root.File("notify"));
    test::TEnvironment env = test::ServiceEnvironment(root.Path(), data, notify.Path());
    env["PATH"] = bin + ":/usr/bin:/bin";
    env["QUARN_DBUS_ADDRESS"] = bus.Address();
    // The broker's lines also go to the program's log.
    test::WriteFile(data + "/settings.xml", "<root><savemqtt>true</savemqtt></root>");
    test::THostProcess host(QUARNHOST_PATH, {"-CONFIG:" + plant}, env, root.File("service"));
    ASSERT_EQ(notify.Next(kWaitMs), "READY=1") << host.Stderr();
    ASSERT_TRUE(test::WaitForLogText(data, "Цех (127.0.0.1) - Успешное подключение к брокеру", kWaitMs))
        << ::testing::PrintToString(test::AppLogTexts(data));

    // A query made once the broker's socket exists.
    const auto runs = [&] { return test::FilesStartingWith(root.Path(), "fds."); };
    const size_t before = runs().size();
    ASSERT_TRUE(test::WaitUntil([&] { return runs().size() >= before + 2; }, kWaitMs));
    // The last but one: the newest may still be written.
    std::vector<std::string> files = runs();
    std::sort(files.begin(), files.end(), [&](const std::string& a, const std::string& b) {
        return std::filesystem::last_write_time(root.File(a)) < std::filesystem::last_write_time(root.File(b));
    });
    const std::string listing = test::ReadFile(root.File(files[files.size() - 2]));
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find("socket:"), std::string::npos);
        EXPECT_EQ(line.find(data), std::string::npos);
    }
    EXPECT_NE(listing.find(" 0 -> "), std::string::npos) << listing;
    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
}

} // namespace
} // namespace quarn
