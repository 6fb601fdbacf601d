#pragma once
#include "tests/drivers/electricity/Mercury230Simulator.h"
#include "tests/support/ScriptedChannel.h"

#include <mutex>
#include <vector>

namespace quarn::test {

// A scripted channel whose far end is a simulated meter.
class TSimulatedChannel : public TScriptedChannel {
public:
    explicit TSimulatedChannel(TMercury230Simulator& meter) : TScriptedChannel(ctSerial), FMeter(meter) {}
    // The secret marks each request went out with, in order.
    std::vector<std::vector<TSecretRange>> Secrets() const;

protected:
    bool SendRequest(const TExchange& exchange) override;

private:
    TMercury230Simulator& FMeter;
    mutable std::mutex FSecretsLock;
    std::vector<std::vector<TSecretRange>> FSecrets;
};

} // namespace quarn::test
