// TSpBusDevice: construction, settings, start and stop, the system tags,
// and the grouping of the tags into read blocks.
#include "drivers/spbus/SpBusDevice.h"

#include "engine/TagQuality.h"
#include "foundation/Progress.h"
#include "foundation/SettingsAttributes.h"
#include "foundation/TextRoutines.h"

#include <algorithm>

namespace quarn {

namespace {

// Both halves go through uint32_t, or a negative number would sign-extend and overwrite the
// channel half. Channel 2 with parameter 61 gives 2 * 2^32 + 61 = 8589934653.
uint64_t ParamKey(int32_t channel, int32_t param)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(channel)) << 32 | static_cast<uint32_t>(param);
}

// The most a request frame adds to its data part, stuffed, with the CRC.
constexpr size_t kFrameOverhead = 32;

// The read block of a parameter tag; none for any other tag.
const void* BlockOf(const TTag& tag)
{
    const auto* param = dynamic_cast<const TSpBusParamTag*>(&tag);
    return param ? param->Data() : nullptr;
}

} // namespace

// Called before the read blocks are cleared, in Stop and in BuildReadBlocks, so that no tag is
// left pointing at a block that is gone.
void TSpBusDevice::ForgetTagBlocks()
{
    for (int i = 0; i < Tags().Count(); ++i)
        if (auto* tag = dynamic_cast<TSpBusParamTag*>(Tags().GetItem(i)))
            tag->SetData(nullptr);
}

TSpBusDevice::TSpBusDevice(const TSpBusDictionary& dictionary) : FDictionary(dictionary)
{
    MutablePermissions().Include(ENABLE_EDIT_DEVICE);
    MutablePermissions().Include(ENABLE_POLL_SWITCH);
    MutablePermissions().Include(CHANGE_TAGS_GROUP_SETTINGS);
    SetEnablePoll(true);
}

TSpBusDevice::~TSpBusDevice() = default;

void TSpBusDevice::Init()
{
    TDevice::Init();
    TStatisticsTags choice;
    choice.EnableDescription = "Команда управляющая опросом";
    choice.IDDescription = "Сетевой номер устройства";
    CreateStatisticsTags(choice);
    // The pointer is kept because ProcessSystemTag recognises this tag by its address; until Init
    // has run it is null and Address falls back on FSelfID.
    FSelfIDTag = AddSystemTag("SelfID", VT_I4, Variant(0), true, "Собственный номер устройства");
}

std::unique_ptr<TTag> TSpBusDevice::CreateTag() const { return std::make_unique<TSpBusParamTag>(); }

// Group, owner and full name are not set here, so the caller has to set them before the tag can
// take its place in a device.
std::unique_ptr<TSpBusParamTag> TSpBusDevice::MakeTag(const TSpBusParam& row, int32_t channel) const
{
    auto tag = std::make_unique<TSpBusParamTag>();
    tag->SetParam(row.Param);
    tag->SetParamIndex(row.ParamIndex);
    tag->SetvType(row.vType);
    tag->SetName(row.Name);
    tag->SetDescription(row.Description);
    tag->SetOnlyForRead(row.ReadOnly);
    tag->SetChannelType(row.ChannelType);
    tag->SetAccessType(row.ReadOnly ? atRead : atFull);
    // A type without numbered channels takes channel 0 whatever was asked for; spSystem is such a
    // type, since the dictionary stores a count of 0 for it.
    tag->SetChannel(FDictionary.GetChannelsCount(row.ChannelType) > 0 ? channel : 0);
    return tag;
}

TSpBusAddress TSpBusDevice::Address() const
{
    // Starts from the stored settings, and the tags then override them, so a value written to a
    // tag changes the addressing without touching FID or FSelfID.
    TSpBusAddress address{FID, FSelfID};
    try {
        if (const TSystemTag* id = IDTag(); id && !id->Value().IsNull())
            address.ID = static_cast<uint8_t>(id->Value().AsInteger() & 0xFF);
        if (FSelfIDTag && !FSelfIDTag->Value().IsNull())
            address.SelfID = FSelfIDTag->Value().AsInteger();
    } catch (const std::exception&) {
        // A tag that holds no number leaves the stored setting.
    }
    return address;
}

