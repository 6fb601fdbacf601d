/*
 * While LineUp() holds, scripts the instrument's answer through ReplyOnce before the base channel
 * sends the request; silence scripts nothing.
 */
#include "tests/drivers/spbus/SpBusInstrumentChannel.h"

namespace quarn::test {

bool TSpBusInstrumentChannel::SendRequest(const TExchange& exchange)
{
    if (LineUp()) {
        const TSpBytes answer = FInstrument.Answer(exchange.Request);
        if (!answer.empty())
            ReplyOnce(exchange.Request, answer);
    }
    return TScriptedChannel::SendRequest(exchange);
}

} // namespace quarn::test
