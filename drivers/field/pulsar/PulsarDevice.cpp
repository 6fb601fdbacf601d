// TPulsarDevice: construction, the parameter table, settings, start and stop.
#include "drivers/field/pulsar/PulsarDevice.h"

#include "foundation/Progress.h"
#include "foundation/SettingsAttributes.h"

#include <algorithm>

namespace quarn {

TPulsarDevice::TPulsarDevice() : TPolledMeter(1000) { SetMaxReceiveSize(kReceiveLimit); }

TPulsarDevice::~TPulsarDevice() = default;

// ---- the parameter table ----

TPulsarBlock* TPulsarDevice::AddBlock(uint8_t cmd, uint8_t subCmd, bool writeable)
{
    // The writeable flag also picks the list the block goes into. The returned pointer serves to
    // tie parameters to the block and must not be used once that list is cleared.
    auto* block = new TPulsarBlock(cmd, subCmd, writeable);
    (writeable ? WriteBlocks() : ReadBlocks()).Add(block);
    return block;
}

TPulsarParam& TPulsarDevice::AddParam(const std::string& group, const std::string& name, int32_t index, VARTYPE type,
                                      TPulsarBlock* read, TPulsarBlock* write, bool readOnly, bool correction,
                                      const std::string& description)
{
    // Each group name is kept once, in the order of first use.
    if (std::find(FParamsGroups.begin(), FParamsGroups.end(), group) == FParamsGroups.end())
        FParamsGroups.push_back(group);
    auto param = std::make_unique<TPulsarParam>();
    param->SetGroupName(group);
    param->SetIntName(name);
    param->Index = index;
    param->vType = type;
    param->ReadBlock = read;
    param->WriteBlock = write;
    param->ReadOnly = readOnly;
    param->EnableCorrection = correction;
    param->Description = description.empty() ? name : description;
    FParams.push_back(std::move(param));
    // The parameter is held by unique_ptr, so this reference and the pointers kept by tags stay
    // valid as FParams grows, until BuildParams clears it.
    return *FParams.back();
}

void TPulsarDevice::BuildParams()
{
    for (int i = 0; i < Tags().Count(); ++i)
        if (auto* tag = dynamic_cast<TPulsarTag*>(Tags().GetItem(i))) {
            // Tags are detached before the table is cleared, since FParams.clear() destroys the
            // parameters they point to. Start ties them to the new table again by name.
            tag->SetParam(nullptr);
            tag->SetBlock(nullptr);
        }
    ReadBlocks().Clear();
    WriteBlocks().Clear();
    FParamsGroups.clear();
    FParams.clear();
    const std::string group = "Системное время";
    // The clock parameters share this one pair of blocks, so a single read serves all their tags,
    // and ParseClock tells them apart by Index.
    TPulsarBlock* read = AddBlock(4, 0, false);
    TPulsarBlock* write = AddBlock(5, 0, true);
    AddParam(group, "Год", 0, VT_UI2, read, write, false);
    AddParam(group, "Месяц", 1, VT_UI1, read, write, false);
    AddParam(group, "День", 2, VT_UI1, read, write, false);
    AddParam(group, "Час", 3, VT_UI1, read, write, false);
    AddParam(group, "Минута", 4, VT_UI1, read, write, false);
    AddParam(group, "Секунда", 5, VT_UI1, read, write, false);
    AddParam(group, "Дата и время", -1, VT_DATE, read, write, false);
}

std::vector<const TPulsarParam*> TPulsarDevice::GetParamsList(const std::string& group) const
{
    // The pointers are borrowed from FParams and end with the next BuildParams. An unknown group
    // gives an empty list.
    std::vector<const TPulsarParam*> list;
    for (const auto& param : FParams)
        if (param->GroupName() == group)
            list.push_back(param.get());
    return list;
}

TPulsarParam* TPulsarDevice::FindParam(const std::string& fullName) const
{
    for (const auto& param : FParams)
        if (param->FullName() == fullName)
            return param.get();
    return nullptr;
}

// ---- settings ----

void TPulsarDevice::SaveSettings(TXmlNode node) const
{
    SaveMeterSettings(node);
    TXmlNode tags = node.append_child("tags");
    for (int i = 0; i < Tags().Count(); ++i) {
        const TTag* tag = Tags().GetItem(i);
        // Tags without a group, or in a hidden one, are left out of the saved settings.
        if (!tag->Group() || !tag->Group()->Visible())
            continue;
        tag->SaveSettings(tags.append_child("tag"));
    }
}

// ---- start and stop ----

void TPulsarDevice::Start(bool manual)
{
    TDevice::Start(manual);
    ResetStatistics();
    FBlockIndex = 0;
    FWriteIndex = 0;
    FAddressRefused = false;
    SetCommandTagValue(ResetTag(), Variant(false));
    SetCommandTagValue(EnableTag(), Variant(IsPollEnabled()));
    SetConnectedTag(false);
    SetCommandTagValue(FIDTag, Variant(static_cast<unsigned int>(FID)));
    for (TBlock* block : ReadBlocks()) {
        // This sets both periods to their maximum and must run before the tags are attached below:
        // the minimum taken there would otherwise keep an old, shorter period.
        block->Start();
        block->Tags().Clear();
        block->SetTryCount(FTryCount);
        block->SetTryDelay(FTryDelay);
    }
    for (TBlock* block : WriteBlocks()) {
        block->SetEnable(false);
        block->Tags().Clear();
    }
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TPulsarTag*>(Tags().GetItem(i));
        if (!tag)
            continue;
        // The link is made anew by name on each Start. A tag whose name is not in the table gets a
        // null parameter and joins no block.
        TPulsarParam* param = FindParam(tag->InternalName());
        tag->SetParam(param);
        tag->SetBlock(param ? param->ReadBlock : nullptr);
        if (!param || !param->ReadBlock)
            continue; // not polled
        TPulsarBlock* block = param->ReadBlock;
        block->Tags().Add(tag);
        // Each channel ends up with the shortest period among the block's tags: 5000 and 1000 give
        // 1000.
        for (int channel = 0; channel < 2; ++channel)
            block->SetPeriod(channel, std::min(block->GetPeriod(channel), tag->GetPeriod(channel)));
    }
    // Runs after the tag loop, when the tag lists and periods are complete.
    for (TBlock* block : ReadBlocks())
        block->CheckPollOnce();
    // Parameters forget the read blocks that go.
    for (auto& param : FParams)
        if (param->ReadBlock && param->ReadBlock->Tags().Count() == 0)
            param->ReadBlock = nullptr;
    // Must come after the loop above, which still reads the tag lists of the empty blocks. Only
    // blocks that have tags remain to be enabled.
    RemoveEmptyBlocks(ReadBlocks());
    for (TBlock* block : ReadBlocks())
        block->SetEnable(true);
    FLastPollTime = 0;
}

} // namespace quarn