// ---- settings ----

void TSpBusDevice::Assign(const TDevice& source)
{
    // Without this test the loop below would append copies to the very list it is walking.
    if (&source == this)
        return;
    TDevice::Assign(source);
    const auto* spbus = dynamic_cast<const TSpBusDevice*>(&source);
    // A source of another device class passes on no more than the base Assign copies.
    if (!spbus)
        return;
    FID = spbus->FID;
    FSelfID = spbus->FSelfID;
    FMaxParamsCount = spbus->FMaxParamsCount;
    FErrorDelay = spbus->FErrorDelay;
    FTryCount = spbus->FTryCount;
    const TTagsList& tags = spbus->Tags();
    for (int i = 0; i < tags.Count(); ++i) {
        const TTag* from = tags.GetItem(i);
        // The group is looked up by path among this device's own groups, since a tag must not
        // point into the source's tree; a tag whose path is not found here is left out.
        const int group = Groups().FindGroupByFullName(from->OwnerFullPath());
        if (group < 0)
            continue;
        std::unique_ptr<TTag> tag = CreateTag();
        tag->Assign(*from);
        tag->SetGroup(Groups().GetItem(group));
        tag->SetOwner(this);
        // The full name is built again because the copied one would begin with the name of the
        // source device.
        tag->SetFullName(FullName() + "." + from->OwnerFullPath() + "." + std::string(from->Name()));
        // The list takes the tag over as a raw pointer, hence release().
        Tags().Add(tag.release());
    }
}

void TSpBusDevice::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "id", static_cast<int>(FID));
    SetNodeAttribute(node, "selfid", static_cast<int>(FSelfID));
    SetNodeAttribute(node, "maxparams", static_cast<int>(FMaxParamsCount));
    SetNodeAttribute(node, "trycount", FTryCount);
    SetNodeAttribute(node, "trydelay", FErrorDelay);
    TXmlNode tags = node.append_child("tags");
    for (int i = 0; i < Tags().Count(); ++i) {
        Tags().GetItem(i)->SaveSettings(tags.append_child("tag"));
        StepProgress();
    }
}

void TSpBusDevice::LoadSettings(TXmlNode node)
{
    ClearSettings();
    TDevice::LoadSettings(node);
    // The groups have to be loaded before the tags, each of which finds its group by full name
    // below.
    Groups().LoadSettings(node.child("groups"), false);
    FID = static_cast<uint8_t>(GetRangedAttribute(node, "id", 0, 0, 255));
    FSelfID = GetNodeAttribute(node, "selfid", 0);
    FMaxParamsCount = static_cast<uint16_t>(GetRangedAttribute(node, "maxparams", kDefaultMaxParamsCount, 0, 0xFFFF));
    FTryCount = GetUInt32Attribute(node, "trycount", kDefaultTryCount);
    // A missing attribute gives 1000 here, not the 10000 that a newly made device starts with.
    FErrorDelay = GetUInt32Attribute(node, "trydelay", kStoredErrorDelay);
    for (TXmlNode element : node.child("tags").children("tag")) {
        const int group = Groups().FindGroupByFullName(GetNodeAttribute(element, "group", std::string()));
        if (group < 0)
            continue;
        auto tag = std::make_unique<TSpBusParamTag>();
        tag->LoadSettings(element);
        // The file says which parameter is meant, but the dictionary decides its access and
        // channel type, so an edited file cannot make a read-only parameter writable. A parameter
        // this model does not have drops the tag.
        const TSpBusParam* row = tag->ParamIndex() == -1 ? FDictionary.FindParam(tag->Param())
                                                          : FDictionary.FindSubParam(tag->Param(), tag->ParamIndex());
        if (!row)
            continue;
        tag->SetOnlyForRead(row->ReadOnly);
        tag->SetChannelType(row->ChannelType);
        tag->SetAccessType(row->ReadOnly ? atRead : atFull);
        tag->SetGroup(Groups().GetItem(group));
        tag->SetOwner(this);
        tag->SetFullName(FullName() + "." + tag->OwnerFullPath() + "." + std::string(tag->Name()));
        Tags().Add(tag.release());
        StepProgress();
    }
}

