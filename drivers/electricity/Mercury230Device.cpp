// TMercury230: construction, settings, system tags, start and stop, and
// the choice of the blocks a run polls.
#include "drivers/electricity/Mercury230.h"

#include "drivers/electricity/Mercury230Catalogue.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/TagQuality.h"
#include "foundation/Crypter.h"
#include "foundation/Progress.h"
#include "platform/Clock.h"

#include <algorithm>

namespace quarn {

// The input size of 16 and the profile ring set here are starting values. LoadSettings later uses
// the current MaxInSize as its fallback when the "maxinsize" attribute is absent, and HistoryQueue
// picks the ring size again for each read it places.
TMercury230::TMercury230()
{
    SetDeviceType(dtMercury230);
    SetAllTagsBad(true);
    MutablePermissions() = TDevicePermisions{ENABLE_EDIT_DEVICE, ENABLE_ADD_TAGSGROUP, ENABLE_POLL_SWITCH,
                                             CHANGE_TAGS_GROUP_SETTINGS};
    SetMaxInSize(16);
    FMaxRowsCount = kProfileRing;
}

const TMercuryCatalogue& TMercury230::Catalogue() const { return Mercury230Catalogue(); }

void TMercury230::Init()
{
    // The base is initialised before this class adds its own system tags.
    TElectricCounter::Init();
    CreateSystemTags();
}

void TMercury230::CreateSystemTags()
{
    // The constant is typed as a byte so that the initial Variant matches the VT_UI1 declared for
    // these tags.
    const unsigned char zero = 0;
    CreateSessionTags(VT_UI1, Variant(zero));
    FUseKoefTag = AddSystemTag("UseKoef", VT_UI1, Variant(zero), false,
                               "Использование коэффициентов Ki и Ku при выводе профиля мощности: 0 - не используется; "
                               "1 - с прибора; 2 - ручной ввод");
    TGroup* control = AddSystemSubGroup("Operation control");
    FPowerCmdTag = AddSystemTag("PowerMode", VT_UI1, Variant(zero), true,
                                "Режим управления нагрузкой, 1 - включение, 2 - выключение");
    FPowerCmdTag->SetGroup(control);
}

// Creates the tags that hold the meter's own values, then names them from a shared table. The rest
// of the driver finds them by pointer: EnableAuxBlocks and ActivateBlocks tie them to blocks, and
// the profile code reads the period, address and constant from them.
void TMercury230::CreatePermanentTags()
{
    FATag = AddPermanentTag(VT_R8);
    FEnableArchiveTag = AddPermanentTag(VT_BOOL);
    FMemory3Tag = AddPermanentTag(VT_UI2);
    FVersionTag = AddPermanentTag(VT_BSTR);
    FKiTag = AddPermanentTag(VT_R8);
    FKuTag = AddPermanentTag(VT_R8);
    FTiTag = AddPermanentTag(VT_UI2);
    FEnergyTime = AddPermanentTag(VT_DATE);
    FEnergyOffsetTag = AddPermanentTag(VT_UI4);
    FEnergyOverflowTag = AddPermanentTag(VT_BOOL);
    FPowerLossTag = AddPermanentTag(VT_BOOL);
    FCurrTimeTag = AddPermanentTag(VT_DATE);
    const TMercury230PermanentNames& names = Mercury230PermanentNames();
    FATag->SetIntName(names.A);
    FEnableArchiveTag->SetIntName(names.EnableArchive);
    FMemory3Tag->SetIntName(names.Memory3);
    FVersionTag->SetIntName(names.Version);
    FKiTag->SetIntName(names.Ki);
    FKuTag->SetIntName(names.Ku);
    FTiTag->SetIntName(names.Ti);
    FEnergyTime->SetIntName(names.EnergyTime);
    FEnergyOffsetTag->SetIntName(names.EnergyOffset);
    FEnergyOverflowTag->SetIntName(names.EnergyOverflow);
    FPowerLossTag->SetIntName(names.PowerLoss);
    FCurrTimeTag->SetIntName(names.CurrTime);
}

// Besides rebinding the tags, this clears the two flags left by earlier auxiliary reads:
// FEnergyMistake makes HistoryAux fail a read, and FPowerLoss keeps HistoryQueue from choosing the
// large ring.
void TMercury230::BindPermanentTags()
{
    for (TMercuryTag* tag : {FATag, FEnableArchiveTag, FMemory3Tag, FVersionTag, FKiTag, FKuTag, FTiTag, FEnergyTime,
                             FEnergyOffsetTag, FEnergyOverflowTag, FPowerLossTag, FCurrTimeTag})
        RebindPermanentTag(tag);
    FEnergyMistake = false;
    FPowerLoss = false;
}

// Switches the blocks behind the permanent tags on or off together. HistoryTakeRead turns them on
// before a profile read and HistoryAux turns them off once the values are in or the read has
// failed. The second parameter is ignored here, so the 255 those callers pass has no effect. The
// block pointers come from Start.
void TMercury230::EnableAuxBlocks(bool enable, uint8_t)
{
    EnableAuxBlock(enable, FABlock, {FATag, FEnableArchiveTag, FMemory3Tag});
    EnableAuxBlock(enable, FVersionBlock, {FVersionTag});
    EnableAuxBlock(enable, FKiKuBlock, {FKiTag, FKuTag});
    EnableAuxBlock(enable, FEnergyOffestBlock, {FEnergyTime, FEnergyOffsetTag, FTiTag, FEnergyOverflowTag});
    EnableAuxBlock(enable, FPowerLossBlock, {FPowerLossTag});
    EnableAuxBlock(enable, FCurrTimeBlock, {FCurrTimeTag});
}

// Points FProfileGroup at the history group with the profile's name, or creates it with its tags.
// Both callers have just replaced the groups, so the old pointer cannot be relied on. The cast
// passes over a group of the same name that is not a history group.
void TMercury230::EnsureProfileGroup()
{
    for (int i = 0; i < Groups().Count(); ++i) {
        auto* group = dynamic_cast<THistoryGroup*>(Groups().GetItem(i));
        if (group && group->Name() == "Профиль мощности") {
            FProfileGroup = group;
            return;
        }
    }
    CreateHistoryTags();
}

// ---- copying and storing ----

void TMercury230::Assign(const TDevice& source)
{
    TElectricCounter::Assign(source);
    // A source of another device type gives only what the base copies; the meter's own settings
    // and the profile group are then left as the base copy left them.
    const auto* meter = dynamic_cast<const TMercury230*>(&source);
    if (!meter)
        return;
    FID = meter->FID;
    FUserLevel = meter->FUserLevel;
    FUserPassword = meter->FUserPassword;
    // The secrets object travels with the password because SaveSettings writes the password
    // through it.
    FSecrets = meter->FSecrets;
    FHexPassword = meter->FHexPassword;
    AssignLink(*meter);
    FUseKoef = meter->FUseKoef;
    FKi = meter->FKi;
    FKu = meter->FKu;
    // The group copy removed the invisible profile group with its tags.
    EnsureProfileGroup();
}

void TMercury230::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "id", static_cast<int>(FID));
    SetNodeAttribute(node, "userlevel", static_cast<int>(FUserLevel));
    FSecrets.Write(node, "userpassw", FUserPassword);
    SetNodeAttribute(node, "hexpassw", FHexPassword);
    SaveLinkSettings(node);
    // Written as a number that LoadSettings maps back: 1 is the device's ratios, 2 the manual
    // ones, anything else none.
    SetNodeAttribute(node, "usekoeftype", static_cast<int>(FUseKoef));
    SetNodeAttribute(node, "koefki", FKi);
    SetNodeAttribute(node, "koefku", FKu);
    SaveUserTags(node);
}

