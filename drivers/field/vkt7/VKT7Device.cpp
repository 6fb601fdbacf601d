// TVKT7Device: construction, the parameter table, settings and start.
#include "drivers/field/vkt7/VKT7Device.h"

#include "foundation/Progress.h"
#include "foundation/SettingsAttributes.h"

#include <algorithm>

namespace quarn {

// The parameter table is built here already, so names can be looked up before any settings are
// loaded.
TVKT7Device::TVKT7Device()
{
    SetDeviceType(dtVKT7);
    MutablePermissions().Include(ENABLE_EDIT_DEVICE);
    MutablePermissions().Include(ENABLE_ADD_TAGSGROUP);
    MutablePermissions().Include(ENABLE_POLL_SWITCH);
    MutablePermissions().Include(CHANGE_TAGS_GROUP_SETTINGS);
    FillParams();
}

TVKT7Device::~TVKT7Device() = default;

void TVKT7Device::Init()
{
    TDevice::Init();
    CreateStatisticsTags();
    // The zero is only a starting value; Start writes the configured extended address into the
    // tag.
    FExtIDTag = AddSystemTag("ExtID", VT_UI1, Variant(static_cast<unsigned char>(0)), true,
                             "Расширенный сетевой номер устройства");
}

// ---- the parameter table ----

void TVKT7Device::FillParams()
{
    // Tags hold plain pointers to parameters, so they must let go before FParams is emptied. The
    // lists and the current block are reset for the same reason. Afterwards no meter tag is bound,
    // and BindTags has to follow wherever tags already exist.
    for (int i = 0; i < Tags().Count(); ++i)
        if (auto* tag = dynamic_cast<TVKT7Tag*>(Tags().GetItem(i)))
            tag->SetParam(nullptr);
    FActiveParams.clear();
    FDeviceActiveParams.clear();
    FCurrentBlock = nullptr;
    FParams.clear();
    ReadBlocks().Clear();
    // The block goes into the read list, while FBlocks keeps a plain pointer to it that is
    // replaced on the next fill.
    const auto add = [this](uint16_t addr, uint8_t paramType = 255) {
        auto* block = new TVKT7Block(addr, paramType);
        ReadBlocks().Add(block);
        return block;
    };
    FBlocks.StartSeans = add(0x3FFF);
    // The address alone does not identify a block: this one and the next share 3FFEh and differ by
    // parameter type, 4 and 5.
    FBlocks.Data = add(0x3FFE, 4);
    FBlocks.TotalData = add(0x3FFE, 5);
    FBlocks.SetDataType = add(0x3FFD);
    FBlocks.GetActiveElements = add(0x3FFC);
    FBlocks.SetActiveElements = add(0x3FFF);
    FBlocks.DeviceInfo = add(0x3FF9);
    FBlocks.DateInterval = add(0x3FF6);
    FBlocks.GetDateTime = add(0x3FFB);
    FBlocks.GetOutputs = add(0x3FEE);
    // The parameters come last because they are made from the blocks created above.
    FParams = MakeVKT7Params(FBlocks);
}

// The pointers returned belong to FParams and dangle after the next FillParams.
std::vector<TVKT7Param*> TVKT7Device::GetParamsList(const std::string& group) const
{
    std::vector<TVKT7Param*> list;
    for (const auto& param : FParams)
        if (param->GroupName() == group)
            list.push_back(param.get());
    return list;
}

TVKT7Param* TVKT7Device::GetParam(int index) const
{
    return index >= 0 && index < static_cast<int>(FParams.size()) ? FParams[static_cast<size_t>(index)].get()
                                                                   : nullptr;
}

// The full name has to match exactly; this is how BindTags ties a tag's internal name to its
// parameter.
TVKT7Param* TVKT7Device::FindParam(const std::string& fullName) const
{
    for (const auto& param : FParams)
        if (param->FullName() == fullName)
            return param.get();
    return nullptr;
}

TVKT7Param* TVKT7Device::FindParamByNum(uint8_t element) const
{
    for (const auto& param : FParams)
        if (param->ParamNum() == element)
            return param.get();
    return nullptr;
}

void TVKT7Device::BindTags()
{
    // The lists are emptied first because binding is repeated, on loading and again on start, and
    // must not build on earlier entries.
    for (const auto& param : FParams)
        param->TagsList().clear();
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TVKT7Tag*>(Tags().GetItem(i));
        if (!tag)
            continue;
        if (TVKT7Param* param = FindParam(tag->InternalName())) {
            tag->BindParam(param);
            tag->SetActive(true);
        } else {
            // An emptied internal name marks the tag as unbound, and RemoveUnboundTags goes by
            // that mark.
            tag->SetInternalName({});
            tag->SetParam(nullptr);
            tag->SetActive(false);
        }
    }
}

