// TDevice: the probe of the channel that is not current, and the hand-over
// to it when the current line is lost.
#include "engine/Device.h"

#include "engine/TagQuality.h"
#include "engine/channels/Channel.h"
#include "platform/Clock.h"

namespace quarn {

// Probes the channel that is not current and hands a lost line over to it. A pass of
// CheckReserveChannel either judges the answer held by FCheckTask or may send a new probe, not
// both. Verdicts go through SetChannelConnected, and HandOverLostLine later decides from the
// FConnected flags when FailRequest reports a line loss.
void TDevice::CheckReserveChannel()
{
    TChannelTask& probe = *FCheckTask;
    if (!CanProbe() || probe.Active())
        return;
    const bool enabled = EnableTagValue();
    if (!enabled && !ProbeJudgedWhileDisabled()) {
        probe.SetData(nullptr);
        return;
    }
    const int other = CurrChannel() == kMainChannel ? kReserveChannel : kMainChannel;
    const TChannel* channel = GetChannel(other);
    if (!channel || !channel->Connected()) {
        // A probe under way stays: once the line is back it counts as failed.
        SetChannelConnected(other, false);
        if (!channel || !ProbesLineDown())
            return;
    }
    if (probe.Data()) {
        probe.SetData(nullptr);
        const TProbeVerdict verdict = JudgeProbeAnswer(probe, other);
        if (verdict == pvUndecided)
            return;
        SetChannelConnected(other, verdict == pvAnswered);
        if (verdict == pvFailed)
            FSecondChannelFail = true;
        return;
    }
    if (!enabled)
        return;
    const TProbeChoice choice = ChooseProbe(other);
    if (!choice.Block)
        return;
    const uint64_t now = TickCount64();
    const uint64_t since = now - FSecondChannelTime;
    // After a failed probe both waits must pass: with Period 5000 and RetryDelay 20000 the next
    // probe is due 20000 ticks after the last one sent, not 5000.
    if (since < choice.Period || (FSecondChannelFail && since < choice.RetryDelay))
        return;
    if (!SendProbe(probe, *choice.Block, other))
        return;
    FSecondChannelTime = now;
    FSecondChannelFail = false;
}

bool TDevice::HandOverLostLine()
{
    SetChannelConnected(CurrChannel(), false);
    // The current channel was just marked lost, so a flag still set is the other channel's.
    if (FChanelSwitch == csManual || !(FConnected[kMainChannel] || FConnected[kReserveChannel]))
        return false;
    SetChangeChannel(true);
    return true;
}

void TDevice::FailRequest(TBlock* block, uint16_t quality)
{
    // After a hand-over the block is not marked as failed.
    if (IsLineLoss(quality) && HandOverLostLine())
        return;
    SetBlocksFail(block, quality);
}

} // namespace quarn
