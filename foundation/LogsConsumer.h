#pragma once
// What the log broker hands records to: the log-file writer and the log
// stream.
#include "foundation/LogRecord.h"

#include <deque>
#include <string>
#include <vector>

namespace quarn {

class ILogsConsumer {
public:
    virtual ~ILogsConsumer() = default;
    // The source names wanted; exactly {"*"} means every source.
    virtual std::vector<std::string> GetSources() const = 0;
    // Called under the broker's lock: only queue or hand over, never wait.
    virtual void AddLog(const ILogRecordPtr& record) = 0;
    // A traffic record not made yet; a consumer that can do without the
    // object overrides it. Same rules as AddLog.
    virtual void AddPending(const TPendingTraffic& pending) { AddLog(pending.Record()); }
    virtual void ClearLogs() = 0;
    virtual std::deque<ILogRecordPtr> ExtractLogs() = 0;
};

} // namespace quarn
