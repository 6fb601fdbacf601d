// TSetCounter: construction, settings, system tags, start and stop, and the
// factory of the sixteen models.
#include "drivers/electricity/SetCounter.h"

#include "drivers/electricity/SetFamilyCatalogue.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/DeviceFactory.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"
#include "foundation/Progress.h"

#include <algorithm>

namespace quarn {

namespace {

TGroup* AddSystemSubGroup(TDevice& device, const std::string& name)
{
    auto* group = new TGroup;
    group->SetName(name);
    group->SetParent(device.SystemGroup());
    device.SystemGroups().Add(group);
    return group;
}

template <TDeviceType... Types>
struct TModelList {
    static std::unique_ptr<TSetCounter> Create(int type)
    {
        std::unique_ptr<TSetCounter> made;
        ((type == Types ? (void)(made = MakeDevice<TSetModelCounter<Types>>()) : (void)0), ...);
        return made;
    }
    static void Register() { (RegisterDeviceClass<TSetModelCounter<Types>>(Types), ...); }
};

using TAllModels = TModelList<dtPSCh405, dtPSCh405M, dtPSCh405D, dtPSCh405MD, dtPSCh405MK, dtPSCh405MN, dtSet4TM01,
                              dtSet4TM02, dtSet4TM03, dtSet4TM02M, dtSet4TM03M, dtSeb1TM01, dtSeb1TM02, dtSeb1TM02D,
                              dtSeb1TM02M, dtSeb1TM03>;

} // namespace

std::unique_ptr<TSetCounter> CreateSetCounter(int deviceType) { return TAllModels::Create(deviceType); }

void RegisterSetFamilyDrivers() { TAllModels::Register(); }

TSetCounter::TSetCounter(TDeviceType type) : FModel(FindSetModel(type))
{
    SetDeviceType(type);
    SetAllTagsBad(true);
    MutablePermissions() = TDevicePermisions{ENABLE_EDIT_DEVICE, ENABLE_ADD_TAGSGROUP, ENABLE_POLL_SWITCH,
                                             CHANGE_TAGS_GROUP_SETTINGS};
    SetMaxInSize(FModel->MaxInSize);
    FMaxRowsCount = FModel->ProfileRing;
    FKc = FModel->ValueMultiplier;
    FCi = FModel->ValueMultiplier;
}

const TMercuryCatalogue& TSetCounter::Catalogue() const { return SetFamilyTables(DeviceType()).Catalogue; }

void TSetCounter::Init()
{
    TElectricCounter::Init();
    CreateSystemTags();
}

void TSetCounter::CreateSystemTags()
{
    TStatisticsTags choice;
    choice.ID = false; // comes after the session tags
    CreateStatisticsTags(choice);
    FSessionOpenedTag = AddSystemTag("SessionOpened", VT_BOOL, Variant(false), false, "Сессия открыта");
    FFix = AddSystemTag("Fix", VT_BOOL, Variant(false), true, "Команда фиксации данных в счетчике");
    FFixTime = AddSystemTag("FixTime", VT_DATE, Variant::FromDateTime(0), false,
                            "Дата и время фиксации данных в счетчике");
    FIDTag = AddSystemTag("ID", VT_UI4, Variant(0u), true, "Сетевой номер устройства");

    TGroup* correction = AddSystemSubGroup(*this, "Time Correction");
    const unsigned char zero = 0;
    FCorrSecond = AddSystemTag("Second", VT_UI1, Variant(zero), true, "Секунда для коррекции времени счетчика");
    FCorrMinute = AddSystemTag("Minute", VT_UI1, Variant(zero), true, "Минута для коррекции времени счетчика");
    FCorrHour = AddSystemTag("Hour", VT_UI1, Variant(zero), true, "Час для коррекции времени счетчика");
    FCorrCmd = AddSystemTag("Correct", VT_BOOL, Variant(false), true, "Команда коррекции времени счетчика");
    FCorrState = AddSystemTag("Status", VT_BSTR, Variant(""), false, "Результат по последней коррекции");
    FAutoCorrectTimeTag = AddSystemTag("Auto", VT_BOOL, Variant(false), true, "Автоматическая коррекция времени");
    for (TSystemTag* tag : {FCorrSecond, FCorrMinute, FCorrHour, FCorrCmd, FCorrState, FAutoCorrectTimeTag})
        tag->SetGroup(correction);
}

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
    FTi0Tag->SetIntName(names.Ti[0]);
}

void TSetCounter::BindPermanentTags()
{
    for (int i = 0; i < PermanentTags().Count(); ++i)
        RebindPermanentTag(static_cast<TMercuryTag*>(PermanentTags().GetItem(i)));
    FEnergyOverflow = {};
}