// ---- start and stop ----

void TSpBusDevice::Start(bool manual)
{
    TDevice::Start(manual);
    FBlockIndex = 0;
    // The settings are published in the system tags, from which Address then takes the numbers for
    // the frames.
    SetCommandTagValue(IDTag(), Variant(static_cast<unsigned char>(FID)));
    SetCommandTagValue(FSelfIDTag, Variant(FSelfID));
    // Must come before the loop, which walks the blocks made here.
    BuildReadBlocks();
    for (TBlock* block : ReadBlocks())
        block->CheckPollOnce();
    // A null block means every tag: nothing has been read yet, so no earlier quality may stand.
    SetTagsQuality(OPC_QUALITY_UNCERTAIN, nullptr);
}

void TSpBusDevice::Stop()
{
    // The index holds bare tag pointers and is valid only while the device runs; with FTagsIndexed
    // false, FindTags walks the tag list instead.
    FTagsByParam.clear();
    FTagsIndexed = false;
    // Tags and tasks let go of their data pointers first, because Clear then discards the blocks.
    ForgetTagBlocks();
    if (Task())
        Task()->SetData(nullptr);
    if (CheckTask())
        CheckTask()->SetData(nullptr);
    ReadBlocks().Clear();
    TDevice::Stop();
}

// ---- system tags ----

void TSpBusDevice::ProcessSystemTag(TTag& tag)
{
    if (&tag == FSelfIDTag) {
        AcceptSettingWrite(tag);
        return;
    }
    TDevice::ProcessSystemTag(tag);
}

void TSpBusDevice::DisablePolling()
{
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        tag->SetQuality(OPC_QUALITY_UNCERTAIN);
        tag->UpdateOnChange();
    }
    // A last poll time of 0 is what NewBlock gives too, so once polling is enabled again the
    // blocks do not count from a poll made before the pause.
    for (TBlock* block : ReadBlocks()) {
        block->SetLastPollTime(0);
        block->SetPolledOnce(false);
    }
}

// ---- qualities and the connected state ----

void TSpBusDevice::SetTagsQuality(uint16_t quality, const TBlock* block)
{
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        // With a block given, a tag that is no parameter tag never matches, as BlockOf returns
        // null for it.
        if (!block || BlockOf(*tag) == block)
            tag->SetQuality(quality);
    }
}

void TSpBusDevice::SetBlocksFail(TBlock* block, uint16_t quality)
{
    TDevice::SetBlocksFail(block, quality);
    // The test is needed because SetTagsQuality takes null for all tags, and one failure without a
    // block would then rate the whole device.
    if (block)
        SetTagsQuality(quality, block);
}

void TSpBusDevice::UpdateConnectedState()
{
    // AllTagsBad picks the rule. When it is set, the state starts as lost and one good tag makes
    // it connected; when it is not, the state starts as connected and one tag that is not good
    // makes it lost. With three tags, one of them bad, the device is connected under the first
    // rule and lost under the second. Without tags the starting value stands.
    bool connected = !AllTagsBad();
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        tag->SetFailValue();
        const bool good = IsGoodQuality(tag->Quality());
        if (AllTagsBad() && good)
            connected = true;
        else if (!AllTagsBad() && !good)
            connected = false;
        tag->UpdateOnChange();
    }
    if (!connected) {
        for (TBlock* block : ReadBlocks()) {
            // Clearing PolledOnce below means that a block is rated once per loss: further calls
            // pass it over until it has been polled again.
            if (!block->PolledOnce())
                continue;
            block->SetQuality(OPC_QUALITY_NOT_CONNECTED | OPC_QUALITY_SENSOR_FAILURE);
            block->SetPolledOnce(false);
        }
    }
    SetConnectedTag(connected);
}

