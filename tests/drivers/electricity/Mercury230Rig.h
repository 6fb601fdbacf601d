#pragma once
// A Mercury 230 on a simulated meter inside an engine stepped pass by pass
// (manual clock), with a group "G" for user tags.
#include "drivers/electricity/Mercury230.h"
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "tests/drivers/electricity/Mercury230SimulatedChannel.h"
#include "tests/support/EngineFixture.h"

#include <string>

namespace quarn::test {

// The default password "647395" as the meter expects it in hex mode.
inline const TBytes kDefaultPasswordBytes{6, 4, 7, 3, 9, 5};

struct TMercury230Rig {
    TEngineFixture Engine;
    TMercury230Simulator Meter;
    TSimulatedChannel* Line = nullptr;
    TMercury230* Device = nullptr;
    TGroup* Values = nullptr;

    TMercury230Rig()
    {
        RegisterElectricityDrivers();
        Line = new TSimulatedChannel(Meter);
        Line->SetName("COM1");
        Engine.Configuration().Channels().Add(Line);
        Device = &Engine.AddDevice<TMercury230>("Meter", Line);
        Device->SetTryCount(1);
        Device->SetTryDelay(100);
        Meter.SetPassword(1, kDefaultPasswordBytes);
        auto* group = new TGroup;
        group->SetName("G");
        Device->Groups().Add(group);
        Values = group;
    }

    ~TMercury230Rig()
    {
        if (Engine.Running())
            Engine.Stop();
    }

    TMercuryTag& AddTag(const std::string& name, const std::string& intName, uint32_t period = 1000)
    {
        auto* tag = new TMercuryTag;
        tag->SetName(name);
        tag->SetGroup(Values);
        tag->SetIntName(intName);
        if (const TMercuryParam* param = Device->FindParam(intName))
            tag->SetvType(param->vType);
        tag->SetPeriod(0, period);
        tag->SetPeriod(1, period);
        Device->AddTag(tag);
        return *tag;
    }

    TTag& System(const std::string& name)
    {
        for (int i = 0; i < Device->SystemTags().Count(); ++i)
            if (Device->SystemTags().GetItem(i)->Name() == name)
                return *Device->SystemTags().GetItem(i);
        throw std::runtime_error("no system tag " + name);
    }
    uint64_t Counter(const std::string& name) { return System(name).Value().AsUInt64(); }

    // Passes with the clock moving 10 ms after each, until Done holds.
    bool RunUntil(const std::function<bool()>& done, int maxPasses = 400)
    {
        for (int i = 0; i < maxPasses; ++i) {
            if (done())
                return true;
            Engine.Pass();
            Engine.Advance(10);
        }
        return done();
    }

    // The requests sent so far whose code (the byte after the address) is Code.
    size_t CountRequests(uint8_t code)
    {
        size_t count = 0;
        for (const TBytes& request : Meter.Requests())
            if (request.size() > 1 && request[1] == code)
                ++count;
        return count;
    }
};

} // namespace quarn::test
