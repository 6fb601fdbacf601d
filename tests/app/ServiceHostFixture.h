#pragma once
// What the driver tests of the real service share: a folder of their own
// (with the XDG folder the program wants), the readiness socket, an MQTT
// broker, the configuration saved by the engine with the broker "Цех", and
// the program started as a service on it. A test adds its drivers, its
// pty and TCP peers and its channels.
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quarn::test {

class TServiceHostFixture : public ::testing::Test {
protected:
    static constexpr int kServiceStartMs = 20000; // generous: the machine may be busy with other tests

    TServiceHostFixture();

    // Saves Config (the channels the test added) with the broker and the
    // Devices elements under FileName in the test's folder; the path. The
    // broker client's id is ClientPrefix and this process's id.
    std::string SaveWithBroker(TConfiguration& config, const std::string& clientPrefix, const std::string& devices,
                               const std::string& fileName = "plant.cfx");
    // Writes a configuration as the program stores it: the Channels
    // elements, the broker "Цех" and the Devices elements, under FileName in
    // the test's folder; the path. The broker client's id is ClientPrefix and
    // this process's id.
    std::string WriteWithBroker(const std::string& channels, const std::string& clientPrefix,
                                const std::string& devices, const std::string& fileName = "plant.cfx");
    // Waits until the service tells it is ready.
    std::unique_ptr<THostProcess> StartService(const std::string& configPath);
    std::string Data() const { return FRoot.File("data"); }

    TempDir FRoot;
    TNotifyListener Notify{FRoot.File("notify")};
    TMosquittoBroker Broker;
};

} // namespace quarn::test
