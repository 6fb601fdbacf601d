/*
 * Wires a simulated meter, a scripted serial channel and a device into an engine that tests drive
 * by hand. Each request the channel sends goes to the simulator first, and an answer is queued as
 * the reply before the base channel handles the send. Tests read and write the device through its
 * system tags, advance the engine with RunUntil and check the meter's request log.
 */
#pragma once
// A SET-family meter on a simulated meter inside an engine stepped pass by
// pass (manual clock).
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/electricity/SetCounter.h"
#include "tests/drivers/electricity/SetFamilySimulator.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/ScriptedChannel.h"

#include <functional>
#include <mutex>
#include <string>

namespace quarn::test {

// A scripted channel whose far end is a simulated SET-family meter.
class TSetSimulatedChannel : public TScriptedChannel {
public:
    explicit TSetSimulatedChannel(TSetFamilySimulator& meter) : TScriptedChannel(ctSerial), FMeter(meter) {}
    std::vector<std::vector<TSecretRange>> Secrets() const
    {
        std::lock_guard guard(FLock);
        return FSecrets;
    }

protected:
    bool SendRequest(const TExchange& exchange) override
    {
        {
            std::lock_guard guard(FLock);
            // Recorded before the meter is asked, so requests that get no answer have an entry
            // too.
            FSecrets.push_back(exchange.Secrets);
        }
        if (const std::optional<TBytes> answer = FMeter.Answer(exchange.Request))
            ReplyOnce(exchange.Request, *answer);
        return TScriptedChannel::SendRequest(exchange);
    }

private:
    TSetFamilySimulator& FMeter;
    mutable std::mutex FLock;
    std::vector<std::vector<TSecretRange>> FSecrets;
};

template <TDeviceType Type = dtSet4TM01>
struct TSetFamilyRig {
    TEngineFixture Engine;
    TSetFamilySimulator Meter;
    TSetSimulatedChannel* Line = nullptr;
    TSetCounter* Device = nullptr;

    TSetFamilyRig()
    {
        RegisterElectricityDrivers();
        Line = new TSetSimulatedChannel(Meter);
        Line->SetName("COM1");
        Engine.Configuration().Channels().Add(Line);
        Device = &Engine.AddDevice<TSetModelCounter<Type>>("Meter", Line);
        Device->SetTryCount(1);
        Device->SetTryDelay(100);
    }

    ~TSetFamilyRig()
    {
        // Members die in reverse order, Meter before Engine, while Line still refers to Meter; the
        // engine therefore has to stop here, in the body.
        if (Engine.Running())
            Engine.Stop();
    }

    TTag& System(const std::string& name)
    {
        for (int i = 0; i < Device->SystemTags().Count(); ++i)
            if (Device->SystemTags().GetItem(i)->Name() == name)
                return *Device->SystemTags().GetItem(i);
        // Throwing makes a misspelt name fail at once in Flag, Counter and Write.
        throw std::runtime_error("no system tag " + name);
    }
    bool Flag(const std::string& name) { return System(name).Value().AsBoolean(); }
    uint64_t Counter(const std::string& name) { return System(name).Value().AsUInt64(); }

    void Write(const std::string& name, const Variant& value)
    {
        System(name).SetWriteValue(value);
        Device->SystemTagTouched();
    }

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

    // Matches whole bodies, without address and CRC, and counts repeats and unanswered requests.
    size_t CountRequests(const TBytes& body)
    {
        const std::vector<TBytes> requests = Meter.Requests();
        return static_cast<size_t>(std::count(requests.begin(), requests.end(), body));
    }
};

} // namespace quarn::test
