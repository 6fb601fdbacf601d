#include "engine/Device.h"

#include "platform/Clock.h"

namespace quarn {

TDevice::TDevice() : FName("Устройство") {}

TDevice::~TDevice()
{
    // Tags refer to groups: free them first.
    FTags.Clear();
    FSystemTags.Clear();
    FHistoryTags.Clear();
    FGroups.Clear();
}

std::string TDevice::FullName() const { return FOwner ? FOwner->FullName() + "." + FName : FName; }

void TDevice::UpdateNames(TTagsList& tags)
{
    const std::string prefix = FullName() + ".";
    for (int i = 0; i < tags.Count(); ++i) {
        TTag* tag = tags.GetItem(i);
        tag->SetFullName(prefix + tag->OwnerFullPath() + "." + tag->Name());
        tags.UpdateTagFullName(i, tag);
    }
}

void TDevice::UpdateTagsNames()
{
    UpdateNames(FSystemTags);
    UpdateNames(FTags);
    UpdateNames(FHistoryTags);
}

void TDevice::SetBlocksFail(TBlock* block, uint16_t quality)
{
    if (!block) {
        for (TBlock* b : FReadBlocks)
            SetBlocksFail(b, quality);
        return;
    }
    block->SetTryCounter(0);
    block->SetLastPollTime(TickCount64());
    block->SetFail(true);
    block->SetQuality(quality);
    block->SetPolledOnce(false);
}

} // namespace quarn
