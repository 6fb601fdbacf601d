// TDevice: the main and reserve channel, the switch between them and the
// common ready check.
#include "engine/Device.h"

#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "engine/channels/ChannelsList.h"
#include "engine/channels/SerialChannel.h"
#include "foundation/AppLog.h"
#include "platform/Exception.h"

namespace quarn {

namespace {

bool ValidIndex(int index) { return index == TDevice::kMainChannel || index == TDevice::kReserveChannel; }

void CheckIndex(int index)
{
    if (!ValidIndex(index))
        throw EListError("Channel index out of bounds (" + std::to_string(index) + ")");
}

// Every request asks for its line's serial settings: the channel's type
// answers for the lines that are not serial, without the cost of a failed
// dynamic_cast.
const TSerialChannel* AsSerialChannel(const TChannel* channel)
{
    return channel && channel->ChannelType() == ctSerial ? dynamic_cast<const TSerialChannel*>(channel) : nullptr;
}

} // namespace

TChannel* TDevice::GetChannel(int index) const { return ValidIndex(index) ? FChannels[index] : nullptr; }

const TGUID& TDevice::GetChannelsGuid(int index) const
{
    CheckIndex(index);
    return FChannelsGuid[index];
}

void TDevice::SetChannel(int index, TChannel* channel)
{
    CheckIndex(index);
    FChannels[index] = channel;
    FChannelsGuid[index] = channel ? channel->UniqueNumber() : CreateGUID();
    // Channels are bound only while the engine is stopped: made now, the
    // serial settings are never made by the polling thread while another
    // thread may look for them.
    if (dynamic_cast<const TSerialChannel*>(channel))
        Extras();
    if (FExtras) {
        FExtras->UnboundChannelName[index].clear();
        if (index == kMainChannel)
            FExtras->UnboundSerialAttributes.clear();
    }
}

TDevice::TChannelExtras& TDevice::Extras()
{
    if (!FExtras)
        FExtras = std::make_unique<TChannelExtras>();
    return *FExtras;
}

const TDevice::TChannelExtras& TDevice::ExtrasOrNone() const
{
    static const TChannelExtras none;
    return FExtras ? *FExtras : none;
}

const std::string& TDevice::UnboundChannelName(int index) const
{
    CheckIndex(index);
    return ExtrasOrNone().UnboundChannelName[index];
}

void TDevice::AssignChannels()
{
    for (int i = 0; i < 2; ++i)
        FChannels[i] = FChannelsList ? FChannelsList->GetChannelByUniqueID(FChannelsGuid[i]) : nullptr;
}

bool TDevice::GetChannelUse(int index) const
{
    CheckIndex(index);
    return FUseChannelSettings[index];
}

void TDevice::SetChannelUse(int index, bool value)
{
    CheckIndex(index);
    FUseChannelSettings[index] = value;
}

TComPortSettings& TDevice::ConnSett(int index)
{
    CheckIndex(index);
    return Extras().ConnSett[index];
}

TChannel* TDevice::CheckedChannel(int index)
{
    TChannel* channel = FChannels[index];
    if (!channel || !FChannelsList)
        return channel;
    // Looked up by GUID, not by address: a freed channel's address may
    // belong to another one by now. A device asks for every request, so the
    // last finding holds while nothing it depends on has changed.
    TChannelCheck& last = FChannelChecks[index];
    const uint64_t changes = FChannelsList->Changes();
    if (last.List == FChannelsList && last.Changes == changes && last.Channel == channel &&
        last.Guid == FChannelsGuid[index])
        return channel;
    if (FChannelsList->GetChannelByUniqueID(FChannelsGuid[index]) != channel) {
        SetChannel(index, nullptr);
        return nullptr;
    }
    last = {FChannelsList, changes, channel, FChannelsGuid[index]};
    return channel;
}

bool TDevice::ReadConnSettings(int index, TComPortSettings& settings) const
{
    const TSerialChannel* serial = AsSerialChannel(GetChannel(index));
    if (!serial)
        return false;
    if (!FUseChannelSettings[index]) {
        settings = ExtrasOrNone().ConnSett[index];
        return true;
    }
    settings.SetPortName(serial->PortName());
    settings.SetBaudRate(serial->BaudRate());
    settings.SetByteSize(serial->ByteSize());
    settings.SetParity(serial->Parity());
    settings.SetStopBits(serial->StopBits());
    settings.SetTimeout(serial->Timeout());
    settings.SetInterval(serial->Interval());
    settings.SetRTSMode(serial->RTSMode());
    settings.SetDTRMode(serial->DTRMode());
    settings.SetCTSEnable(serial->CTSEnable());
    settings.SetDSREnable(serial->DSREnable());
    return true;
}

const TComPortSettings* TDevice::GetConnSettings(int index)
{
    if (!ValidIndex(index) || !CheckedChannel(index))
        return nullptr;
    if (!FUseChannelSettings[index])
        return AsSerialChannel(FChannels[index]) ? &Extras().ConnSett[index] : nullptr;
    if (!AsSerialChannel(FChannels[index]))
        return nullptr;
    // A copy of the channel's settings: a queued task points at it until
    // the channel has taken what it needs.
    TComPortSettings& copy = Extras().ChannelConnSett[index];
    return ReadConnSettings(index, copy) ? &copy : nullptr;
}

bool TDevice::ChannelConnected(int index) const { return ValidIndex(index) && FConnected[index]; }

bool TDevice::IsChannelUsable()
{
    const TChannel* main = FChannels[kMainChannel];
    if (!main)
        return false;
    const TChannel* reserve = FChannels[kReserveChannel];
    const bool usable = main->Connected() || (reserve && reserve->Connected());
    if (usable)
        FChannelWasConnected = true;
    return usable;
}

void TDevice::SetChannelConnected(int index, bool value)
{
    if (!ValidIndex(index))
        return;
    TSystemTag* tag = index == kMainChannel ? FMainConnectedTag : FResConnectedTag;
    // Most passes confirm what is known already.
    if (FConnected[index] == value && (!tag || tag->HoldsFlag(value)))
        return;
    FConnected[index] = value;
    if (tag)
        tag->SetValue(Variant(value));
}

void TDevice::SetConnectedTag(bool value)
{
    // Every answer confirms it; only a change goes through the value's path.
    if (FConnectedTag && !FConnectedTag->HoldsFlag(value))
        FConnectedTag->SetValue(Variant(value));
}

bool TDevice::QueueTask(TChannelTask& task, int index)
{
    TChannel* channel = GetChannel(index);
    if (!channel)
        return false;
    (task.Writeable() ? channel->WriteQueue() : channel->ReadQueue()).Add(&task);
    return true;
}

void TDevice::QueueRequest(TChannelTask& task, TBlock& block, int index)
{
    task.SetData(&block);
    task.SetWriteable(block.Writeable());
    task.SetRecSize(0);
    task.SetConnectionSettings(GetConnSettings(index));
    task.SetActive(true);
    CountSentPacket();
    if (!QueueTask(task, index))
        task.SetActive(false);
}

TBlock* TDevice::TakeAnswerBlock()
{
    TChannelTask& task = *Task();
    auto* block = static_cast<TBlock*>(task.Data());
    if (!block || task.Active())
        return nullptr;
    task.SetData(nullptr);
    return EnableTagValue() ? block : nullptr;
}

void TDevice::LogConnectionChange()
{
    const bool connected = Connected();
    if (connected != FOldConnected)
        AddAppLog(connected ? "Есть связь с устройством \"" + FullName() + "\"."
                            : "Устройство \"" + FullName() + "\" не отвечает.");
    FOldConnected = connected;
}

void TDevice::SwitchChannel()
{
    const int other = CurrChannel() == kMainChannel ? kReserveChannel : kMainChannel;
    if (!FChannels[other])
        return;
    FCurrChannel.store(other, std::memory_order_release);
    if (FChannNumTag)
        FChannNumTag->SetValue(Variant(static_cast<unsigned char>(other + 1)));
    AddAppLog("Устройство " + FName + " - смена канала связи");
}

void TDevice::ProcessChannelSwitch()
{
    if (!FTask || !FCheckTask || FTask->Data() || FCheckTask->Data())
        return;
    switch (FChanelSwitch) {
    case csAutoBack:
        if (CurrChannel() == kReserveChannel && FConnected[kMainChannel]) {
            SwitchChannel();
            SetChangeChannel(false);
            return;
        }
        [[fallthrough]];
    case csManual:
    case csAuto:
        if (ChangeChannel()) {
            SwitchChannel();
            SetChangeChannel(false);
        }
        return;
    }
}

bool TDevice::CheckChannelReady()
{
    if (IsChannelUsable())
        return true;
    TDeviceLockGuard lock;
    if (FChannelWasConnected) {
        for (TBlock* block : FReadBlocks) {
            block->SetQuality(OPC_QUALITY_NOT_CONNECTED);
            block->SetLastPollTime(0);
            block->SetPolledOnce(false);
        }
        // The tags report the loss at once: nothing else will while the line is down.
        for (int i = 0; i < FTags.Count(); ++i) {
            TTag* tag = FTags.GetItem(i);
            tag->SetQuality(OPC_QUALITY_NOT_CONNECTED);
            tag->SetFailValue();
            tag->UpdateOnChange();
        }
        FChannelWasConnected = false;
    }
    ResetConnection();
    return false;
}

} // namespace quarn
