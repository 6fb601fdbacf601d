#include "foundation/Logs.h"

#include <algorithm>

namespace quarn {

namespace {

template <class T>
void RemoveFirst(std::vector<T>& list, const T& item)
{
    const auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

bool IsAllSources(const std::vector<std::string>& names) { return names.size() == 1 && names[0] == "*"; }

} // namespace

TLogs::~TLogs()
{
    std::vector<ILogsSourcePtr> sources;
    {
        auto lock = Lock();
        FClosing = true;
        sources.swap(FSources);
    }
    // Outside the broker's lock: a source waits for its dispatch under way,
    // and that dispatch needs the broker's lock to end.
    DetachSources(std::move(sources));
}

void TLogs::DetachSources(std::vector<ILogsSourcePtr> sources)
{
    for (const ILogsSourcePtr& source : sources)
        source->SetOnData(nullptr);
}

void TLogs::AddSource(const ILogsSourcePtr& source)
{
    if (!source)
        return;
    {
        auto lock = Lock();
        FSources.push_back(source);
    }
    source->SetOnData([this](ILogsSource& from, const ILogRecordPtr& record) { DispatchLog(from, record); });
}

void TLogs::RemoveSource(const ILogsSourcePtr& source)
{
    if (!source)
        return;
    bool stillListed;
    {
        auto lock = Lock();
        const auto it = std::find(FSources.begin(), FSources.end(), source);
        if (it == FSources.end())
            return;
        FSources.erase(it);
        stillListed = std::find(FSources.begin(), FSources.end(), source) != FSources.end();
    }
    // A removed source that its owner still holds must not reach this
    // broker after the broker is gone.
    if (!stillListed)
        source->SetOnData(nullptr);
}

void TLogs::ClearSources()
{
    std::vector<ILogsSourcePtr> sources;
    {
        auto lock = Lock();
        sources.swap(FSources);
    }
    DetachSources(std::move(sources));
}

void TLogs::AddConsumer(ILogsConsumer* consumer)
{
    if (!consumer)
        return;
    const std::vector<std::string> names = consumer->GetSources();
    auto lock = Lock();
    if (IsAllSources(names)) {
        FAllConsummers.push_back(consumer);
        return;
    }
    FConsumers.push_back(consumer);
    for (const std::string& name : names)
        FConsumersTable[name].push_back(consumer);
}

void TLogs::RemoveConsumer(ILogsConsumer* consumer)
{
    if (!consumer)
        return;
    const std::vector<std::string> names = consumer->GetSources();
    auto lock = Lock();
    for (const std::string& name : names) {
        const auto it = FConsumersTable.find(name);
        if (it == FConsumersTable.end())
            continue;
        RemoveFirst(it->second, consumer);
        if (it->second.empty())
            FConsumersTable.erase(it);
    }
    RemoveFirst(FConsumers, consumer);
    RemoveFirst(FAllConsummers, consumer);
}

void TLogs::ClearConsumers()
{
    auto lock = Lock();
    FConsumersTable.clear();
    FConsumers.clear();
    FAllConsummers.clear();
}

void TLogs::Clear()
{
    ClearSources();
    ClearConsumers();
}

void TLogs::DispatchLog(ILogsSource&, const ILogRecordPtr& record)
{
    auto lock = Lock();
    if (FClosing)
        return;
    NotifyConsumers(FAllConsummers, record);
    const auto it = FConsumersTable.find(record->GetSourceName());
    if (it != FConsumersTable.end())
        NotifyConsumers(it->second, record);
}

void TLogs::NotifyConsumers(const std::vector<ILogsConsumer*>& consumers, const ILogRecordPtr& record)
{
    for (ILogsConsumer* consumer : consumers) {
        try {
            consumer->AddLog(record);
        } catch (...) {
            // Nowhere to report it without logging again; the other
            // consumers still get the record.
        }
    }
}

} // namespace quarn