void TSetCounter::SetMaxInSize(uint16_t size)
{
    const uint16_t used = std::clamp(size, kMinInSize, kMaxInSize);
    if (used != size)
        LogMessage("максимальный размер ответа " + std::to_string(size) + " заменен на " + std::to_string(used));
    TElectricCounter::SetMaxInSize(used);
}

void TSetCounter::SetCorrectionTime(uint8_t hour, uint8_t minute, uint8_t second)
{
    FHourCorr = hour;
    FMinCorr = minute;
    FSecondCorr = second;
}

// ---- copying and storing ----

void TSetCounter::Assign(const TDevice& source)
{
    TElectricCounter::Assign(source);
    const auto* meter = dynamic_cast<const TSetCounter*>(&source);
    if (!meter)
        return;
    FID = meter->FID;
    FExtendedID = meter->FExtendedID;
    FUserPassword = meter->FUserPassword;
    FAdminPassword = meter->FAdminPassword;
    FSecrets = meter->FSecrets;
    FTryDelay = meter->FTryDelay;
    FTryCount = meter->FTryCount;
    FTestPeriod = meter->FTestPeriod;
    FAutoCorrectTime = meter->FAutoCorrectTime;
    FHourCorr = meter->FHourCorr;
    FMinCorr = meter->FMinCorr;
    FSecondCorr = meter->FSecondCorr;
    Tags().Clear();
    for (int i = 0; i < meter->Tags().Count(); ++i) {
        const TTag* tag = meter->Tags().GetItem(i);
        if (!tag->Group() || !tag->Group()->Visible())
            continue;
        const int group = Groups().FindGroupByFullName(tag->Group()->FullName());
        if (group < 0)
            continue;
        std::unique_ptr<TTag> copy = CreateTag();
        copy->Assign(*tag);
        copy->SetGroup(Groups().GetItem(group));
        copy->SetOwner(this);
        Tags().Add(copy.release());
    }
    CreateHistoryTags(); // rebuilt, never copied
}

void TSetCounter::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "id", FID);
    SetNodeAttribute(node, "extid", FExtendedID);
    FSecrets.Write(node, "userpassw", FUserPassword);
    FSecrets.Write(node, "adminpassw", FAdminPassword);
    SetNodeAttribute(node, "trydelay", FTryDelay);
    SetNodeAttribute(node, "trycount", FTryCount);
    SetNodeAttribute(node, "testperiod", FTestPeriod);
    SetNodeAttribute(node, "autocorrectime", FAutoCorrectTime);
    SetNodeAttribute(node, "correcthour", static_cast<int>(FHourCorr));
    SetNodeAttribute(node, "correctminute", static_cast<int>(FMinCorr));
    SetNodeAttribute(node, "correctsecond", static_cast<int>(FSecondCorr));
    SetNodeAttribute(node, "maxinsize", static_cast<int>(MaxInSize()));
    TXmlNode tags = node.append_child("tags");
    for (int i = 0; i < Tags().Count(); ++i) {
        const TTag* tag = Tags().GetItem(i);
        if (!tag->Group() || !tag->Group()->Visible())
            continue;
        tag->SaveSettings(tags.append_child("tag"));
        StepProgress();
    }
}

void TSetCounter::LoadSettings(TXmlNode node)
{
    ClearSettings();
    TDevice::LoadSettings(node);
    Groups().LoadSettings(node.child("groups"), false);
    CreateHistoryTags(); // never stored: made afresh
    auto byte = [&](const char* name) {
        return static_cast<uint8_t>(std::clamp(GetNodeAttribute(node, name, 0), 0, 255));
    };
    FID = GetNodeAttribute(node, "id", uint32_t{1});
    FExtendedID = GetNodeAttribute(node, "extid", false);
    // A missing password is empty, not the new device's default.
    FUserPassword = FSecrets.ReadPassword(node, "userpassw", FullName());
    FAdminPassword = FSecrets.ReadPassword(node, "adminpassw", FullName());
    FTryDelay = GetNodeAttribute(node, "trydelay", uint32_t{1000});
    FTryCount = GetNodeAttribute(node, "trycount", uint32_t{3});
    FTestPeriod = GetNodeAttribute(node, "testperiod", uint32_t{20000});
    FAutoCorrectTime = GetNodeAttribute(node, "autocorrectime", false);
    FHourCorr = byte("correcthour");
    FMinCorr = byte("correctminute");
    FSecondCorr = byte("correctsecond");
    const int inSize = GetNodeAttribute(node, "maxinsize", static_cast<int>(MaxInSize()));
    SetMaxInSize(static_cast<uint16_t>(std::clamp(inSize, 0, 0xFFFF)));
    for (TXmlNode element : node.child("tags").children("tag")) {
        const int group = Groups().FindGroupByFullName(GetNodeAttribute(element, "group", std::string()));
        if (group < 0)
            continue;
        std::unique_ptr<TTag> tag = CreateTag();
        tag->LoadSettings(element);
        tag->SetGroup(Groups().GetItem(group));
        tag->SetOwner(this);
        tag->SetFullName(FullName() + "." + tag->OwnerFullPath() + "." + tag->Name());
        Tags().Add(tag.release());
        StepProgress();
    }
    // These models address at most 255 meters and know no 4-byte address.
    if (FModel->ShortID && FID > 255) {
        FID = 0;
        FExtendedID = false;
    }
}

