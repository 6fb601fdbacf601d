// TSetCounter: construction, settings, system tags, start and stop, and the
// factory of the sixteen models.
#include "drivers/electricity/SetCounter.h"

#include "drivers/electricity/MeterGroups.h"
#include "drivers/electricity/SetFamilyCatalogue.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/DeviceFactory.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"
#include "foundation/Progress.h"

#include <algorithm>

namespace quarn {

namespace {

// Both members expand over the same list, so a type added to TAllModels becomes creatable and
// registered together. Each listed type needs a row in the model table, because the result of
// FindSetModel is dereferenced directly here and in the constructor.
template <TDeviceType... Types>
struct TModelList {
    static std::unique_ptr<TSetCounter> Create(int type)
    {
        // The fold compares the run-time type with each listed type and constructs only the one
        // that matches; a type outside the list leaves this null. Both branches are cast to void
        // so that the conditional has a single type.
        std::unique_ptr<TSetCounter> made;
        ((type == Types ? (void)(made = MakeDevice<TSetModelCounter<Types>>()) : (void)0), ...);
        return made;
    }
    static void Register()
    {
        (RegisterDeviceClass<TSetModelCounter<Types>>(FindSetModel(Types)->Type, ElectricCounterGroups()), ...);
    }
};

using TAllModels = TModelList<dtPSCh405, dtPSCh405M, dtPSCh405D, dtPSCh405MD, dtPSCh405MK, dtPSCh405MN, dtSet4TM01,
                              dtSet4TM02, dtSet4TM03, dtSet4TM02M, dtSet4TM03M, dtSeb1TM01, dtSeb1TM02, dtSeb1TM02D,
                              dtSeb1TM02M, dtSeb1TM03>;

} // namespace

std::unique_ptr<TSetCounter> CreateSetCounter(int deviceType) { return TAllModels::Create(deviceType); }

void RegisterSetFamilyDrivers() { TAllModels::Register(); }

TSetCounter::TSetCounter(TDeviceType type) : FModel(FindSetModel(type))
{
    // Set before the rest because table lookups such as Catalogue() go by DeviceType().
    SetDeviceType(FModel->Type);
    SetAllTagsBad(true);
    MutablePermissions() = TDevicePermisions{ENABLE_EDIT_DEVICE, ENABLE_ADD_TAGSGROUP, ENABLE_POLL_SWITCH,
                                             CHANGE_TAGS_GROUP_SETTINGS};
    // Inside the constructor this call resolves to TSetCounter's own override, so the table's
    // limit is clamped too.
    SetMaxInSize(FModel->MaxInSize);
    FMaxRowsCount = FModel->ProfileRing;
    // Kc and Ci take the same multiplier and reach the decoders through ParamContext.
    FKc = FModel->ValueMultiplier;
    FCi = FModel->ValueMultiplier;
}

const TMercuryCatalogue& TSetCounter::Catalogue() const { return SetFamilyTables(DeviceType()).Catalogue; }

void TSetCounter::Init()
{
    TElectricCounter::Init();
    CreateSessionTags(VT_UI4, Variant(0u));
}

// Makes the tags that hold the device's auxiliary values. The parameter names differ by device
// type and come from its tables; BindPermanentTags rebinds the tags to their parameters.
void TSetCounter::CreatePermanentTags()
{
    FATag = AddPermanentTag(VT_R8);
    FKnTag = AddPermanentTag(VT_R8);
    FKiTag = AddPermanentTag(VT_R8);
    for (size_t array = 0; array < 3; ++array) {
        FTiTag[array] = AddPermanentTag(VT_UI1);
        FEnergyTime[array] = AddPermanentTag(VT_DATE);
        FEnergyOffsetTag[array] = AddPermanentTag(VT_UI2);
    }
    FTi0Tag = AddPermanentTag(VT_UI1);
    const TSetFamilyPermanentNames& names = SetFamilyTables(DeviceType()).Names;
    FATag->SetIntName(names.A);
    FKnTag->SetIntName(names.Kn);
    FKiTag->SetIntName(names.Ki);
    for (size_t array = 0; array < 3; ++array) {
        FTiTag[array]->SetIntName(names.Ti[array]);
        FEnergyTime[array]->SetIntName(names.EnergyTime[array]);
        FEnergyOffsetTag[array]->SetIntName(names.EnergyOffset[array]);
    }
    // Shares its internal name with FTiTag[0] but is a separate tag: this one serves the threshold
    // blocks, while FTiTag[0] serves the history read of the first array.
    FTi0Tag->SetIntName(names.Ti[0]);
}

void TSetCounter::BindPermanentTags()
{
    // The cast relies on each permanent tag being a TMercuryTag, so no other tag type may be added
    // to this list.
    for (int i = 0; i < PermanentTags().Count(); ++i)
        RebindPermanentTag(static_cast<TMercuryTag*>(PermanentTags().GetItem(i)));
    // The wrap flags are learned from pointer answers, so after a rebinding they stay false until
    // such an answer comes.
    FEnergyOverflow = {};
}

void TSetCounter::SetMaxInSize(uint16_t size)
{
    // For example, 4 becomes 8 and 300 becomes 255, each with a log line, while 100 passes
    // unchanged and unlogged.
    const uint16_t used = std::clamp(size, kMinInSize, kMaxInSize);
    if (used != size)
        LogMessage("максимальный размер ответа " + std::to_string(size) + " заменен на " + std::to_string(used));
    TElectricCounter::SetMaxInSize(used);
}

// ---- copying and storing ----

void TSetCounter::Assign(const TDevice& source)
{
    TElectricCounter::Assign(source);
    // A source of another kind gives only what the base class copies; the rest of this meter's
    // settings stay as they were.
    const auto* meter = dynamic_cast<const TSetCounter*>(&source);
    if (!meter)
        return;
    FID = meter->FID;
    FExtendedID = meter->FExtendedID;
    FUserPassword = meter->FUserPassword;
    FAdminPassword = meter->FAdminPassword;
    // The stored forms travel with the passwords they belong to, since SaveSettings writes both
    // passwords through FSecrets.
    FSecrets = meter->FSecrets;
    AssignLink(*meter);
    CreateHistoryTags(); // rebuilt, never copied
}

void TSetCounter::SaveSettings(TXmlNode node) const
{
    // Calls TDevice's version directly and then writes the meter's own settings, so a new setting
    // needs a line here and a matching one in LoadSettings under the same attribute name.
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "id", FID);
    SetNodeAttribute(node, "extid", FExtendedID);
    FSecrets.Write(node, "userpassw", FUserPassword);
    FSecrets.Write(node, "adminpassw", FAdminPassword);
    SaveLinkSettings(node);
    SaveUserTags(node);
}

