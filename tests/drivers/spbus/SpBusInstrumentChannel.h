#pragma once
// A scripted channel whose answers come from a test instrument: every
// request the driver sends is answered as the instrument answers it.
#include "tests/drivers/spbus/SpBusInstrument.h"
#include "tests/support/ScriptedChannel.h"

namespace quarn::test {

class TSpBusInstrumentChannel : public TScriptedChannel {
public:
    explicit TSpBusInstrumentChannel(TSpBusInstrument& instrument, TChannelType type = ctNone)
        : TScriptedChannel(type), FInstrument(instrument) {}

protected:
    bool SendRequest(const TExchange& exchange) override;

private:
    TSpBusInstrument& FInstrument;
};

} // namespace quarn::test
