// TModbusDevice: construction, settings, start and the system tags.
#include "drivers/modbus/ModbusDevice.h"

#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/TagNamePrefixes.h"
#include "engine/TagQuality.h"
#include "engine/channels/Channel.h"
#include "platform/Exception.h"

#include <algorithm>

namespace quarn {

static_assert(sizeof(TModbusDevice) <= 1000, "a Modbus device outgrew its 1,008-byte heap chunk");

namespace {

bool ValidIndex(int index) { return index == TDevice::kMainChannel || index == TDevice::kReserveChannel; }

} // namespace

TModbusDevice::TModbusDevice() : FModbusSpace(std::make_unique<TModbusSpace>())
{
    SetDeviceType(dtModbus);
    SetMaxReceiveSize(kReceiveLimit);
    MutablePermissions().Include(ENABLE_IMPEXP);
    MutablePermissions().Include(ENABLE_EDIT_DEVICE);
    MutablePermissions().Include(ENABLE_POLL_SWITCH);
    SetAllTagsBad(true);
}

TModbusDevice::~TModbusDevice() = default;

void TModbusDevice::Init()
{
    TDevice::Init();
    CreateStatisticsTags();
    CreateBlocksTags();
}

// A bad index reads as false here and is ignored by the setter, whereas GetPeriod and SetPeriod
// raise EListError for it.
bool TModbusDevice::RTUOverIP(int index) const { return ValidIndex(index) && FRTUOverIP[index]; }

void TModbusDevice::SetRTUOverIP(int index, bool value)
{
    if (ValidIndex(index))
        FRTUOverIP[index] = value;
}

void TModbusDevice::SetMaxRegsCount(uint32_t value)
{
    // Clamped while still 32 bits wide, before the cast could drop the upper part: 0 becomes 1,
    // and 70000 becomes 125. The lower bound of 1 keeps planning from working with an empty block.
    FMaxRegsCount = static_cast<uint16_t>(std::clamp<uint32_t>(value, 1, TModbusBlock::kMaxReadRegisters));
}

void TModbusDevice::SetMaxCoilsCount(uint32_t value)
{
    FMaxCoilsCount = static_cast<uint16_t>(std::clamp<uint32_t>(value, 1, TModbusBlock::kMaxReadBits));
}

uint32_t TModbusDevice::GetPeriod(int index) const
{
    if (!ValidIndex(index))
        throw EListError("Period index out of bounds (" + std::to_string(index) + ")");
    return FDefPeriod[index];
}

void TModbusDevice::SetPeriod(int index, uint32_t period)
{
    if (!ValidIndex(index))
        throw EListError("Period index out of bounds (" + std::to_string(index) + ")");
    FDefPeriod[index] = period;
}

TModbusBlock* TModbusDevice::ReadBlock(int index) const
{
    // The unchecked cast relies on the read list holding nothing but TModbusBlock objects, which
    // is what PrepareBlocks and Assign put there.
    return static_cast<TModbusBlock*>(ReadBlocks().GetItem(index));
}

std::unique_ptr<TTag> TModbusDevice::CreateTag() const { return std::make_unique<TModbusRegister>(); }

void TModbusDevice::AddTag(TTag* tag)
{
    // The tag has to be in the list before planning, which goes through that list. Every added tag
    // costs a full planning run.
    TDevice::AddTag(tag);
    PrepareBlocks();
}

std::unique_ptr<TChannelTask> TModbusDevice::CreateChannelTask() const { return std::make_unique<TModbusTask>(); }

// The cast holds as long as CreateChannelTask makes a TModbusTask; a derived device that overrides
// it must return that type or one derived from it.
TModbusTask& TModbusDevice::RequestTask() const { return static_cast<TModbusTask&>(*Task()); }

TModbusTask& TModbusDevice::ProbeTask() const { return static_cast<TModbusTask&>(*CheckTask()); }

TModbusFraming TModbusDevice::FramingFor(int index) const
{
    // Without a channel the answer is TCP framing. The RTU-over-IP switch matters on the two
    // Ethernet types only; a serial channel uses RTU whatever it says.
    const TChannel* channel = GetChannel(index);
    if (!channel)
        return mfrTCP;
    switch (channel->ChannelType()) {
    case ctSerial: return mfrRTU;
    case ctEthernet:
    case ctEthernetServer: return RTUOverIP(index) ? mfrRTU : mfrTCP;
    default: return mfrTCP;
    }
}

uint8_t TModbusDevice::UnitId() const
{
    // The ID tag goes before the configured FID, so the unit can be changed while running. No tag,
    // a null or empty value, or one that fails to convert falls back to FID.
    const TSystemTag* tag = IDTag();
    if (!tag)
        return FID;
    try {
        const Variant value = tag->Value();
        return value.IsNull() || value.IsEmpty() ? FID : static_cast<uint8_t>(value.AsInteger());
    } catch (const std::exception&) {
        return FID;
    }
}

uint16_t TModbusDevice::NewTransactionId(int index)
{
    const uint16_t id = NextModbusTransactionId();
    // The id is drawn and returned for a bad index too; it is just not remembered for a channel.
    if (ValidIndex(index))
        FMTPCId[index] = id;
    return id;
}

void TModbusDevice::Assign(const TDevice& source)
{
    // Without this test a self-assignment would clear the very block list it is about to copy
    // from.
    if (&source == this)
        return;
    TDevice::Assign(source);
    const auto* modbus = dynamic_cast<const TModbusDevice*>(&source);
    if (!modbus)
        return;
    FID = modbus->FID;
    FRTUOverIP[0] = modbus->FRTUOverIP[0];
    FRTUOverIP[1] = modbus->FRTUOverIP[1];
    FUse05Cmd = modbus->FUse05Cmd;
    FUse06Cmd = modbus->FUse06Cmd;
    FMaxRegsCount = modbus->FMaxRegsCount;
    FMaxCoilsCount = modbus->FMaxCoilsCount;
    FDefPeriod[0] = modbus->FDefPeriod[0];
    FDefPeriod[1] = modbus->FDefPeriod[1];
    FDefTryCount = modbus->FDefTryCount;
    FDefTryDelay = modbus->FDefTryDelay;
    FDefEnableOPC = modbus->FDefEnableOPC;
    FDefEnable = modbus->FDefEnable;
    FRegsBreak = modbus->FRegsBreak;
    FBitsBreak = modbus->FBitsBreak;

    ReadBlocks().Clear();
    for (const TBlock* from : modbus->ReadBlocks()) {
        // Temporary blocks belong to a single write or read-back of the source device and mean
        // nothing in the copy.
        if (from->Temporary())
            continue;
        auto block = std::make_unique<TModbusBlock>();
        block->Assign(*from);
        ReadBlocks().Add(block.release());
    }
    CreateBlocksTags();
    CopyUserTags(*modbus);
    // Runs last because it needs both the copied blocks and the copied tags: it files tags into
    // blocks and deletes planned blocks that no readable tag covers.
    PrepareBlocks();
}

int TModbusDevice::FindTagByName(const std::string& name, const TGroup* group) const
{
    for (int i = 0; i < Tags().Count(); ++i) {
        const TTag* tag = Tags().GetItem(i);
        // Name and group must both match, since tags in different groups may share a name. The
        // group is compared by pointer, and -1 means not found.
        if (tag->Name() == name && tag->Group() == group)
            return i;
    }
    return -1;
}

void TModbusDevice::UpdateTagsNames()
{
    TTagsList& blockTags = BlocksTags();
    TTagNamePrefixes names(FullName());
    for (int i = 0; i < blockTags.Count(); ++i) {
        TTag* tag = blockTags.GetItem(i);
        tag->SetFullName(names.FullName(*tag));
        // The list is told as well as the tag, at the same index, so that what it holds for this
        // tag follows the new name.
        blockTags.UpdateTagFullName(i, tag);
    }
    TDevice::UpdateTagsNames();
}

void TModbusDevice::Start(bool manual)
{
    // Lets PrepareBlocks log the tags it leaves out. It is cleared on the exception path too, or
    // later planning runs would go on logging.
    FStarting = true;
    try {
        TDevice::Start(manual);
        PrepareBlocks();
        // Blocks planned just now start like the others.
        for (TBlock* block : ReadBlocks())
            block->Start();
    } catch (...) {
        FStarting = false;
        throw;
    }
    FStarting = false;
    ResetStatistics();
    // Old register contents and both positions are dropped, as the blocks may have been planned
    // differently since the last run.
    FModbusSpace->Clear();
    FBlockIndex = 0;
    FWriteIndex = 0;
    FDroppedAnswersLogged = 0;
    SetCommandTagValue(EnableTag(), Variant(IsPollEnabled()));
    // UnitId prefers this tag, so a start returns the device to its configured unit, whatever was
    // written to the tag before.
    SetCommandTagValue(IDTag(), Variant(FID));
}

void TModbusDevice::ProcessSystemTags()
{
    TDevice::ProcessSystemTags();
    ProcessBlocksTags();
}

void TModbusDevice::DisablePolling()
{
    for (TBlock* block : ReadBlocks()) {
        block->SetQuality(OPC_QUALITY_UNCERTAIN);
        block->SetLastPollTime(0);
        block->SetPolledOnce(false);
    }
    FModbusSpace->SetQualityForAll(OPC_QUALITY_UNCERTAIN);
    // Comes after the blocks and the space have been marked, so that decoding finds the uncertain
    // quality; a null block stands for no particular one.
    DecodeTags(nullptr);
}

} // namespace quarn
