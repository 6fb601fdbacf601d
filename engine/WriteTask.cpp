/*
 * Fills and searches the per-tag results of a device's write task, which starts out as failed for
 * each tag until a result is set.
 */
#include "engine/WriteTask.h"

namespace quarn {

void TDeviceWriteTask::AddTag(TTag* tag, uint32_t operationIndex)
{
    // The result stays even if the tag later leaves Tags. Appending may move the results, so
    // pointers from GetWriteTask don't outlive an AddTag.
    FResults.push_back({tag, E_FAIL, operationIndex});
    FTags.Add(tag);
}

TWriteTaskResult* TDeviceWriteTask::GetWriteTask(int index)
{
    return index >= 0 && index < ResultsCount() ? &FResults[static_cast<size_t>(index)] : nullptr;
}

const TWriteTaskResult* TDeviceWriteTask::GetWriteTask(int index) const
{
    return index >= 0 && index < ResultsCount() ? &FResults[static_cast<size_t>(index)] : nullptr;
}

int TDeviceWriteTask::IndexOfTag(const TTag* tag) const
{
    for (int i = 0; i < ResultsCount(); ++i)
        if (FResults[static_cast<size_t>(i)].Tag == tag)
            return i;
    return -1;
}

void TDeviceWriteTask::SetResultForAll(HRESULT result)
{
    for (TWriteTaskResult& r : FResults)
        r.Error = result;
}

} // namespace quarn