void TMercury230::LoadSettings(TXmlNode node)
{
    // Checked before ClearSettings, so a node without tags throws while the present settings are
    // still intact.
    if (!node.child("tags"))
        throw EConvertError("в описании устройства нет элемента \"tags\"");
    ClearSettings();
    TDevice::LoadSettings(node);
    Groups().LoadSettings(node.child("groups"), false);
    // The group load may have replaced the groups, so the profile group is looked up or created
    // again after it.
    EnsureProfileGroup();
    // Clamps before narrowing: 300 becomes 255, where a bare cast to a byte would give 44, and -5
    // becomes 0.
    auto byte = [&](const char* name, int fallback) {
        return static_cast<uint8_t>(std::clamp(GetNodeAttribute(node, name, fallback), 0, 255));
    };
    FID = byte("id", 1);
    SetUserLevel(byte("userlevel", 0));
    FUserPassword = FSecrets.ReadPassword(node, "userpassw", FullName());
    FHexPassword = GetNodeAttribute(node, "hexpassw", true);
    LoadLinkSettings(node);
    // Read as 64 bits so that the limits are checked on the full number. Narrowed first, 65537
    // would turn into 1 and the logged value would be wrong.
    const int64_t inSize = GetNodeAttribute(node, "maxinsize", static_cast<int64_t>(MaxInSize()));
    const int64_t clamped = std::clamp<int64_t>(inSize, kMinInSize, kMaxInSize);
    if (clamped != inSize)
        LogMessage("\"maxinsize\" " + std::to_string(inSize) + " вне пределов " + std::to_string(kMinInSize) + ".." +
                   std::to_string(kMaxInSize) + ", принято " + std::to_string(clamped));
    SetMaxInSize(static_cast<uint16_t>(clamped));
    // When the older flag is true it wins: the type and the two manual ratios are not read from
    // the node.
    if (GetNodeAttribute(node, "usekoef", false)) {
        FUseKoef = ktDevice; // the older layout: the ratios come from the meter
    } else {
        const int type = GetNodeAttribute(node, "usekoeftype", 0);
        FUseKoef = type == 1 ? ktDevice : type == 2 ? ktManual : ktNone;
        FKi = GetNodeAttribute(node, "koefki", 1.0);
        FKu = GetNodeAttribute(node, "koefku", 1.0);
    }
    LoadUserTags(node);
}