// ---- read blocks ----

TSpBusBlock* TSpBusDevice::ReadBlock(int index) const { return static_cast<TSpBusBlock*>(ReadBlocks().GetItem(index)); }

std::vector<TSpBusParamTag*> TSpBusDevice::SortTags() const
{
    std::vector<TSpBusParamTag*> tags;
    tags.reserve(static_cast<size_t>(Tags().Count()));
    for (int i = 0; i < Tags().Count(); ++i)
        if (auto* tag = dynamic_cast<TSpBusParamTag*>(Tags().GetItem(i)))
            tags.push_back(tag);
    // The less important key is sorted first; the second stable sort keeps that order among equal
    // parameters, and list order among full duplicates. Channel/parameter pairs 2/5, 1/5, 1/3 come
    // out as 1/3, 1/5, 2/5.
    std::stable_sort(tags.begin(), tags.end(), [](auto* a, auto* b) { return a->Channel() < b->Channel(); });
    std::stable_sort(tags.begin(), tags.end(), [](auto* a, auto* b) { return a->Param() < b->Param(); });
    // Adjacent element tags of one parameter go by element index, whatever their channel.
    for (size_t first = 0; first < tags.size();) {
        // A plain tag forms a run of one, for which the sort below does nothing. Elements 0 and 1
        // of one parameter on channels 1 and 2 come out as index 0 of both channels, then index 1
        // of both.
        size_t last = first + 1;
        if (tags[first]->IsElement())
            while (last < tags.size() && tags[last]->IsElement() && tags[last]->Param() == tags[first]->Param())
                ++last;
        std::stable_sort(tags.begin() + static_cast<std::ptrdiff_t>(first), tags.begin() + static_cast<std::ptrdiff_t>(last),
                         [](auto* a, auto* b) { return a->ParamIndex() < b->ParamIndex(); });
        first = last;
    }
    return tags;
}

size_t TSpBusDevice::PlainTagRequestSize(const TSpBusParamTag& tag)
{
    // The 3 covers two HT and the closing FF that TSpBusDataPart writes around two numbers.
    // Channel 1 with parameter 61 takes 3 + 1 + 2 = 6 bytes.
    return 3 + IntToAnsiStr(tag.Channel()).size() + IntToAnsiStr(tag.Param()).size();
}

// The try count and delay are copied, so changing the device settings later does not reach blocks
// already made. The periods are left to the caller.
std::unique_ptr<TSpBusBlock> TSpBusDevice::NewBlock(bool indexParams) const
{
    auto block = std::make_unique<TSpBusBlock>();
    block->SetName("Block");
    block->SetIndexParams(indexParams);
    block->SetEnableConfig(true);
    block->SetLastPollTime(0);
    block->SetTryCount(FTryCount);
    block->SetTryDelay(FErrorDelay);
    block->SetTryCounter(0);
    block->SetEnableOPC(false);
    block->SetFail(false);
    return block;
}

