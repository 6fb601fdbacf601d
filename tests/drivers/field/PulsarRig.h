#pragma once
// A Pulsar counter on the test engine: the device loaded from a
// configuration element, on a main and a reserve line whose far ends are
// simulated counters, polled pass by pass with the manual clock.
#include "drivers/field/pulsar/PulsarModels.h"
#include "tests/drivers/field/PulsarSimulator.h"
#include "tests/support/DeviceElement.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/ScriptedChannel.h"
#include "tests/support/SimulatorLine.h"
#include "tests/support/TagByName.h"

#include <functional>

#include <gtest/gtest.h>

namespace quarn::test {

class TPulsarRig {
public:
    // Tags: "tag" elements of group "G"; Attributes go on the device element.
    TPulsarRig(const std::string& type, const std::string& tags, const std::string& attributes = "",
               uint32_t serial = 12345678)
        : MainCounter(serial, type == "pulsarpulsecounter" ? 8 : 4),
          ReserveCounter(serial, type == "pulsarpulsecounter" ? 8 : 4)
    {
        RegisterPulsarDrivers();
        Main = new TSimulatorLine<TPulsarSimulator>(MainCounter);
        Main->SetName("COM1");
        Engine.Configuration().Channels().Add(Main);
        Reserve = new TSimulatorLine<TPulsarSimulator>(ReserveCounter);
        Reserve->SetName("COM2");
        Engine.Configuration().Channels().Add(Reserve);
        const std::string xml = "<device type=\"" + type + "\" name=\"Counter\" channel=\"COM1\" id=\"" +
                                std::to_string(serial) + "\" trycount=\"1\" trydelay=\"500\" " + attributes +
                                "><groups><group name=\"G\" parent=\"\"/></groups><tags>" + tags + "</tags></device>";
        Counter = dynamic_cast<TPulsarDevice*>(&LoadDeviceElement(Engine.Configuration(), type, xml));
    }

    TTag& Tag(const std::string& name) const { return TagByName(Counter->Tags(), name); }
    TTag& System(const std::string& name) const { return TagByName(Counter->SystemTags(), name, "system tag"); }
    uint32_t Stat(const std::string& name) const { return static_cast<uint32_t>(System(name).Value().AsInt64()); }

    TDeviceWriteTask* Write(TTag& tag, const Variant& value)
    {
        TDeviceWriteTask* task = FTasks.emplace_back(std::make_unique<TDeviceWriteTask>(nullptr)).get();
        tag.SetWriteValue(value);
        task->AddTag(&tag, 0);
        Counter->AddWriteTask(task);
        return task;
    }
    bool RunUntil(const std::function<bool()>& done, uint64_t ms = 10000)
    {
        return Engine.RunUntil(done, ms);
    }

private:
    std::vector<std::unique_ptr<TDeviceWriteTask>> FTasks; // outlive the engine

public:
    TPulsarSimulator MainCounter;
    TPulsarSimulator ReserveCounter;
    TEngineFixture Engine; // after the counters its lines talk to
    TSimulatorLine<TPulsarSimulator>* Main = nullptr;
    TSimulatorLine<TPulsarSimulator>* Reserve = nullptr;
    TPulsarDevice* Counter = nullptr;
};

// A "tag" element of group "G".
inline std::string PulsarTagXml(const std::string& name, int type, const std::string& intName,
                                const std::string& extra = "", int period = 1000)
{
    return "<tag name=\"" + name + "\" type=\"" + std::to_string(type) + "\" group=\"G\" intname=\"" + intName +
           "\" period=\"" + std::to_string(period) + "\" rperiod=\"" + std::to_string(period) + "\" " + extra + "/>";
}

} // namespace quarn::test