void TSetCounter::LoadSettings(TXmlNode node)
{
    ClearSettings();
    TDevice::LoadSettings(node);
    Groups().LoadSettings(node.child("groups"), false);
    CreateHistoryTags(); // never stored: made afresh
    FID = GetNodeAttribute(node, "id", uint32_t{1});
    FExtendedID = GetNodeAttribute(node, "extid", false);
    // A missing password is empty, not the new device's default.
    FUserPassword = FSecrets.ReadPassword(node, "userpassw", FullName());
    FAdminPassword = FSecrets.ReadPassword(node, "adminpassw", FullName());
    LoadLinkSettings(node);
    // The present limit is the default, so a node without the attribute leaves it as it is.
    const int inSize = GetNodeAttribute(node, "maxinsize", static_cast<int>(MaxInSize()));
    // Clamped to 16 bits before the cast, which would otherwise wrap: 65636 would turn into 100,
    // but here it becomes 65535 and SetMaxInSize then lowers it to 255. A negative number becomes
    // 0 and is raised to 8.
    SetMaxInSize(static_cast<uint16_t>(std::clamp(inSize, 0, 0xFFFF)));
    LoadUserTags(node);
    // These models address at most 255 meters and know no 4-byte address.
    if (FModel->ShortID && FID > 255) {
        // An ID of 300 becomes 0 rather than its low byte 44, which could be another meter's
        // address.
        FID = 0;
        FExtendedID = false;
    }
}