// ---- start and stop ----

void TMercury230::Start(bool manual)
{
    // The order below matters. The blocks must exist before BlockOfRow can find them, and
    // ActivateBlocks needs both the pointers and the auxiliary marks, since it adds tags through
    // the former and asks IsAuxBlock about the latter.
    TElectricCounter::Start(manual);
    const TMercury230Rows& rows = Mercury230Rows();
    BuildRunBlocks({rows.Test, rows.Open, rows.Close, rows.Fix, rows.CorrectTime, rows.PowerCmd, rows.Archive, rows.A,
                    rows.KiKu, rows.Version, rows.EnergyOffset, rows.PowerLoss, rows.CurrTime});
    FTestBlock = BlockOfRow(rows.Test);
    FOpenBlock = BlockOfRow(rows.Open);
    FFixBlock = BlockOfRow(rows.Fix);
    FCorrectTimeBlock = BlockOfRow(rows.CorrectTime);
    FPowerCmdBlock = BlockOfRow(rows.PowerCmd);
    FArchiveReadBlock = BlockOfRow(rows.Archive);
    FArchiveReadBlock->SetName("Блок чтения архивов");
    FABlock = BlockOfRow(rows.A);
    FKiKuBlock = BlockOfRow(rows.KiKu);
    FVersionBlock = BlockOfRow(rows.Version);
    FEnergyOffestBlock = BlockOfRow(rows.EnergyOffset);
    FPowerLossBlock = BlockOfRow(rows.PowerLoss);
    FCurrTimeBlock = BlockOfRow(rows.CurrTime);
    // The mark keeps these blocks out of the energy check in ActivateBlocks and lets
    // SetAuxBlockResult recognise their failures during a history read.
    for (TMercuryBlock* block : {FABlock, FKiKuBlock, FEnergyOffestBlock, FPowerLossBlock, FCurrTimeBlock, FVersionBlock})
        NoteAuxBlock(block);
    StartLink();
    SetCommandTagValue(FLineIDTag, Variant(FID));
    ActivateBlocks(true);
    SetCommandTagValue(FUseKoefTag, Variant(static_cast<unsigned char>(FUseKoef)));
    // A load command left over from an earlier run is dropped here, in the tag and in the pending
    // field, so starting the device does not switch the load.
    SetCommandTagValue(FPowerCmdTag, Variant(static_cast<unsigned char>(0)));
    FPowerCmd = 0;
    FVersion = 0;
    FMaxRowsCount = kProfileRing;
}

void TMercury230::Stop()
{
    // The base stops first; the pointers are cleared afterwards, because they belong to one run
    // and Start looks them up again. The list holds addresses of the members, so the loop clears
    // the members themselves and not copies.
    TElectricCounter::Stop();
    for (TMercuryBlock** block :
         {&FTestBlock, &FOpenBlock, &FFixBlock, &FCorrectTimeBlock, &FPowerCmdBlock, &FABlock, &FKiKuBlock,
          &FVersionBlock, &FEnergyOffestBlock, &FPowerLossBlock, &FCurrTimeBlock})
        *block = nullptr;
}

