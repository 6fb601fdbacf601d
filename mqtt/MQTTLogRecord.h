#pragma once
// A line of a broker's log, under the broker's name.
#include "foundation/LogRecord.h"

namespace quarn {

class TMQTTLogRecord : public TLogRecord {
public:
    // A time of 0 means now.
    TMQTTLogRecord(std::string brokerName, std::string text, TDateTime time = 0)
        : TLogRecord(std::move(brokerName), time, std::move(text), lskMQTT)
    {
    }
};

} // namespace quarn