// ---- start and stop ----

void TSetCounter::Start(bool manual)
{
    TElectricCounter::Start(manual);
    const TSetFamilyRows& rows = SetFamilyTables(DeviceType()).Rows;
    // Must come before the BlockOfRow lookups below, which find the blocks of this run by their
    // table rows.
    BuildRunBlocks({rows.Test, rows.Open, rows.Close, rows.Fix, rows.CorrectTime, rows.ArchiveRead});
    FArchiveReadBlock = BlockOfRow(rows.ArchiveRead);
    FTestBlock = BlockOfRow(rows.Test);
    FOpenBlock = BlockOfRow(rows.Open);
    FCloseBlock = BlockOfRow(rows.Close);
    FFixBlock = BlockOfRow(rows.Fix);
    FCorrectTimeBlock = BlockOfRow(rows.CorrectTime);
    FABlock = BlockOfRow(rows.A);
    // A negative row means the model has no ratio block; the pointer stays null and later steps
    // pass over it.
    FKnKiBlock = rows.KnKi >= 0 ? BlockOfRow(rows.KnKi) : nullptr;
    for (size_t array = 0; array < 3; ++array) {
        FTiBlock[array] = BlockOfRow(rows.Ti[array]);
        FEnergyOffestBlock[array] = BlockOfRow(rows.Pointer[array]);
    }
    NameRunBlocks();
    for (TMercuryBlock* block : {FABlock, FKnKiBlock, FTiBlock[0], FEnergyOffestBlock[0], FTiBlock[1],
                                 FEnergyOffestBlock[1], FTiBlock[2], FEnergyOffestBlock[2]})
        if (block)
            NoteAuxBlock(block);
    StartLink();
    // LineAddress takes the address from this tag, so each start puts the configured ID back into
    // it.
    SetCommandTagValue(FLineIDTag, Variant(FID));
    // Runs last because it sorts the blocks by comparing them with the pointers found above; with
    // those still null, link blocks would be taken for polled ones.
    ActivateBlocks(true);
}

void TSetCounter::NameRunBlocks()
{
    // Pointers are null where the run or the model has no such block, so the null check lives here
    // once for all the names below.
    const auto name = [](TMercuryBlock* block, const std::string& text) {
        if (block)
            block->SetName(text);
    };
    name(FTestBlock, "Тест канала связи");
    name(FOpenBlock, "Открытие сессии");
    name(FCloseBlock, "Закрытие сессии");
    name(FFixBlock, "Фиксация данных");
    name(FCorrectTimeBlock, "Коррекция времени");
    name(FArchiveReadBlock, "Блок чтения архивов");
    name(FKnKiBlock, "Коэффициенты трансформации");
    name(FABlock, "Вариант исполнения счетчика");
    for (size_t array = 0; array < 3; ++array) {
        // Arrays are indexed from 0 in code but numbered from 1 in the names: index 0 is shown as
        // array 1.
        const std::string number = std::to_string(array + 1);
        name(FTiBlock[array], "Время интегрирования " + number + "-го массива");
        name(FEnergyOffestBlock[array], "Указатель на " + number + " массив");
    }
}

void TSetCounter::Stop()
{
    TElectricCounter::Stop();
    // These pointers do not own their blocks. They are cleared so that nothing reaches a block of
    // the finished run; Start looks them up again.
    for (TMercuryBlock** block : {&FTestBlock, &FOpenBlock, &FCloseBlock, &FFixBlock, &FCorrectTimeBlock, &FABlock,
                                  &FKnKiBlock})
        *block = nullptr;
    FTiBlock = {};
    FEnergyOffestBlock = {};
    FSweepAuxBlocks.clear();
}

