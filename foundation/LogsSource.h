#pragma once
// A named source of log records (the application, a channel, an MQTT
// broker). Its owner makes it, registers it with the log broker, hands it
// records, and removes it when it stops.
#include "foundation/LogRecord.h"

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

namespace quarn {

class ILogsSource;
using TOnLogData = std::function<void(ILogsSource& source, const ILogRecordPtr& record)>;
using TOnPendingLog = std::function<void(ILogsSource& source, const TPendingTraffic& pending)>;

class ILogsSource {
public:
    virtual ~ILogsSource() = default;
    virtual const std::string& GetName() const = 0;
    // The same name as the source's records share it.
    virtual const TLogSourceName& GetSharedName() const = 0;
    virtual TOnLogData GetOnData() const = 0;
    // Also drops the pending handler: a new handler gets every record as
    // an object until it sets one.
    virtual void SetOnData(TOnLogData handler) = 0;
    virtual void SetOnPending(TOnPendingLog handler) = 0;
    virtual void AddLog(const ILogRecordPtr& record) = 0;
    // A traffic record not made yet: to the pending handler, else made and
    // handed to the data handler.
    virtual void AddPending(const TPendingTraffic& pending) = 0;
};

using ILogsSourcePtr = std::shared_ptr<ILogsSource>;

class TLogsSource : public ILogsSource {
public:
    explicit TLogsSource(std::string name) : FName(std::move(name)) {}

    const std::string& GetName() const override { return FName.str(); }
    const TLogSourceName& GetSharedName() const override { return FName; }
    TOnLogData GetOnData() const override;
    // Waits for a record being handed on to finish, so that after it
    // returns the old handler is never called again.
    void SetOnData(TOnLogData handler) override;
    void SetOnPending(TOnPendingLog handler) override;
    // Hands the record to the handler; without one the record is dropped.
    void AddLog(const ILogRecordPtr& record) override;
    void AddPending(const TPendingTraffic& pending) override;

private:
    const TLogSourceName FName;
    mutable std::shared_mutex FLock;
    TOnLogData FOnData;
    TOnPendingLog FOnPending;
};

} // namespace quarn