void TVKT7Device::RemoveUnboundTags()
{
    // Walking from the end keeps the indexes still to be visited valid when a tag is removed.
    // BindTags has to run first, or tags with unknown names would still carry them and stay.
    for (int i = Tags().Count() - 1; i >= 0; --i) {
        auto* tag = dynamic_cast<TVKT7Tag*>(Tags().GetItem(i));
        if (tag && tag->InternalName().empty())
            RemoveTag(tag);
    }
}

// ---- settings ----

void TVKT7Device::Assign(const TDevice& source)
{
    if (&source == this)
        return;
    TDevice::Assign(source);
    const auto* meter = dynamic_cast<const TVKT7Device*>(&source);
    // A source of another device class passes on only the common settings; the tags and the table
    // here are kept.
    if (!meter)
        return;
    FID = meter->FID;
    FExtID = meter->FExtID;
    FTryDelay = meter->FTryDelay;
    FTryCount = meter->FTryCount;
    FAddrType = meter->FAddrType;
    CopyUserTags(*meter);
    // The copied tags must point to this device's own parameters and not the source's, so the
    // table is rebuilt and they are bound again by name.
    FillParams();
    BindTags();
    RemoveUnboundTags();
}

void TVKT7Device::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "id", static_cast<uint32_t>(FID));
    SetNodeAttribute(node, "extid", static_cast<uint32_t>(FExtID));
    SetNodeAttribute(node, "trydelay", FTryDelay);
    SetNodeAttribute(node, "trycount", FTryCount);
    SetNodeAttribute(node, "addrtype", static_cast<uint32_t>(FAddrType));
    SaveUserTags(node);
}

void TVKT7Device::LoadSettings(TXmlNode node)
{
    ClearSettings();
    TDevice::LoadSettings(node);
    FillParams();
    FID = static_cast<uint8_t>(GetUInt32Attribute(node, "id", 1));
    FExtID = static_cast<uint8_t>(GetUInt32Attribute(node, "extid", 1));
    FTryDelay = GetUInt32Attribute(node, "trydelay", 30000);
    FTryCount = GetUInt32Attribute(node, "trycount", 3);
    const uint32_t addrType = GetUInt32Attribute(node, "addrtype", vatSimple);
    // A number beyond the known address types falls back to vatSimple and is not cast to an
    // undefined one.
    FAddrType = addrType <= vatExt ? static_cast<TVKTAddresType>(addrType) : vatSimple;
    Groups().LoadSettings(node.child("groups"), false);
    LoadUserTags(node);
    // Binding waits until the tags are loaded, since it walks the tag list; those whose names are
    // not in the table are then dropped.
    BindTags();
    RemoveUnboundTags();
}

// ---- start ----

void TVKT7Device::Start(bool manual)
{
    // Binds again to catch tags changed since loading. Those without a parameter become inactive
    // here but, unlike on loading, stay in the list.
    BindTags();
    TDevice::Start(manual);
    ResetStatistics();
    SetCommandTagValue(ResetTag(), Variant(false));
    SetCommandTagValue(EnableTag(), Variant(IsPollEnabled()));
    SetCommandTagValue(IDTag(), Variant(FID));
    SetCommandTagValue(FExtIDTag, Variant(FExtID));
    FFailTime = 0;
    // Read times of an earlier run are wiped, so each meter tag starts as not yet read.
    for (int i = 0; i < Tags().Count(); ++i)
        if (auto* tag = dynamic_cast<TVKT7Tag*>(Tags().GetItem(i)))
            tag->SetLastReadTime(0);
    // Both states return to the session start, so a restart does not resume where the last run
    // stopped.
    FCurrentState = vkt7stSeans;
    FOldState = vkt7stSeans;
    FCurrentBlock = nullptr;
    // Blocks left enabled by an earlier run are switched off, so none is on when the new session
    // begins.
    for (TBlock* block : ReadBlocks())
        block->SetEnable(false);
}

} // namespace quarn
