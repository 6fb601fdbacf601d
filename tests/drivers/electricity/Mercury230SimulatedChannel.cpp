/*
 * Lets a scripted channel answer like a live meter: a request's secret marks are recorded, the
 * simulator's answer is scripted as its reply, and the base class then does the sending.
 */
#include "tests/drivers/electricity/Mercury230SimulatedChannel.h"

namespace quarn::test {

std::vector<std::vector<TSecretRange>> TSimulatedChannel::Secrets() const
{
    std::lock_guard guard(FSecretsLock);
    return FSecrets;
}

bool TSimulatedChannel::SendRequest(const TExchange& exchange)
{
    {
        std::lock_guard guard(FSecretsLock);
        FSecrets.push_back(exchange.Secrets);
    }
    if (const std::optional<TBytes> answer = FMeter.Answer(exchange.Request))
        ReplyOnce(exchange.Request, *answer);
    return TScriptedChannel::SendRequest(exchange);
}

} // namespace quarn::test