// Matches are appended and found is not cleared, so a caller that reuses the vector must empty it
// first.
void TSpBusDevice::FindTags(std::vector<TSpBusParamTag*>& found, int32_t channel, int32_t param, int32_t index) const
{
    const auto matches = [&](const TSpBusParamTag* tag) {
        return tag->Channel() == channel && tag->Param() == param && (index == -1 || tag->ParamIndex() == index);
    };
    // The index holds from Start to Stop, while the tags cannot change.
    if (FTagsIndexed && Task()) {
        // The key covers channel and parameter alone, so the element index is still tested for
        // each tag. The order equals that of the walk below, as BuildReadBlocks fills the entries
        // in list order.
        const auto entry = FTagsByParam.find(ParamKey(channel, param));
        if (entry != FTagsByParam.end())
            for (TSpBusParamTag* tag : entry->second)
                if (matches(tag))
                    found.push_back(tag);
        return;
    }
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TSpBusParamTag*>(Tags().GetItem(i));
        if (tag && matches(tag))
            found.push_back(tag);
    }
}

void TSpBusDevice::BuildReadBlocks()
{
    FTagsByParam.clear();
    ForgetTagBlocks();
    for (int i = 0; i < Tags().Count(); ++i) {
        if (auto* tag = dynamic_cast<TSpBusParamTag*>(Tags().GetItem(i)))
            FTagsByParam[ParamKey(tag->Channel(), tag->Param())].push_back(tag);
    }
    FTagsIndexed = true;
    ReadBlocks().Clear();
    FBlockIndex = 0;
    const int channel = CurrChannel();
    // Request sizes of the plain blocks, so that none outgrows the buffers.
    std::vector<size_t> sizes;
    for (TSpBusParamTag* tag : SortTags()) {
        const bool element = tag->IsElement();
        const size_t tagSize = element ? 0 : PlainTagRequestSize(*tag);
        TSpBusBlock* chosen = nullptr;
        // All blocks are searched, not just the newest, because SortTags interleaves the channels
        // of array elements: index 1 of channel 1 must find its block behind the one opened for
        // channel 2.
        for (int b = 0; b < ReadBlocks().Count() && !chosen; ++b) {
            TSpBusBlock* block = ReadBlock(b);
            const TTagsList& held = block->Tags();
            // Periods are compared on the current channel only. With FMaxParamsCount at 0 no block
            // ever has room, and each tag gets a block of its own.
            if (block->GetPeriod(channel) != tag->GetPeriod(channel) || block->IndexParams() != element ||
                held.Count() >= FMaxParamsCount)
                continue;
            if (element) {
                // A block is never empty here, since it receives its first tag in the pass that
                // makes it. Indexes 0, 1, 2, 5 give one block for 0 to 2 and another for 5, while
                // a repeated index joins its twin. The subtraction is done in 64 bits so that it
                // cannot overflow.
                const auto* last = static_cast<const TSpBusParamTag*>(held.GetItem(held.Count() - 1));
                if (last->Param() != tag->Param() || last->Channel() != tag->Channel() ||
                    std::abs(static_cast<int64_t>(last->ParamIndex()) - tag->ParamIndex()) > 1)
                    continue;
            } else if (sizes[static_cast<size_t>(b)] + tagSize > kSpBusBufferSize) {
                continue;
            }
            chosen = block;
            sizes[static_cast<size_t>(b)] += tagSize;
        }
        if (!chosen) {
            std::unique_ptr<TSpBusBlock> block = NewBlock(element);
            // Both periods come from the tag that opens the block; tags that join later have
            // matched the current channel's period.
            block->SetPeriod(kMainChannel, tag->GetPeriod(kMainChannel));
            block->SetPeriod(kReserveChannel, tag->GetPeriod(kReserveChannel));
            chosen = block.get();
            ReadBlocks().Add(block.release());
            // An addressed request really adds 18 bytes: 12 around the data, four DLE and two of
            // CRC. With the allowance of 32, a 6-byte tag opens its block at 38 and a second one
            // raises it to 44.
            sizes.push_back(kFrameOverhead + tagSize);
        }
        chosen->Tags().Add(tag);
        // Stored as the TBlock address, because BlockOf returns it untyped and SetTagsQuality
        // compares it with a TBlock pointer.
        tag->SetData(static_cast<TBlock*>(chosen));
    }
}

} // namespace quarn