// ---- start and stop ----

std::unique_ptr<TChannelTask> TSetCounter::CreateChannelTask() const { return std::make_unique<TModbusTask>(); }

TModbusTask& TSetCounter::MainTask() const { return static_cast<TModbusTask&>(*Task()); }
TModbusTask& TSetCounter::ProbeTask() const { return static_cast<TModbusTask&>(*CheckTask()); }

void TSetCounter::Start(bool manual)
{
    TElectricCounter::Start(manual);
    const TSetFamilyRows& rows = SetFamilyTables(DeviceType()).Rows;
    BuildRunBlocks({rows.Test, rows.Open, rows.Close, rows.Fix, rows.CorrectTime, rows.ArchiveRead});
    FArchiveReadBlock = BlockOfRow(rows.ArchiveRead);
    FTestBlock = BlockOfRow(rows.Test);
    FOpenBlock = BlockOfRow(rows.Open);
    FCloseBlock = BlockOfRow(rows.Close);
    FFixBlock = BlockOfRow(rows.Fix);
    FCorrectTimeBlock = BlockOfRow(rows.CorrectTime);
    FABlock = BlockOfRow(rows.A);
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
    Task()->SetMaxRecSize(MaxReceiveSize());
    CheckTask()->SetMaxRecSize(MaxReceiveSize());

    ResetStatistics();
    SetSessionOpened(false);
    FState = ssTest;
    FBlockIndex = 0;
    SetCommandTagValue(EnableTag(), Variant(IsPollEnabled()));
    SetConnectedTag(false);
    SetCommandTagValue(FIDTag, Variant(FID));
    SetCommandTagValue(FAutoCorrectTimeTag, Variant(FAutoCorrectTime));
    FCorrCmdFlag = false;
    FWasCorrection = false;
    SetCommandTagValue(FCorrCmd, Variant(false));
    FCorrState->SetValue(Variant(""));
    FFixFlag = false;
    for (TBlock* block : ReadBlocks())
        block->CheckPollOnce();
    ActivateBlocks(true);
}

void TSetCounter::NameRunBlocks()
{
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
        const std::string number = std::to_string(array + 1);
        name(FTiBlock[array], "Время интегрирования " + number + "-го массива");
        name(FEnergyOffestBlock[array], "Указатель на " + number + " массив");
    }
}

