// TDevice: the "Enable" system tag switched off, by each driver's rule.
#include "engine/Device.h"

#include "engine/TagQuality.h"

namespace quarn {

// True for the two rules under which ProcessEnableTag clears the write state and fails write
// tasks; keep both in step.
bool TDevice::EnableOffFailsWrites() const
{
    const TEnableOff rule = EnableOffRule();
    return rule == eoOncePerSpell || rule == eoEveryPassWhileConnected;
}

void TDevice::ProcessEnableTag(TTag& tag)
{
    const bool written = AcceptSettingWrite(tag);
    // Must be read before FPollingOff is overwritten: under eoOncePerSpell, passes read as on,
    // off, off give stop as false, true, false.
    const bool wasOff = FPollingOff;
    FPollingOff = !EnableTagValue();
    if (!FPollingOff)
        return;
    const TEnableOff rule = EnableOffRule();
    bool stop = false;
    switch (rule) {
    case eoNever:
        return;
    case eoWrittenWhileConnected:
        stop = written && Connected();
        break;
    case eoWhileConnected:
    case eoEveryPassWhileConnected:
        stop = Connected();
        break;
    case eoOncePerSpell:
        stop = !wasOff;
        break;
    }
    if (stop) {
        DisablePolling();
        // Both flags drop, so csAutoBack in ProcessChannelSwitch does not return to the main
        // channel on an old flag.
        SetChannelConnected(kMainChannel, false);
        SetChannelConnected(kReserveChannel, false);
    }
    // Nothing goes out while off: no client may wait for a write.
    if (rule == eoOncePerSpell || (stop && rule == eoEveryPassWhileConnected)) {
        // Under eoOncePerSpell this runs on every pass while off, not only the first, because the
        // condition does not need stop.
        ClearWriteState();
        FailWriteTasks();
    }
}

void TDevice::DisablePolling()
{
    for (TBlock* block : FReadBlocks) {
        if (block->Temporary())
            continue;
        block->SetQuality(OPC_QUALITY_UNCERTAIN);
        block->SetLastPollTime(0);
        block->SetPolledOnce(false);
    }
    for (int i = 0; i < FTags.Count(); ++i)
        FTags.GetItem(i)->SetQuality(OPC_QUALITY_UNCERTAIN);
    // Runs after the loop, so every tag already holds the uncertain quality when the list is
    // reported.
    ReportTags(FTags);
    SetConnectedTag(false);
}

} // namespace quarn
