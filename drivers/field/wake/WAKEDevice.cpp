// TWAKEDevice: construction, the parameter table's binding, settings and start.
#include "drivers/field/wake/WAKEDevice.h"

#include "drivers/field/wake/WAKEFrame.h"
#include "foundation/SettingsAttributes.h"

#include <algorithm>
#include <limits>

namespace quarn {

TWAKEDevice::TWAKEDevice() = default;

TWAKEDevice::~TWAKEDevice() = default;

void TWAKEDevice::Init()
{
    TDevice::Init();
    CreateStatisticsTags();
    FillParams();
}

// ---- the parameter table ----

void TWAKEDevice::FillParams()
{
    // Tags let go of their parameters before the table is emptied, so none keeps a pointer to a
    // removed entry. BindTags has to follow to connect them again.
    for (int i = 0; i < Tags().Count(); ++i)
        if (auto* tag = dynamic_cast<TParamTag*>(Tags().GetItem(i)))
            tag->SetParam(nullptr);
    // The write states are keyed by block pointers, so they go before the blocks do.
    FWrites.clear();
    FParamsGroups.clear();
    FParams.Clear();
    ReadBlocks().Clear();
    WriteBlocks().Clear();
    // Made only after the clearing, since the echo block itself sits among the read blocks.
    FEchoBlock = AddBlock<TWAKEBlock>(false, kWakeCmdEcho);
}

void TWAKEDevice::PrepareBlock(TWAKEBlock& block, bool writable)
{
    // A new block starts disabled; Start enables the read blocks that have tags.
    block.SetName("Блок");
    block.SetTemporary(false);
    block.SetEnable(false);
    block.SetEnableConfig(false);
    block.SetEnableOPC(false);
    block.SetWriteable(writable);
    (writable ? WriteBlocks() : ReadBlocks()).Add(&block);
}

void TWAKEDevice::AddParam(TParam* param) { FParams.Add(param); }

void TWAKEDevice::BindTags()
{
    // The lists are emptied first, so binding can be repeated, as it is after loading, after
    // copying and at every start.
    for (TParam* param : FParams)
        param->TagsList().clear();
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TWAKETag*>(Tags().GetItem(i));
        if (!tag)
            continue;
        if (TParam* param = FParams.FindParam(tag->InternalName())) {
            tag->BindParam(param);
        } else {
            // The empty name is the mark by which RemoveUnboundTags finds the tag, so that call
            // belongs after this one.
            tag->SetInternalName({});
            tag->SetParam(nullptr);
        }
    }
}

void TWAKEDevice::RemoveUnboundTags()
{
    // Runs from the end because a removal shifts the later indexes. A tag that is no TParamTag is
    // removed too.
    for (int i = Tags().Count() - 1; i >= 0; --i) {
        auto* tag = dynamic_cast<TParamTag*>(Tags().GetItem(i));
        if (!tag || tag->InternalName().empty())
            RemoveTag(Tags().GetItem(i));
    }
}

// ---- settings ----

void TWAKEDevice::Assign(const TDevice& source)
{
    if (&source == this)
        return;
    TDevice::Assign(source);
    // A source of another class hands over only the base settings; the table and tags here stay as
    // they are.
    const auto* device = dynamic_cast<const TWAKEDevice*>(&source);
    if (!device)
        return;
    FID = device->FID;
    FTryDelay = device->FTryDelay;
    FTryCount = device->FTryCount;
    CopyUserTags(*device);
    // FillParams unbinds every parameter tag, so it runs before BindTags, and tags without a match
    // are dropped last.
    FillParams();
    BindTags();
    RemoveUnboundTags();
}

void TWAKEDevice::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "id", static_cast<uint32_t>(FID));
    SetNodeAttribute(node, "trydelay", FTryDelay);
    SetNodeAttribute(node, "trycount", FTryCount);
    SaveUserTags(node);
}

void TWAKEDevice::LoadSettings(TXmlNode node)
{
    ClearSettings();
    TDevice::LoadSettings(node);
    FillParams();
    FID = static_cast<uint8_t>(GetUInt32Attribute(node, "id", 1));
    // A node without "trydelay" gives 30000, not the 1000 of a newly made device.
    FTryDelay = GetUInt32Attribute(node, "trydelay", kStoredTryDelay);
    FTryCount = GetUInt32Attribute(node, "trycount", 3);
    Groups().LoadSettings(node.child("groups"), false);
    LoadUserTags(node);
    BindTags();
    RemoveUnboundTags();
}

// ---- start ----

void TWAKEDevice::Start(bool manual)
{
    BindTags();
    TDevice::Start(manual);
    ResetStatistics();
    SetCommandTagValue(ResetTag(), Variant(false));
    SetCommandTagValue(PollTag(), Variant(false));
    SetCommandTagValue(EnableTag(), Variant(IsPollEnabled()));
    // Requests carry the value of this tag, so each start puts the configured FID back into it.
    SetCommandTagValue(IDTag(), Variant(FID));
    FReadIndex = 0;
    FWriteIndex = 0;
    FWrites.clear();
    // Block periods start at the largest value so that the minimum taken below comes from the tags
    // alone: tags of 10000 and 2000 on one block give 2000.
    constexpr uint32_t kLongest = std::numeric_limits<uint32_t>::max();
    for (TBlock* block : ReadBlocks()) {
        // Emptied because the loop over the tags adds them again; otherwise a restart would list
        // each tag twice.
        block->Tags().Clear();
        block->SetPeriod(kMainChannel, kLongest);
        block->SetPeriod(kReserveChannel, kLongest);
        block->SetEnable(false);
    }
    for (TBlock* block : WriteBlocks()) {
        block->SetEnable(false);
        block->Tags().Clear();
    }
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TWAKETag*>(Tags().GetItem(i));
        TParam* param = tag ? FParams.FindParam(tag->InternalName()) : nullptr;
        if (!param)
            continue;
        tag->SetParam(param);
        if (TBlock* read = param->ReadBlock()) {
            read->Tags().Add(tag);
            // The main and reserve channels keep separate periods, each the shortest asked for by
            // the block's tags.
            for (int index : {kMainChannel, kReserveChannel})
                read->SetPeriod(index, std::min(read->GetPeriod(index), tag->GetPeriod(index)));
        }
        if (TBlock* write = param->WriteBlock())
            write->Tags().Add(tag);
    }
    // A read block that no tag refers to stays disabled and is not polled.
    for (TBlock* block : ReadBlocks())
        if (block->Tags().Count() > 0)
            block->SetEnable(true);
}

} // namespace quarn
