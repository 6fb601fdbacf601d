/*
 * Limits how often channels shut out by the open-files limit write to the log.
 * LogDescriptorShortage passes a failure to Failed, which grants the channel's own line, and then
 * asks SummaryDue for the count over all channels. Both work on one locked map of failing
 * channels; an empty map means no shortage is going on.
 */
#include "engine/channels/DescriptorShortage.h"

#include "foundation/AppLog.h"
#include "platform/OpenFilesLimit.h"

namespace quarn {

bool TDescriptorShortage::Failed(const void* channel, uint64_t now)
{
    std::lock_guard guard(FLock);
    // The first failure after the map was empty starts a new episode: the summary delay runs anew,
    // and 0 marks that no summary was written yet.
    if (FFailing.empty()) {
        FEpisodeStart = now;
        FLastSummary = 0;
    }
    auto [entry, first] = FFailing.try_emplace(channel);
    entry->second.LastFailure = now;
    // Failures at 1000, 31000 and 61000 give lines at 1000 and 61000 only.
    if (!first && now - entry->second.LastLine < kLinePeriod)
        return false;
    entry->second.LastLine = now;
    return true;
}

std::optional<size_t> TDescriptorShortage::SummaryDue(uint64_t now)
{
    std::lock_guard guard(FLock);
    if (FFailing.empty() || now - FEpisodeStart < kSummaryDelay)
        return std::nullopt;
    if (FLastSummary != 0 && now - FLastSummary < kLinePeriod)
        return std::nullopt;
    // Channels that stopped failing without opening (stopped, renamed away)
    // drop out here.
    std::erase_if(FFailing, [&](const auto& entry) { return now - entry.second.LastFailure > kLinePeriod; });
    if (FFailing.empty())
        return std::nullopt;
    FLastSummary = now;
    return FFailing.size();
}

void TDescriptorShortage::Forget(const void* channel)
{
    std::lock_guard guard(FLock);
    FFailing.erase(channel);
}

TDescriptorShortage& DescriptorShortage()
{
    static TDescriptorShortage shortage;
    return shortage;
}

std::string DescriptorShortageLine(size_t count, uint64_t limit)
{
    return "Не удалось открыть каналов: " + std::to_string(count) +
           ". Процессу не хватает файловых дескрипторов: предел открытых файлов (RLIMIT_NOFILE) равен " +
           std::to_string(limit);
}

void LogDescriptorShortage(const void* channel, const std::string& line, uint64_t now)
{
    TDescriptorShortage& shortage = DescriptorShortage();
    if (shortage.Failed(channel, now))
        AddAppLog(line);
    if (const auto count = shortage.SummaryDue(now))
        AddAppLog(DescriptorShortageLine(*count, CurrentOpenFilesLimit().Soft));
}

} // namespace quarn
