/*
 * Builds a configuration holding a single broker, lets a test add devices to it, then drives the
 * poller by hand instead of leaving it to a background loop. Devices and their tags go in before
 * Start, which binds them and creates the poller; Pass and the waiting helpers need that poller,
 * so they are valid only between Start and Stop. Whatever a test waits for advances through passes
 * made on its own thread.
 */
#pragma once
// An engine with one broker ("Цех") on a local mosquitto, run pass by pass
// on the test's own thread in real time: the configuration binds the tags,
// prepares the topics and starts the devices as the engine start does.
#include "engine/Configuration.h"
#include "engine/DevicesPoller.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/mqtt/MQTTBrokerTestSupport.h"
#include "tests/support/MosquittoBroker.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace quarn::test {

class TMQTTEngineRig {
public:
    static constexpr const char* kBrokerName = "Цех";

    // The process id and a counter shared by all rigs keep client ids distinct: in process 4711
    // the first rig gets "quarn-rig-4711-0", the second "quarn-rig-4711-1".
    explicit TMQTTEngineRig(uint16_t port, uint32_t publishPeriod = 0)
    {
        InitMQTTLibrary();
        FConfiguration = std::make_unique<TConfiguration>();
        static std::atomic<int> serial{0};
        auto broker = std::make_unique<TMQTTBroker>();
        broker->SetName(kBrokerName);
        broker->SetHost("127.0.0.1");
        broker->SetPort(port);
        broker->SetReconnectPeriod(200);
        broker->SetPublishPeriod(publishPeriod);
        broker->SetID("quarn-rig-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1)));
        Brokers().AddBroker(broker.release());
    }
    // Stop resets the poller, so a test that has already stopped the rig, or never started it,
    // skips this.
    ~TMQTTEngineRig()
    {
        if (FPoller)
            Stop();
    }
    TMQTTEngineRig(const TMQTTEngineRig&) = delete;
    TMQTTEngineRig& operator=(const TMQTTEngineRig&) = delete;

    TConfiguration& Configuration() { return *FConfiguration; }
    TMQTTBrokersList& Brokers() { return dynamic_cast<TMQTTBrokersList&>(*FConfiguration->MQTTBrokers()); }
    TMQTTBroker& Broker() { return *Brokers().GetItem(0); }

    // The configuration's device list takes over the pointer; the returned reference is for
    // filling in tags before Start.
    template <class T>
    T& AddDevice(const std::string& name)
    {
        std::unique_ptr<T> device = MakeDevice<T>();
        device->SetName(name);
        T* added = device.release();
        FConfiguration->Devices().Add(added);
        return *added;
    }
    // A group "G" of the device (made once).
    static TGroup* Group(TDevice& device)
    {
        if (device.Groups().Count() == 0) {
            auto* group = new TGroup;
            group->SetName("G");
            device.Groups().Add(group);
        }
        return device.Groups().GetItem(0);
    }

    void Start()
    {
        TConfiguration& cfg = *FConfiguration;
        cfg.AssignMQTT(true);
        cfg.UpdateTagsNames();
        cfg.UpdateGlobalTagsList();
        cfg.PrepareMQTTTopics();
        cfg.StartChannels();
        cfg.StartDevices(true);
        // The callback refers to the configuration object itself, not to the local name, so it
        // stays usable after Start returns.
        FPoller = std::make_unique<TDevicesPoller>(cfg.Devices(), [&cfg] { cfg.MQTTPublish(); });
        FPoller->Begin();
    }
    void Stop()
    {
        // The poller ends first because it works on the devices and the configuration taken down
        // below.
        FPoller->End();
        FPoller.reset();
        FConfiguration->StopChannels();
        FConfiguration->StopDevices();
        FConfiguration->ClearGlobalTagsList();
        SetMQTTBrokers(nullptr);
    }

    void Pass() { FPoller->Pass(); }
    // Passes (2 ms apart) until Done holds or TimeoutMs passed.
    bool PassUntil(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        // The deadline is checked after a pass and its condition, so even a timeout of 0 makes one
        // pass and can succeed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            Pass();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void PassFor(int ms)
    {
        // The condition never holds, so passes run until the time is up.
        PassUntil([] { return false; }, ms);
    }
    // Connected, and mosquitto has acknowledged the subscriptions (when any).
    bool WaitReady(const TMosquittoBroker& server)
    {
        const bool subscribes = Broker().Topics().Count() > 0;
        return PassUntil([&] {
            return Broker().Connected() && (!subscribes || server.LogCount("Sending SUBACK to " + Broker().ID()) > 0);
        });
    }

private:
    std::unique_ptr<TConfiguration> FConfiguration;
    // Declared after the configuration so that it is destroyed before the devices it refers to.
    std::unique_ptr<TDevicesPoller> FPoller;
};

} // namespace quarn::test
