#pragma once
// A Mercury 200-family meter on the test engine: the device loaded from a
// configuration element, on a main and a reserve line whose far ends are
// simulated meters, polled pass by pass with the manual clock.
#include "drivers/electricity/Mercury200Models.h"
#include "tests/drivers/electricity/Mercury20xSimulator.h"
#include "tests/support/DeviceElement.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/SimulatorLine.h"
#include "tests/support/TagByName.h"

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

namespace quarn::test {

class TMercury20xRig {
public:
    // Tags: "tag" elements of group "G"; Attributes go on the device element.
    TMercury20xRig(const std::string& type, const std::string& tags, const std::string& attributes = "")
    {
        RegisterMercury20xDrivers();
        Main = new TSimulatorLine<TMercury20xSimulator>(MainMeter);
        Main->SetName("COM1");
        Engine.Configuration().Channels().Add(Main);
        Reserve = new TSimulatorLine<TMercury20xSimulator>(ReserveMeter);
        Reserve->SetName("COM2");
        Engine.Configuration().Channels().Add(Reserve);
        const std::string xml = "<device type=\"" + type +
                                "\" name=\"Meter\" channel=\"COM1\" rchannel=\"COM2\" trycount=\"1\" trydelay=\"500\" " +
                                attributes + "><groups><group name=\"G\" parent=\"\"/></groups><tags>" + tags +
                                "</tags></device>";
        Meter = dynamic_cast<TMercury20x*>(&LoadDeviceElement(Engine.Configuration(), type, xml));
    }

    TTag& Tag(const std::string& name) const { return TagByName(Meter->Tags(), name); }
    TTag& System(const std::string& name) const { return TagByName(Meter->SystemTags(), name, "system tag"); }
    uint32_t Counter(const std::string& name) const { return static_cast<uint32_t>(System(name).Value().AsInt64()); }

    // A client write of several tags at once, as OPC hands it over.
    // The rig keeps the task until the engine has stopped.
    TDeviceWriteTask* Write(const std::vector<std::pair<TTag*, Variant>>& values,
                            const std::atomic<bool>* cancel = nullptr)
    {
        TDeviceWriteTask* task = FTasks.emplace_back(std::make_unique<TDeviceWriteTask>(cancel)).get();
        for (const auto& [tag, value] : values) {
            tag->SetWriteValue(value);
            task->AddTag(tag, static_cast<uint32_t>(task->ResultsCount()));
        }
        Meter->AddWriteTask(task);
        return task;
    }
    // Passes with the clock moving 10 ms after each until Done holds, for at most Ms.
    bool RunUntil(const std::function<bool()>& done, uint64_t ms = 10000)
    {
        return Engine.RunUntil(done, ms);
    }
    // A system tag written by a client.
    void WriteSystem(const std::string& name, const Variant& value)
    {
        System(name).SetWriteValue(value);
    }

private:
    std::vector<std::unique_ptr<TDeviceWriteTask>> FTasks; // outlive the engine

public:
    TMercury20xSimulator MainMeter{1};
    TMercury20xSimulator ReserveMeter{1};
    TEngineFixture Engine; // after the meters its lines talk to
    TSimulatorLine<TMercury20xSimulator>* Main = nullptr;
    TSimulatorLine<TMercury20xSimulator>* Reserve = nullptr;
    TMercury20x* Meter = nullptr;
};

// A "tag" element of group "G".
inline std::string TagXml(const std::string& name, int type, const std::string& intName, int access = 0,
                          int period = 1000)
{
    return "<tag name=\"" + name + "\" type=\"" + std::to_string(type) + "\" group=\"G\" intname=\"" + intName +
           "\" access=\"" + std::to_string(access) + "\" period=\"" + std::to_string(period) + "\" rperiod=\"" +
           std::to_string(period) + "\"/>";
}

} // namespace quarn::test