void TSetCounter::Stop()
{
    TElectricCounter::Stop();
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
    for (TBlock* block : ReadBlocks()) {
        const auto* meterBlock = static_cast<TMercuryBlock*>(block);
        energyUsed = energyUsed || (meterBlock->Energy() && hasTags(block));
        thresholdUsed = thresholdUsed || (meterBlock->PowerThreshHold() && hasTags(block));
    }
    // The permanent tags join the blocks that read them.
    if (thresholdUsed && FTiBlock[0])
        FTiBlock[0]->Tags().Add(FTi0Tag);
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

    uint32_t minPeriod[2] = {TMercuryBlock::kUnsetPeriod, TMercuryBlock::kUnsetPeriod};
    for (TBlock* block : ReadBlocks()) {
        auto* meterBlock = static_cast<TMercuryBlock*>(block);
        const bool state = meterBlock == FTestBlock || meterBlock == FOpenBlock || meterBlock == FCloseBlock ||
                           meterBlock == FFixBlock || meterBlock == FCorrectTimeBlock;
        if (state) {
            block->SetEnable(false);
            continue;
        }
        if (meterBlock == FArchiveReadBlock) {
            // Sent only by a history read, chunk by chunk.
            block->SetEnable(false);
            block->SetPeriod(0, 0);
            block->SetPeriod(1, 0);
            continue;
        }
        const bool ti = std::find(FTiBlock.begin(), FTiBlock.end(), meterBlock) != FTiBlock.end();
        const bool pointer =
            std::find(FEnergyOffestBlock.begin(), FEnergyOffestBlock.end(), meterBlock) != FEnergyOffestBlock.end();
        // A block that carries only its permanent tags is read by the history
        // read when it needs them, not by the sweep.
        if ((ti && block->Tags().Count() < 2) || (pointer && block->Tags().Count() < 3)) {
            block->SetEnable(false);
            block->SetPeriod(0, 0);
            block->SetPeriod(1, 0);
            continue;
        }
        block->SetEnable(enable);
        if (energyUsed && meterBlock->Energy())
            for (int channel = 0; channel < 2; ++channel)
                minPeriod[channel] = std::min(minPeriod[channel], block->GetPeriod(channel));
    }
    // The constant, the ratios and the integration time are read at least as
    // often as the fastest energy block.
    FSweepAuxBlocks.clear();
    if (energyUsed) {
        for (TMercuryBlock* block : {FABlock, FKnKiBlock, thresholdUsed ? FTiBlock[0] : nullptr})
            if (block) {
                for (int channel = 0; channel < 2; ++channel)
                    block->SetPeriod(channel, minPeriod[channel]);
                FSweepAuxBlocks.push_back(block);
            }
    }
    if (thresholdUsed)
        for (TMercuryBlock* block : {FABlock, FTiBlock[0]})
            if (block && std::find(FSweepAuxBlocks.begin(), FSweepAuxBlocks.end(), block) == FSweepAuxBlocks.end())
                FSweepAuxBlocks.push_back(block);
    FLastPollTime = 0;
}

// ---- system tags ----

void TSetCounter::SetSessionOpened(bool value)
{
    if (FSessionOpenedTag)
        FSessionOpenedTag->SetValue(Variant(value));
}

void TSetCounter::SetStatus(const std::string& text)
{
    FCorrState->SetValue(Variant(text));
    FCorrState->UpdateOnChange();
}

void TSetCounter::ProcessSystemTag(TTag& tag)
{
    const auto command = [&](const std::function<void()>& act) {
        if (tag.CommandSettled())
            return;
        tag.SetValue(TakeSystemTagWrite(tag));
        const bool on = tag.Value().AsBoolean();
        tag.UpdateEventProc(Variant(false));
        if (on)
            act();
    };
    const auto setting = [&] {
        if (tag.CommandSettled())
            return;
        tag.SetValue(TakeSystemTagWrite(tag));
        tag.UpdateEventProc(tag.Value());
    };
    const auto ranged = [&](int highest) {
        if (tag.CommandSettled())
            return;
        Variant written;
        try {
            written = TakeSystemTagWrite(tag);
        } catch (const std::exception&) {
            return;
        }
        if (written.AsInteger() > highest) {
            tag.SetWriteValue(tag.Value()); // refused, and no log line
            return;
        }
        tag.SetValue(written);
        tag.UpdateEventProc(tag.Value());
    };

    if (&tag == EnableTag()) {
        setting();
        if (!tag.Value().AsBoolean() && ConnectedTag() && ConnectedTag()->HoldsFlag(true)) {
            for (TBlock* block : ReadBlocks()) {
                if (block->Temporary())
                    continue;
                block->SetQuality(OPC_QUALITY_UNCERTAIN);
                block->SetLastPollTime(0);
                block->SetPolledOnce(false);
            }
            SetTagsQuality(OPC_QUALITY_UNCERTAIN, nullptr);
            SetBlockTagsFail(nullptr);
            SetConnectedTag(false);
            SetChannelConnected(kMainChannel, false);
            SetChannelConnected(kReserveChannel, false);
        }
    } else if (&tag == FCorrSecond || &tag == FCorrMinute) {
        ranged(59);
    } else if (&tag == FCorrHour) {
        ranged(23);
    } else if (&tag == FCorrCmd) {
        command([&] { FCorrCmdFlag = true; });
    } else if (&tag == FFix) {
        command([&] { FFixFlag = true; });
    } else if (&tag == FAutoCorrectTimeTag || &tag == FIDTag) {
        setting();
    } else {
        TElectricCounter::ProcessSystemTag(tag);
    }
}

void TSetCounter::ProcessWrite()
{
    // Every parameter of the meter is read-only: nothing is ever sent.
    while (WriteTags().Count() > 0) {
        TTag* tag = WriteTags().GetItem(0);
        WriteTags().Remove(tag);
        SetWriteResult(tag, E_FAIL);
    }
}

} // namespace quarn
