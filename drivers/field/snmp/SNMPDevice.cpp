// TSNMPDevice: construction, settings, start and stop, system tags.
#include "drivers/field/snmp/SNMPDevice.h"

#include "engine/channels/SNMPTask.h"
#include "engine/TagQuality.h"
#include "foundation/SettingsAttributes.h"

namespace quarn {

// AllTagsBad starts on, so a block that runs out of tries fails alone and one good read block is
// enough to keep the device connected.
TSNMPDevice::TSNMPDevice()
{
    MutablePermissions() = TDevicePermisions{ENABLE_EDIT_DEVICE, ENABLE_POLL_SWITCH, CHANGE_TAGS_GROUP_SETTINGS};
    SetDeviceType(dtSNMP);
    SetAllTagsBad(true);
}

TSNMPDevice::~TSNMPDevice() = default;

void TSNMPDevice::Init()
{
    TDevice::Init();
    CreateStatisticsTags(TStatisticsTags{.Enable = true, .ID = false});
}

std::unique_ptr<TTag> TSNMPDevice::CreateTag() const { return std::make_unique<TSNMPTag>(); }

std::unique_ptr<TChannelTask> TSNMPDevice::CreateChannelTask() const { return std::make_unique<TSNMPTask>(); }

// The cast is unchecked and relies on CreateChannelTask making TSNMPTask objects.
TSNMPTask& TSNMPDevice::RequestTask() const { return static_cast<TSNMPTask&>(*Task()); }

TSNMPTask& TSNMPDevice::ProbeTask() const { return static_cast<TSNMPTask&>(*CheckTask()); }

void TSNMPDevice::Assign(const TDevice& source)
{
    if (&source == this)
        return;
    TDevice::Assign(source);
    // Another kind of device hands over only its base settings. Block indexes and the check block
    // are run state and are not copied; Start sets them up.
    const auto* snmp = dynamic_cast<const TSNMPDevice*>(&source);
    if (!snmp)
        return;
    FMaxBlockSize = snmp->FMaxBlockSize;
    FTryCount = snmp->FTryCount;
    FTryDelay = snmp->FTryDelay;
    CopyUserTags(*snmp);
}

void TSNMPDevice::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "paramscount", FMaxBlockSize);
    SetNodeAttribute(node, "trycount", FTryCount);
    SetNodeAttribute(node, "trydelay", FTryDelay);
    SaveUserTags(node);
}

void TSNMPDevice::LoadSettings(TXmlNode node)
{
    ClearSettings();
    TDevice::LoadSettings(node);
    Groups().LoadSettings(node.child("groups"), false);
    FMaxBlockSize = GetNodeAttribute(node, "paramscount", kDefaultMaxBlockSize);
    FTryCount = GetUInt32Attribute(node, "trycount", kDefaultTryCount);
    FTryDelay = GetUInt32Attribute(node, "trydelay", kDefaultTryDelay);
    LoadUserTags(node);
}

void TSNMPDevice::Start(bool manual)
{
    TDevice::Start(manual);
    FBlockIndex = 0;
    FWriteIndex = 0;
    SetCommandTagValue(EnableTag(), Variant(IsPollEnabled()));
    // BuildReadBlocks only appends, and Stop empties the list. With a limit of 10, 23 readable
    // tags of equal periods give blocks of 10, 10 and 3.
    BuildReadBlocks();
    for (TBlock* block : ReadBlocks()) {
        block->Start();
        block->CheckPollOnce();
    }
    BuildCheckBlock();
}

void TSNMPDevice::Stop()
{
    TDevice::Stop();
    ReadBlocks().Clear();
    FCheckBlock.reset();
}

void TSNMPDevice::DisablePolling()
{
    for (TBlock* block : ReadBlocks()) {
        block->SetQuality(OPC_QUALITY_UNCERTAIN);
        // A zero poll time makes ProcessRead skip the period wait, and clearing the polled-once
        // mark lets read-once blocks be read again when polling returns.
        block->SetLastPollTime(0);
        block->SetPolledOnce(false);
    }
    // Runs after the loop because nullptr copies each block's quality to its tags without looking
    // at replies.
    ApplyBlockResults(nullptr);
    // A request still out is given up: its block may be a write block that goes now.
    if (RequestTask().SNMPBlock()) {
        RequestTask().Withdraw();
        // With no block set, ProcessAnswer returns at once and cannot touch a write block that is
        // gone.
        RequestTask().SetSNMPBlock(nullptr);
    }
}

} // namespace quarn
