#include "foundation/LogsSource.h"

#include <mutex>

namespace quarn {

TOnLogData TLogsSource::GetOnData() const
{
    std::shared_lock guard(FLock);
    return FOnData;
}

void TLogsSource::SetOnData(TOnLogData handler)
{
    std::unique_lock guard(FLock);
    FOnData = std::move(handler);
    FOnPending = nullptr;
}

void TLogsSource::SetOnPending(TOnPendingLog handler)
{
    std::unique_lock guard(FLock);
    FOnPending = std::move(handler);
}

void TLogsSource::AddLog(const ILogRecordPtr& record)
{
    // The handler runs under the shared lock: the broker that installed it
    // clears it before it goes and so waits for this call to end.
    std::shared_lock guard(FLock);
    if (FOnData && record)
        FOnData(*this, record);
}

void TLogsSource::AddPending(const TPendingTraffic& pending)
{
    std::shared_lock guard(FLock);
    if (FOnPending)
        FOnPending(*this, pending);
    else if (FOnData)
        FOnData(*this, pending.Record());
}

} // namespace quarn