void TSetCounter::ActivateBlocks(bool enable)
{
    const auto hasTags = [](const TBlock* block) { return block && block->Tags().Count() > 0; };
    bool energyUsed = false;
    bool thresholdUsed = false;
    // Tags are counted before the permanent ones join below, so a block counts as used only for
    // the tags it already carries.
    for (TBlock* block : ReadBlocks()) {
        const auto* meterBlock = static_cast<TMercuryBlock*>(block);
        energyUsed = energyUsed || (meterBlock->Energy() && hasTags(block));
        thresholdUsed = thresholdUsed || (meterBlock->PowerThreshHold() && hasTags(block));
    }
    // The permanent tags join the blocks that read them.
    if (thresholdUsed && FTiBlock[0])
        FTiBlock[0]->Tags().Add(FTi0Tag);
    // A tag joins only when its bound parameter lies in this block's row. An unbound tag, or one
    // whose parameter sits in another row, is left out, so the answer is not decoded into it.
    const auto join = [](TMercuryBlock* block, std::initializer_list<TMercuryTag*> tags) {
        if (!block)
            return;
        for (TMercuryTag* tag : tags)
            if (tag->Param() && tag->Param()->BlockRow == block->Row())
                block->Tags().Add(tag);
    };
    join(FABlock, {FATag});
    join(FKnKiBlock, {FKnTag, FKiTag});
    for (size_t array = 0; array < 3; ++array) {
        join(FTiBlock[array], {FTiTag[array]});
        join(FEnergyOffestBlock[array], {FEnergyTime[array], FEnergyOffsetTag[array]});
    }

    // The callback gives each block its role in the sweep. It reads the tag counts, so the joins
    // above must be finished first. The result holds one minimum period for each of the two
    // channels.
    const std::array<uint32_t, 2> minPeriod = ActivateSweep(enable, energyUsed, [&](const TMercuryBlock& block) {
        if (&block == FTestBlock || &block == FOpenBlock || &block == FCloseBlock || &block == FFixBlock ||
            &block == FCorrectTimeBlock)
            return TSweepRole::Link;
        if (&block == FArchiveReadBlock)
            return TSweepRole::Idle; // sent only by a history read, chunk by chunk
        // The limits are the permanent tags plus one: an integration-time block has one of its own
        // and a pointer block two. With thresholds in use, FTi0Tag joins FTiTag[0] in the first
        // integration-time block, which makes two tags, so that block is polled.
        const bool ti = std::find(FTiBlock.begin(), FTiBlock.end(), &block) != FTiBlock.end();
        const bool pointer =
            std::find(FEnergyOffestBlock.begin(), FEnergyOffestBlock.end(), &block) != FEnergyOffestBlock.end();
        // A block that carries only its permanent tags is read by the history
        // read when it needs them, not by the sweep.
        if ((ti && block.Tags().Count() < 2) || (pointer && block.Tags().Count() < 3))
            return TSweepRole::Idle;
        return TSweepRole::Polled;
    });
    // The constant, the ratios and the integration time are read at least as
    // often as the fastest energy block.
    FSweepAuxBlocks.clear();
    if (energyUsed) {
        for (TMercuryBlock* block : {FABlock, FKnKiBlock, thresholdUsed ? FTiBlock[0] : nullptr})
            if (block) {
                // Replaces the block's own period on both channels. The integration-time block is
                // included only when thresholds are in use as well.
                for (int channel = 0; channel < 2; ++channel)
                    block->SetPeriod(channel, minPeriod[channel]);
                FSweepAuxBlocks.push_back(block);
            }
    }
    // With thresholds but no energies the blocks are listed here and keep their own periods. With
    // both in use they are already listed, and the search prevents a second entry.
    if (thresholdUsed)
        for (TMercuryBlock* block : {FABlock, FTiBlock[0]})
            if (block && std::find(FSweepAuxBlocks.begin(), FSweepAuxBlocks.end(), block) == FSweepAuxBlocks.end())
                FSweepAuxBlocks.push_back(block);
    FLastPollTime = 0;
}

} // namespace quarn