// Decides which blocks the run polls. The permanent tags are added to their blocks first, because
// the choice below compares tag counts with the number of permanent tags in each block.
void TMercury230::ActivateBlocks(bool enable)
{
    for (TMercuryTag* tag : {FATag, FEnableArchiveTag, FMemory3Tag})
        FABlock->Tags().Add(tag);
    FVersionBlock->Tags().Add(FVersionTag);
    FKiKuBlock->Tags().Add(FKiTag);
    FKiKuBlock->Tags().Add(FKuTag);
    for (TMercuryTag* tag : {FEnergyTime, FEnergyOffsetTag, FTiTag, FEnergyOverflowTag})
        FEnergyOffestBlock->Tags().Add(tag);
    FPowerLossBlock->Tags().Add(FPowerLossTag);
    FCurrTimeBlock->Tags().Add(FCurrTimeTag);

    // Set when a non-auxiliary energy block carries at least one tag, which means that the
    // transformer ratios may be needed for its values.
    bool energyUsed = false;
    for (TBlock* block : ReadBlocks()) {
        const auto* meterBlock = static_cast<TMercuryBlock*>(block);
        if (meterBlock->Energy() && block->Tags().Count() > 0 && !IsAuxBlock(block))
            energyUsed = true;
    }
    // Tells whether a block carries nothing beyond its permanent tags. The ratio block has two of
    // them, so a count of 2 means nobody else wants it and it stays idle, while 3 means another
    // tag was added and it is polled. The limits must follow the number of tags added above: 1, 2,
    // 3 and 4.
    const auto onlyPermanent = [&](const TMercuryBlock* block) {
        if (block == FVersionBlock || block == FPowerLossBlock || block == FCurrTimeBlock)
            return block->Tags().Count() <= 1;
        if (block == FKiKuBlock)
            return block->Tags().Count() < 3;
        if (block == FABlock)
            return block->Tags().Count() < 4;
        if (block == FEnergyOffestBlock)
            return block->Tags().Count() < 5;
        return false;
    };
    const std::array<uint32_t, 2> minPeriod = ActivateSweep(enable, energyUsed, [&](const TMercuryBlock& block) {
        if (&block == FArchiveReadBlock)
            return TSweepRole::Idle; // sent only by a history read
        // These blocks serve the link steps and commands, so they are given that role before their
        // tag count is looked at.
        if (&block == FTestBlock || &block == FOpenBlock || block.Cmd() == 0x02 || &block == FFixBlock ||
            &block == FPowerCmdBlock || &block == FCorrectTimeBlock)
            return TSweepRole::Link;
        return onlyPermanent(&block) ? TSweepRole::Idle : TSweepRole::Polled;
    });
    // With two tags the ratio block would be idle, yet BlockWaitsForValues holds energy blocks
    // back while device ratios are in use and missing. It is therefore enabled with the periods
    // ActivateSweep returned.
    if (energyUsed) {
        FKiKuBlock->SetEnable(true);
        FKiKuBlock->SetPeriod(0, minPeriod[0]);
        FKiKuBlock->SetPeriod(1, minPeriod[1]);
    }
    FLastPollTime = 0;
}

// ---- system tags ----

void TMercury230::ProcessSystemTag(TTag& tag)
{
    if (&tag == FUseKoefTag) {
        AcceptSettingWrite(tag);
    } else if (&tag == FPowerCmdTag) {
        const Variant none(static_cast<unsigned char>(0));
        // Starting from zero means that a throw below leaves mode 0, which falls into the branch
        // that resets the tag.
        Variant written = none;
        try {
            if (!TakeWrittenValue(tag, written))
                return;
        } catch (const std::exception&) {
            // An unreadable write switches nothing, and quietly.
        }
        const int mode = written.AsInteger();
        // Only the administrator level may switch the load.
        if ((mode == 1 || mode == 2) && FUserLevel == 1)
            FPowerCmd = static_cast<uint8_t>(mode);
        else
            tag.SetValue(none);
        tag.UpdateEventProc(none);
    } else {
        TElectricCounter::ProcessSystemTag(tag);
    }
}

} // namespace quarn
