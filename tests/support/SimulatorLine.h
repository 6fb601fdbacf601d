#pragma once
// A scripted serial line whose far end is a simulated instrument: each
// request the instrument answers gets that answer once, while the line is up.
// Simulator: anything with `std::optional<TBytes> Answer(const TBytes&)`.
#include "tests/support/ScriptedChannel.h"

#include <optional>

namespace quarn::test {

template <class Simulator>
class TSimulatorLine : public TScriptedChannel {
public:
    explicit TSimulatorLine(Simulator& instrument) : TScriptedChannel(ctSerial), FInstrument(instrument) {}

protected:
    bool SendRequest(const TExchange& exchange) override
    {
        if (LineUp())
            if (std::optional<TBytes> answer = FInstrument.Answer(exchange.Request))
                ReplyOnce(exchange.Request, *answer);
        return TScriptedChannel::SendRequest(exchange);
    }

private:
    Simulator& FInstrument;
};

} // namespace quarn::test
