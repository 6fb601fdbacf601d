#pragma once
// A Pulsar counter on the test engine: the device loaded from a
// configuration element, on a main and a reserve line whose far ends are
// simulated counters, polled pass by pass with the manual clock.
#include "drivers/field/pulsar/PulsarModels.h"
#include "tests/drivers/field/PulsarSimulator.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/ScriptedChannel.h"

#include <pugixml.hpp>

#include <functional>

#include <gtest/gtest.h>

namespace quarn::test {

class TPulsarLine : public TScriptedChannel {
public:
    explicit TPulsarLine(TPulsarSimulator& counter) : TScriptedChannel(ctSerial), FCounter(counter) {}

protected:
    bool SendRequest(const TExchange& exchange) override
    {
        if (LineUp())
            if (std::optional<TBytes> answer = FCounter.Answer(exchange.Request))
                ReplyOnce(exchange.Request, *answer);
        return TScriptedChannel::SendRequest(exchange);
    }

private:
    TPulsarSimulator& FCounter;
};

class TPulsarRig {
public:
    // Tags: "tag" elements of group "G"; Attributes go on the device element.
    TPulsarRig(const std::string& type, const std::string& tags, const std::string& attributes = "",
               uint32_t serial = 12345678)
        : MainCounter(serial, type == "pulsarpulsecounter" ? 8 : 4),
          ReserveCounter(serial, type == "pulsarpulsecounter" ? 8 : 4)
    {
        RegisterPulsarDrivers();
        Main = new TPulsarLine(MainCounter);
        Main->SetName("COM1");
        Engine.Configuration().Channels().Add(Main);
        Reserve = new TPulsarLine(ReserveCounter);
        Reserve->SetName("COM2");
        Engine.Configuration().Channels().Add(Reserve);
        const std::string xml = "<device type=\"" + type + "\" name=\"Counter\" channel=\"COM1\" id=\"" +
                                std::to_string(serial) + "\" trycount=\"1\" trydelay=\"500\" " + attributes +
                                "><groups><group name=\"G\" parent=\"\"/></groups><tags>" + tags + "</tags></device>";
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        std::unique_ptr<TDevice> device = Engine.Configuration().CreateDevice(type);
        EXPECT_NE(device, nullptr);
        device->SetChannelsList(&Engine.Configuration().Channels());
        device->LoadSettings(doc.child("device"));
        Counter = dynamic_cast<TPulsarDevice*>(device.get());
        Engine.Devices().Add(device.release());
    }

    TTag& Tag(const std::string& name) const
    {
        for (int i = 0; i < Counter->Tags().Count(); ++i)
            if (Counter->Tags().GetItem(i)->Name() == name)
                return *Counter->Tags().GetItem(i);
        throw std::runtime_error("no tag " + name);
    }
    TTag& System(const std::string& name) const
    {
        for (int i = 0; i < Counter->SystemTags().Count(); ++i)
            if (Counter->SystemTags().GetItem(i)->Name() == name)
                return *Counter->SystemTags().GetItem(i);
        throw std::runtime_error("no system tag " + name);
    }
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
        for (uint64_t passed = 0; passed <= ms; passed += 10) {
            if (done())
                return true;
            Engine.Pass();
            Engine.Advance(10);
        }
        return done();
    }

private:
    std::vector<std::unique_ptr<TDeviceWriteTask>> FTasks; // outlive the engine

public:
    TPulsarSimulator MainCounter;
    TPulsarSimulator ReserveCounter;
    TEngineFixture Engine; // after the counters its lines talk to
    TPulsarLine* Main = nullptr;
    TPulsarLine* Reserve = nullptr;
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
