// TPulsarModbusCounter: the register table, its tags, archive tags and settings.
#include "drivers/field/pulsar/PulsarModbusCounter.h"

#include "drivers/field/pulsar/PulsarGroups.h"
#include "engine/DeviceFactory.h"
#include "foundation/SettingsAttributes.h"

namespace quarn {

// ---- tags ----

void TPulsarModbusTag::BindParam(const TPulsarModbusParam& param)
{
    // The top hex digit of the table's address only tells the space, and the register itself wants
    // the offset inside it: 4022h gives 022h (34), while coil 46 stays 46. Reading and writing use
    // the same offset.
    const uint16_t addr = param.Addres & 0x0FFF;
    SetAddr(addr);
    SetWriteAddr(addr);
    // An address from 1000h to 3FFFh, or above 4FFFh, matches neither branch and leaves the space
    // type as it was, so a new row has to stay inside the two ranges handled here.
    if (param.Addres < 0x1000)
        SetSpaceType(msRC);
    else if (param.Addres >= 0x4000 && param.Addres <= 0x4FFF)
        SetSpaceType(msRHR);
    // The full name is the tag's only link to its row. The other values are copied, so the tag
    // holds no pointer into the table and outlives a rebuild; RebindTags uses this name to find
    // the row again.
    FInternalName = param.FullName;
    SetvType(param.vType);
    if (param.vType == VT_R4)
        SetDataFormat(mf_3210);
    if (param.vType == VT_UI2) { // a byte field of the register
        SetEnableBits(true);
        // Two tags share one 16-bit register: Index 0 gives bits 0..7 and Index 8 gives bits
        // 8..15. At 4000h the year row takes the first range and the month row the second.
        SetFirstBit(param.Index);
        SetLastBit(static_cast<uint8_t>(param.Index + 7));
        SetDataFormat(mf_01);
    }
    SetAccessType(param.ReadOnly ? atRead : atFull);
    FOnlyForRead = param.ReadOnly;
}

void TPulsarModbusTag::Assign(const TTag& source)
{
    TModbusRegister::Assign(source);
    // A source of another tag kind passes on its base part alone, and the binding held here stays.
    if (const auto* tag = dynamic_cast<const TPulsarModbusTag*>(&source)) {
        FInternalName = tag->FInternalName;
        FOnlyForRead = tag->FOnlyForRead;
    }
}

std::unique_ptr<TTag> TPulsarModbusTag::CloneSelf() const
{
    // The copy is made through Assign, so a field added to the class but forgotten there would be
    // missing from each clone.
    auto tag = std::make_unique<TPulsarModbusTag>();
    tag->Assign(*this);
    return tag;
}

void TPulsarModbusTag::SaveSettings(TXmlNode node) const
{
    TModbusRegister::SaveSettings(node);
    // Of its own two fields the tag writes just the name. The read-only mark comes back from the
    // row when RebindTags runs after loading.
    SetNodeAttribute(node, "intname", FInternalName);
}

void TPulsarModbusTag::LoadSettings(TXmlNode node, TXmlAttributes& attributes)
{
    TModbusRegister::LoadSettings(node, attributes);
    // Without the attribute the name is empty. Full names contain at least a dot, so such a tag
    // finds no row and RebindTags removes it.
    FInternalName = GetNodeAttribute(attributes, "intname", std::string());
}

void TPulsarModbusHistTag::Assign(const TTag& source)
{
    TSimpleTag::Assign(source);
    // Period and channel together say which archive the tag stands for; a copy without them would
    // fall back to the hourly archive of channel 1.
    if (const auto* tag = dynamic_cast<const TPulsarModbusHistTag*>(&source)) {
        ArchivePeriod = tag->ArchivePeriod;
        ChannelNum = tag->ChannelNum;
    }
}

std::unique_ptr<TTag> TPulsarModbusHistTag::CloneSelf() const
{
    auto tag = std::make_unique<TPulsarModbusHistTag>();
    tag->Assign(*this);
    return tag;
}

// ---- the device ----

TPulsarModbusCounter::TPulsarModbusCounter()
{
    SetDeviceType(dtPulsarModbusCounter);
    MutablePermissions().Include(ENABLE_EDIT_DEVICE);
    MutablePermissions().Include(ENABLE_ADD_TAGSGROUP);
    MutablePermissions().Include(ENABLE_POLL_SWITCH);
    MutablePermissions().Include(CHANGE_TAGS_GROUP_SETTINGS);
    SetRegsBreak(1);
    SetBitsBreak(1);
    SetMaxRegsCount(20);
    SetPollAfterWrite(false);
    // At this point the type is still the default, so the first table has 16 channels. Assign and
    // LoadSettings build it again once the real type is known.
    BuildParams();
}

TPulsarModbusCounter::~TPulsarModbusCounter() = default;

// Groups are listed in the order of their first row. Full names are not checked for duplicates,
// and FindParam would return the first of two, so a name must be unique within its group.
void TPulsarModbusCounter::AddParam(uint16_t addres, const std::string& group, const std::string& name, VARTYPE type,
                                    uint8_t index, bool readOnly, const std::string& description)
{
    if (std::find(FParamsGroups.begin(), FParamsGroups.end(), group) == FParamsGroups.end())
        FParamsGroups.push_back(group);
    auto param = std::make_unique<TPulsarModbusParam>();
    param->Addres = addres;
    param->GroupName = group;
    param->IntName = name;
    param->FullName = group + "." + name;
    param->Description = description.empty() ? name : description;
    param->vType = type;
    param->Index = index;
    param->ReadOnly = readOnly;
    FParams.push_back(std::move(param));
}

// Packs two writable rows into one register, the first with Index 0 and the second with Index 8,
// which BindParam turns into bit ranges.
void TPulsarModbusCounter::AddByteFields(uint16_t addres, const std::string& group, const std::string& first,
                                         const std::string& second)
{
    AddParam(addres, group, first, VT_UI2, 0, false);
    AddParam(addres, group, second, VT_UI2, 8, false);
}

// Builds the whole table anew for the current counter type. Row pointers handed out earlier by
// FindParam, GetParam or GetParamsList are dangling afterwards, so callers must look their rows up
// again. The three tag lists are emptied along with FInvisibleTags, so that none keeps a tag of
// the previous table.
void TPulsarModbusCounter::BuildParams()
{
    FDateTimeTags.clear();
    FArchiveCmdTags.clear();
    FArchiveReadTags.clear();
    FInvisibleTags.Clear();
    FParamsGroups.clear();
    FParams.clear();
    const int n = ChannelsCount();
    const std::string clock = "Системное время";
    AddByteFields(0x4000, clock, "Год", "Месяц");
    AddByteFields(0x4001, clock, "День", "Час");
    AddByteFields(0x4002, clock, "Минута", "Секунда");
    const struct {
        uint16_t Base;
        const char* Group;
        const char* Description;
    } channelGroups[] = {
        {0x4020, "Текущие значения", "Текущее значение канала №"},
        {0x4040, "Веса импульсов", "Вес импульса канала №"},
        {0x4060, "Длительности импульсов", "Длительность импульса канала №"},
        {0x4080, "Длительности пауз", "Длительность паузы канала №"},
    };
    // A float fills two registers, hence the step of 2. Channel 16 of the group at 4020h starts at
    // 403Eh and ends at 403Fh, right before the next group at 4040h; more than 16 channels would
    // overlap it.
    for (const auto& group : channelGroups)
        for (int i = 1; i <= n; ++i)
            AddParam(static_cast<uint16_t>(group.Base + 2 * (i - 1)), group.Group, "Канал №" + std::to_string(i), VT_R4,
                     0, false, group.Description + std::to_string(i));
    const std::string flags = "Флаги контроллера";
    AddParam(0, flags, "Признак автоперехода", VT_BOOL, 0, false,
             "Автоматический перевод часов на летнее время и обратно");
    AddParam(1, flags, "Диагностика прибора", VT_BOOL, 0, false, "Запуск диагностики прибора");
    // Channel 1 is coil 16 and channel 16 is coil 31, so the channel flags stay clear of coils 46
    // and 47 below.
    for (int i = 1; i <= n; ++i)
        AddParam(static_cast<uint16_t>(16 + i - 1), flags, "Ошибка диода №" + std::to_string(i), VT_BOOL, 0, true,
                 "Флаг ошибки диода №" + std::to_string(i));
    AddParam(46, flags, "Неисправность батареи", VT_BOOL, 0, false, "Неисправность батареи питания");
    AddParam(47, flags, "Неисправность EEPROM", VT_BOOL, 0, false, "Неисправность микросхемы памяти");
    const std::string command = "Команда чтения архива";
    // The order of these calls is the order of FArchiveCmdTags: positions 0..5 hold the start,
    // 6..11 the end, 12 the archive type and 13 the channel.
    AddByteFields(0x4003, command, "Год начала архива", "Месяц начала архива");
    AddByteFields(0x4004, command, "День начала архива", "Час начала архива");
    AddByteFields(0x4005, command, "Минута начала архива", "Секунда начала архива");
    AddByteFields(0x4006, command, "Год окончания архива", "Месяц окончания архива");
    AddByteFields(0x4007, command, "День окончания архива", "Час окончания архива");
    AddByteFields(0x4008, command, "Минута окончания архива", "Секунда окончания архива");
    AddByteFields(0x4009, command, "Тип архива", "Канал");
    // The 62 floats take 124 registers, 4100h..417Bh, just under the 125 that one Modbus read can
    // carry.
    for (int i = 1; i <= 62; ++i)
        AddParam(static_cast<uint16_t>(0x4100 + 2 * (i - 1)), "Массив архивных значений",
                 "Архивное значение №" + std::to_string(i), VT_R4, 0, false);
    // The internal tags of the archive reader.
    for (const auto& param : FParams) {
        // Three groups serve the archive reader and get hidden tags in table order; rows of the
        // other groups get none here. The choice goes by group name, so the text has to match the
        // one given to AddParam exactly.
        std::vector<TPulsarModbusTag*>* list = param->GroupName == clock     ? &FDateTimeTags
                                               : param->GroupName == command ? &FArchiveCmdTags
                                               : param->GroupName == "Массив архивных значений" ? &FArchiveReadTags
                                                                                                : nullptr;
        if (!list)
            continue;
        auto* tag = new TPulsarModbusTag;
        tag->SetName(param->IntName);
        tag->BindParam(*param);
        FInvisibleTags.Add(tag);
        list->push_back(tag);
    }
}

// Looks for an exact match, row by row. The nullptr for an unknown name is what tells RebindTags
// to drop the tag.
const TPulsarModbusParam* TPulsarModbusCounter::FindParam(const std::string& fullName) const
{
    for (const auto& param : FParams)
        if (param->FullName == fullName)
            return param.get();
    return nullptr;
}

// A negative or too large position gives nullptr. Positions shift with the channel count: position
// 16 is the weight of channel 1 on a 10-channel counter, but the current value of channel 11 on a
// 16-channel one. Full names are the stable key.
const TPulsarModbusParam* TPulsarModbusCounter::GetParam(int position) const
{
    return position >= 0 && position < static_cast<int>(FParams.size()) ? FParams[static_cast<size_t>(position)].get()
                                                                         : nullptr;
}

std::vector<const TPulsarModbusParam*> TPulsarModbusCounter::GetParamsList(const std::string& group) const
{
    std::vector<const TPulsarModbusParam*> list;
    for (const auto& param : FParams)
        if (param->GroupName == group)
            list.push_back(param.get());
    return list;
}

void TPulsarModbusCounter::RebindTags()
{
    // The index moves on only when the tag stays. After a deletion the next tag has slid into the
    // same place, and advancing would skip it.
    for (int i = 0; i < Tags().Count();) {
        auto* tag = dynamic_cast<TPulsarModbusTag*>(Tags().GetItem(i));
        const TPulsarModbusParam* param = tag ? FindParam(tag->InternalName()) : nullptr;
        if (param) {
            tag->BindParam(*param);
            ++i;
        } else {
            Tags().Delete(i); // its row is gone (fewer channels) or it had none
        }
    }
}

// An old archive root is recognised by its name and by having no parent, so a nested group of the
// same name is left alone. The search runs from the end, so that a removal does not shift groups
// still to be visited.
void TPulsarModbusCounter::CreateHistoryTags()
{
    // Made again after every load and assign: the old ones go first.
    for (int i = Groups().Count() - 1; i >= 0; --i)
        if (Groups().GetItem(i)->Name() == "Архивы" && !Groups().GetItem(i)->Parent())
            RemoveGroup(Groups().GetItem(i));
    // The tree has one root, a group for each period and one tag for each channel in it: 48 tags
    // with 16 channels, 30 with 10.
    auto* root = new THistoryGroup;
    root->SetName("Архивы");
    Groups().Add(root);
    const struct {
        const char* Name;
        TPulsarPeriod Period;
    } groups[] = {{"Часовые архивы", ppHour}, {"Суточные архивы", ppDay}, {"Архивы по месяцам", ppMonth}};
    for (const auto& each : groups) {
        auto* group = new THistoryGroup;
        group->SetName(each.Name);
        group->SetParent(root);
        Groups().Add(group);
        for (int i = 1; i <= ChannelsCount(); ++i) {
            auto* tag = new TPulsarModbusHistTag;
            tag->SetName("Канал №" + std::to_string(i));
            tag->SetDescription(tag->Name());
            tag->SetvType(VT_R4);
            tag->SetGroup(group);
            tag->SetOwner(this);
            tag->ArchivePeriod = each.Period;
            tag->ChannelNum = static_cast<uint8_t>(i);
            // The path is put together from the device's full name as it is at this moment, then
            // root, period group and channel.
            tag->SetFullName(FullName() + "." + root->Name() + "." + group->Name() + "." + std::string(tag->Name()));
            HistoryTags().Add(tag);
        }
    }
}

void TPulsarModbusCounter::Assign(const TDevice& source)
{
    if (&source == this)
        return;
    TModbusDevice::Assign(source);
    if (const auto* counter = dynamic_cast<const TPulsarModbusCounter*>(&source)) {
        FTryDelay = counter->FTryDelay;
        FTryCount = counter->FTryCount;
        FCounterType = counter->FCounterType;
    }
    // The type has to be copied before this point, because it decides the rows. Rebinding then
    // needs the finished table: after copying a 10-channel counter, a tag of channel 12 finds no
    // row and is deleted. The state of the archive reader is not copied here.
    BuildParams();
    RebindTags();
    CreateHistoryTags();
}

void TPulsarModbusCounter::SaveSettings(TXmlNode node) const
{
    TModbusDevice::SaveSettings(node);
    SetNodeAttribute(node, "trydelay", FTryDelay);
    SetNodeAttribute(node, "trycount", FTryCount);
    SetNodeAttribute(node, "countertype", static_cast<int>(FCounterType));
}

void TPulsarModbusCounter::LoadSettings(TXmlNode node)
{
    // Groups from before go first, so that they do not end up beside the ones the base class
    // loads.
    RemoveAllGroups();
    TModbusDevice::LoadSettings(node);
    FTryDelay = GetUInt32Attribute(node, "trydelay", 1000);
    FTryCount = GetUInt32Attribute(node, "trycount", 3);
    // Only a stored 0 means ten channels; a missing attribute or another number gives 16.
    FCounterType = GetNodeAttribute(node, "countertype", 1) == 0 ? pmtCH10 : pmtCH16;
    BuildParams();
    // Set after the base class has loaded, so that 1 holds whatever the node contained.
    SetRegsBreak(1);
    SetBitsBreak(1);
    RebindTags();
    CreateHistoryTags();
}

// The depth depends on the type for hourly archives alone: 1080 hours are 45 days, 696 hours are
// 29. A value outside the enum gives 0.
int TPulsarModbusCounter::MaxArchiveRecords(TPulsarPeriod period) const
{
    switch (period) {
    case ppHour:
        return FCounterType == pmtCH10 ? 1080 : 696;
    case ppDay:
        return 180;
    case ppMonth:
        return 60;
    }
    return 0;
}

void RegisterPulsarModbusDriver()
{
    RegisterDeviceClass<TPulsarModbusCounter>(dtPulsarModbusCounter, PulsarModbusGroups());
}

} // namespace quarn
