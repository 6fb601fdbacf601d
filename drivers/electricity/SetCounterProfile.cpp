// TSetCounter: the power profiles. Each profile array is a ring of 8-byte
// rows, one header row per hour followed by one row per integration period.
// History reads are served one part at a time in the idle step, under the
// device lock: the auxiliary values are polled, the window and the first
// hour's address are worked out, and the ring is read in chunks of whole
// rows through the archive block.
#include "drivers/electricity/SetCounter.h"

#include "engine/DeviceLock.h"
#include "engine/Group.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"
#include "foundation/ByteRoutines.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace quarn {

namespace {

constexpr double kMinutesPerDay = 1440.0;
constexpr int64_t kRowSize = 8;
constexpr uint16_t kBadAnswer = 0x18;

int64_t Ms(TDateTime time) { return std::llround(time * kMsPerDay); }

TDateTime WholeHour(TDateTime time)
{
    TDateTimeParts parts = DecodeDateTime(time);
    parts.Minute = 0;
    parts.Second = 0;
    parts.Millisecond = 0;
    TDateTime result = time;
    TryEncodeDateTime(parts, result);
    return result;
}

// The time to the millisecond, in the form an encoded date-time has, so that
// stamps compare equal to the client's bounds.
TDateTime Canonical(TDateTime time)
{
    TDateTime result = time;
    TryEncodeDateTime(DecodeDateTime(time), result);
    return result;
}

TDateTime FromMs(int64_t ms) { return static_cast<double>(ms) / kMsPerDay; }

int64_t HourBytes(uint32_t ti) { return (60 / ti + 1) * kRowSize; }

uint16_t Word(const uint8_t* row, uint8_t offset)
{
    return static_cast<uint16_t>(row[offset] << 8 | row[offset + 1]);
}

bool HeaderValid(const uint8_t* row)
{
    uint8_t sum = 0;
    bool allZero = true;
    for (int i = 0; i < 6; ++i) {
        sum = static_cast<uint8_t>(sum + row[i]);
        allZero = allZero && row[i] == 0;
    }
    return !allZero && sum == row[6];
}

struct TProfileTagRow {
    const char* Name;
    const char* Description;
    VARTYPE Type;
    bool Energy;
    uint8_t Index;
};

const char* const kQMinus = "Реактивная мощность обратного направления";
const char* const kEQMinus = "Реактивная обратная энергия";

} // namespace

// ---- groups and tags ----

void TSetCounter::RemoveHistoryGroups()
{
    for (int i = Groups().Count() - 1; i >= 0; --i) {
        TGroup* group = Groups().GetItem(i);
        if (dynamic_cast<THistoryGroup*>(group) && !group->Parent())
            RemoveGroup(group);
    }
}

void TSetCounter::CreateHistoryTags()
{
    RemoveHistoryGroups();
    if (DeviceType() == dtSeb1TM01)
        return; // keeps no profile
    auto* root = new THistoryGroup;
    root->SetName("Профили мощностей");
    Groups().Add(root);
    const int arrays = DeviceType() == dtSet4TM03M ? 3 : DeviceType() == dtSeb1TM02D ? 1 : 2;
    for (int array = 0; array < arrays; ++array) {
        auto* group = new THistoryGroup;
        group->SetName("Массив " + std::to_string(array + 1));
        group->SetParent(root);
        CreateProfileTags(group, static_cast<uint8_t>(array));
        Groups().Add(group);
    }
}

void TSetCounter::CreateProfileTags(THistoryGroup* group, uint8_t array)
{
    static const TProfileTagRow base[] = {
        {"P+", "Активная мощность прямого направления", VT_R8, false, 0},
        {"P-", "Активная мощность обратного направления", VT_R8, false, 2},
        {"Q+", "Рективная мощность прямого направления", VT_R8, false, 4},
        {"Q-", kQMinus, VT_R8, false, 6},
        {"EP+", "Активная прямая энергия", VT_R8, true, 0},
        {"EP-", "Активная обратная энергия", VT_R8, true, 2},
        {"EQ+", "Рективная прямая энергия", VT_R8, true, 4},
        {"EQ-", kEQMinus, VT_R8, true, 6},
        {"Valid", "Достоверный срез", VT_BOOL, false, 0},
    };
    static const TProfileTagRow seb02[] = {
        {"P+", "Активная мощность прямого направления", VT_R8, false, 0},
        {"U", "Напряжение", VT_R8, false, 2},
        {"I", "Ток", VT_R8, false, 4},
        {"T", "Температура", VT_I2, false, 6},
        {"EP+", "Активная прямая энергия", VT_R8, true, 0},
        {"Valid", "Достоверный срез", VT_BOOL, false, 0},
    };
    static const TProfileTagRow seb02D[] = {
        {"P+", "Активная мощность прямого направления", VT_R8, false, 0},
        {"U", "Напряжение", VT_R8, false, 2},
        {"I", "Ток", VT_R8, false, 4},
        {"T", "Температура", VT_I2, false, 6},
        {"EP+", "Активная прямая энер,гия", VT_R8, true, 0},
        {"Valid", "Достоверный срез", VT_BOOL, false, 0},
    };
    static const TProfileTagRow seb02M[] = {
        {"P+", "Активная мощность прямого направления", VT_R8, false, 0},
        {"U", "Напряжение", VT_R8, false, 2},
        {"Q+", "Рективная мощность прямого направления", VT_R8, false, 4},
        {"Q-", kQMinus, VT_R8, false, 6},
        {"EP+", "Активная прямая энергия", VT_R8, true, 0},
        {"EQ+", "Рективная прямая энергия", VT_R8, true, 4},
        {"EQ-", kEQMinus, VT_R8, true, 6},
        {"Valid", "Достоверный срез", VT_BOOL, false, 0},
    };
    std::span<const TProfileTagRow> rows = base;
    if (DeviceType() == dtSeb1TM02)
        rows = seb02;
    else if (DeviceType() == dtSeb1TM02D)
        rows = seb02D;
    else if (DeviceType() == dtSeb1TM02M)
        rows = seb02M;
    for (const TProfileTagRow& row : rows)
        AddHistoryTag(row.Name, row.Description, group, row.Index, array, row.Energy, row.Type);
}

// ---- permanent values of the history read ----

uint32_t TSetCounter::ArrayTi(uint8_t array) const
{
    if (array >= 3)
        return 0;
    try {
        const Variant ti = FTiTag[array]->Value();
        return ti.IsNull() ? 0 : static_cast<uint32_t>(ti.AsInteger());
    } catch (const std::exception&) {
        return 0;
    }
}

TDateTime TSetCounter::SliceStart(uint8_t array) const
{
    const Variant time = array < 3 ? FEnergyTime[array]->Value() : Variant::Null();
    return time.IsNull() ? 0 : time.AsDateTime();
}

bool TSetCounter::PermanentTagsValued() const
{
    const uint8_t array = FArrNum < 3 ? FArrNum : 0;
    for (const TMercuryTag* tag : {FATag, FKnTag, FKiTag, FTiTag[array], FEnergyTime[array], FEnergyOffsetTag[array]})
        if (tag->Value().IsNull())
            return false;
    return true;
}

void TSetCounter::EnableAuxBlocks(bool enable, uint8_t arrayIndex)
{
    // A block the sweep polls for energy or threshold blocks keeps its state:
    // switched off after a read, a failed first answer would stop them for good.
    const auto aux = [&](TMercuryBlock* block, std::initializer_list<TTag*> tags) {
        if (std::find(FSweepAuxBlocks.begin(), FSweepAuxBlocks.end(), block) == FSweepAuxBlocks.end())
            EnableAuxBlock(enable, block, tags);
    };
    aux(FABlock, {FATag});
    if (FKnKiBlock)
        aux(FKnKiBlock, {FKnTag, FKiTag});
    for (uint8_t array = 0; array < 3; ++array) {
        if (arrayIndex != 255 && arrayIndex != array)
            continue;
        aux(FTiBlock[array], {FTiTag[array]});
        aux(FEnergyOffestBlock[array], {FEnergyTime[array], FEnergyOffsetTag[array]});
    }
}

void TSetCounter::MarkEnergyMistake(const TMercuryBlock& block, bool value)
{
    if (FHistOperation == choAux && IsAuxBlock(&block) && FArrNum < 3)
        FEnergyMistake[FArrNum] = value;
}

void TSetCounter::NotePointerAnswer(const TMercuryBlock& block, std::span<const uint8_t> data)
{
    if (data.empty())
        return;
    for (size_t array = 0; array < 3; ++array) {
        if (block.Tags().IndexOf(FEnergyTime[array]) < 0)
            continue;
        FEnergyOverflow[array] = (data[0] & 0x80) != 0;
        FEnergyMistake[array] = FEnergyTime[array]->Value().IsNull(); // no valid slice start
    }
}

// ---- the history step ----

void TSetCounter::HistoryTakeRead()
{
    TTagsList* list = WaitingHistoryTags();
    if (!list)
        return;
    TTagsList& waiting = *list;
    const auto* first = static_cast<TMercuryHistoryTag*>(waiting.GetItem(0));
    FArrNum = first->ArrNum();
    const int64_t advise = Ms(first->AdwiseTime());
    while (waiting.Count() > 0) {
        auto* tag = static_cast<TMercuryHistoryTag*>(waiting.GetItem(0));
        if (tag->ArrNum() != FArrNum || Ms(tag->AdwiseTime()) != advise)
            break;
        FOperTags.Add(tag);
        waiting.Remove(tag);
    }
    EnableAuxBlocks(true, FArrNum);
    FEnergyMistake[FArrNum] = false;
    FHistOperation = choAux;
}

void TSetCounter::HistoryAux()
{
    if (FEnergyMistake[FArrNum]) {
        FailHistOperation(false);
        EnableAuxBlocks(false, 255);
        return;
    }
    if (!PermanentTagsValued()) {
        // A value whose block has answered and still holds none will not
        // come: the read ends rather than wait for ever.
        for (const TMercuryTag* tag :
             {FATag, FKnTag, FKiTag, FTiTag[FArrNum], FEnergyTime[FArrNum], FEnergyOffsetTag[FArrNum]}) {
            const TMercuryBlock* block = tag->Block();
            const bool answered = block && block->LastPollTime() != 0 && block->Quality() == OPC_QUALITY_GOOD;
            const bool unread = !tag->Param() && !(tag == FKnTag || tag == FKiTag);
            if (tag->Value().IsNull() && (answered || unread)) {
                FailHistOperation(false);
                EnableAuxBlocks(false, 255);
                return;
            }
        }
        return;
    }
    EnableAuxBlocks(false, 255);
    if (ArrayTi(FArrNum) == 0) {
        FailHistOperation(false); // no slice can be placed without the integration time
        return;
    }
    FHistOperation = choQueue;
}

void TSetCounter::HistoryQueue()
{
    THistoryOperation* operation = HistOperations().GetOperation(0);
    const uint32_t ti = ArrayTi(FArrNum);
    if (ti == 0) {
        FailHistOperation(false);
        return;
    }
    const double period = ti / kMinutesPerDay;
    const TDateTime slice = SliceStart(FArrNum);
    if (!QueueRange(*operation, period, slice))
        return;
    // The header of the current hour lies before the rows of its slices.
    const Variant pointer = FEnergyOffsetTag[FArrNum]->Value();
    const int64_t minute = DecodeDateTime(slice).Minute;
    const int64_t currentHeader = static_cast<int64_t>(pointer.AsUInt64()) - (minute / ti + 1) * kRowSize;
    FCurrTime = WholeHour(slice);
    const TDateTime startHour = WholeHour(FStartTime);
    const int64_t ringBytes = static_cast<int64_t>(FMaxRowsCount) * kRowSize;
    const int64_t hourBytes = HourBytes(ti);
    const int64_t ringHours = ringBytes / hourBytes;
    const int64_t minutes = MinutesBetween(FCurrTime, startHour);
    // The ring holds RingHours hour blocks, the current one among them: at
    // most RingHours - 1 hours back, and a wrapped address moves up by the
    // whole ring (one block more would skip the first hour asked for).
    const int64_t wanted = minutes / 60 + (minutes % 60 != 0 ? 1 : 0);
    const int64_t hours = std::min<int64_t>(wanted, ringHours - 1);
    int64_t address = currentHeader - hours * hourBytes;
    FFromRingStart = hours < wanted;
    if (address < 0) {
        FFromRingStart = FFromRingStart || !FEnergyOverflow[FArrNum];
        address = FEnergyOverflow[FArrNum] ? address + ringHours * hourBytes : 0;
    }
    FReadCounter = 0;
    FFirstTime = 0;
    FCurrentAddr = address & 0xFFFF;
    FReadenBytes = 0;
    FCorrectArchiveDT = false;
    FHistOperation = choData;
}

void TSetCounter::HistoryData()
{
    const THistoryOperation* operation = HistOperations().GetOperation(0);
    const uint32_t ti = ArrayTi(FArrNum);
    if (ti == 0) {
        FailHistOperation(false);
        return;
    }
    const int64_t hourBytes = HourBytes(ti);
    const int64_t usedBytes = (static_cast<int64_t>(FMaxRowsCount) * kRowSize / hourBytes) * hourBytes;
    const bool counted = operation->Count() != 0 && FReadCounter >= operation->Count();
    const bool pastEnd = FFirstTime != 0 && Ms(FCurrTime) > Ms(FEndTime);
    // Once every used byte of the ring has been read there is nothing more,
    // also when no header in it was valid.
    if (counted || pastEnd || FReadenBytes >= usedBytes) {
        FinishProfileRead();
        return;
    }
    const int64_t limit = GetMaxAnswerSize();
    int64_t rows = 0;
    if (usedBytes - FCurrentAddr < kRowSize) {
        FCurrentAddr = 0;
        rows = limit / kRowSize;
    } else {
        rows = (usedBytes - FCurrentAddr) / kRowSize;
    }
    int64_t bytes = rows * kRowSize;
    if (bytes > limit)
        bytes = (limit / kRowSize) * kRowSize;
    if (bytes < kRowSize) {
        FailHistOperation(false); // no chunk could hold a row
        return;
    }
    FArchiveReadBlock->SetBytes(static_cast<uint8_t>(bytes));
    FArchiveReadBlock->SetEnable(true);
    FArchiveReadBlock->SetLastPollTime(0);
}

void TSetCounter::FinishProfileRead()
{
    MarkUnreadSlices();
    FinishHistOperation();
}

void TSetCounter::MarkUnreadSlices()
{
    // A read stopped early (a clock set back makes the ring lead to an
    // earlier hour), a skipped hour or the end of the ring must not look
    // like a whole answer.
    THistoryOperation* operation = HistOperations().GetOperation(0);
    const uint32_t ti = ArrayTi(FArrNum);
    const TDateTime slice = SliceStart(FArrNum);
    if (!operation || ti == 0 || ti > 60 || slice == 0)
        return;
    const double period = ti / kMinutesPerDay;
    const int64_t ringHours = static_cast<int64_t>(FMaxRowsCount) * kRowSize / HourBytes(ti);
    const TDateTime oldest = WholeHour(slice) - static_cast<double>(std::max<int64_t>(ringHours - 1, 0)) / 24.0;
    // Before the first hour of a read that began at the ring's start the
    // meter keeps nothing: no gap there. The ring's span bounds the marks
    // whatever the headers say.
    int64_t from = std::max(Ms(FStartTime), Ms(oldest));
    if (FFromRingStart && FFirstTime != 0)
        from = std::max(from, Ms(FFirstTime));
    int64_t to = std::min(Ms(FEndTime), Ms(slice));
    // A read that stopped at the client's count left the rest unread on purpose.
    if (operation->Count() != 0 && FReadCounter >= operation->Count())
        to = std::min(to, Ms(FCurrTime) - 1);
    if (from > to)
        return;
    for (int i = 0; i < FOperTags.Count(); ++i) {
        THistoryValuesSet* set = operation->GetValuesSetByTag(static_cast<THistoryTag*>(FOperTags.GetItem(i)));
        if (!set)
            continue;
        std::unordered_set<int64_t> delivered;
        for (int v = 0; v < set->ValuesCount(); ++v)
            delivered.insert(Ms(set->GetValue(v)->TimeStamp));
        TDateTime last = 0;
        for (TDateTime hour = WholeHour(FromMs(from)); Ms(hour) <= to; hour = Canonical(hour + 1.0 / 24.0)) {
            for (uint32_t slot = 0; slot < 60 / ti; ++slot) {
                const TDateTime time = Canonical(hour + slot * period);
                if (Ms(time) < from || Ms(time) > to || delivered.count(Ms(time)))
                    continue;
                set->Add(Variant::Null(), OPC_QUALITY_UNCERTAIN, time);
                last = time;
            }
        }
        if (last != 0 && Ms(set->AdwiseTime()) < Ms(last + period))
            set->SetAdwiseTime(Canonical(last + period));
    }
}

std::optional<Variant> TSetCounter::ProfileSample(const TMercuryHistoryTag& tag, uint16_t word, uint32_t ti) const
{
    if (tag.vType() == VT_BOOL)
        return Variant((word & 0x8000) == 0);
    const double v = word & 0x7FFF;
    const auto number = [](const Variant& value) -> std::optional<double> {
        if (value.IsNull())
            return std::nullopt;
        try {
            return value.AsDouble();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const std::optional<double> kn = number(FKnTag->Value());
    const std::optional<double> ki = number(FKiTag->Value());
    const auto finite = [](double value) -> std::optional<Variant> {
        if (!std::isfinite(value))
            return std::nullopt;
        return Variant(value);
    };
    const TDeviceType type = DeviceType();
    if (type == dtSeb1TM02 || type == dtSeb1TM02D) {
        if (tag.Index() == 2)
            return kn ? finite(v * *kn / 100) : std::nullopt;
        if (tag.Index() == 4)
            return ki ? finite(v * *ki / 100) : std::nullopt;
        if (tag.Index() == 6)
            return Variant(static_cast<short>(static_cast<int8_t>(word & 0xFF)));
    }
    if (type == dtSeb1TM02M && tag.Index() == 2)
        return kn ? finite(v * *kn / 100) : std::nullopt;
    const std::optional<double> a = number(FATag->Value());
    if (!a || !kn || !ki || *a == 0)
        return std::nullopt;
    if (tag.Energy())
        return finite(v / (2 * *a) * *kn * *ki);
    return finite(v * 60 / (2 * *a * ti) * *kn * *ki);
}

uint16_t TSetCounter::DecodeProfileAnswer(TMercuryBlock& block, std::span<const uint8_t> data)
{
    // The samples and the queue belong to the reader's side too.
    TDeviceLockGuard lock;
    THistoryOperation* operation = HistOperations().GetOperation(0);
    if (FHistOperation != choData || !operation) {
        block.SetEnable(false); // a late chunk of a read that has ended
        return OPC_QUALITY_GOOD;
    }
    if (data.size() != block.Bytes()) {
        CountBadPacket();
        return kBadAnswer;
    }
    const uint32_t ti = ArrayTi(FArrNum);
    if (ti == 0) {
        FailHistOperation(false);
        return OPC_QUALITY_GOOD;
    }
    const double period = ti / kMinutesPerDay;
    const int64_t hourBytes = HourBytes(ti);
    const TDateTime slice = SliceStart(FArrNum);
    size_t offset = 0;
    const auto drop = [&] {
        offset += kRowSize;
        FReadenBytes += kRowSize;
        FCurrentAddr += kRowSize;
    };
    while (data.size() - offset >= static_cast<size_t>(kRowSize)) {
        const uint8_t* row = data.data() + offset;
        if (FReadenBytes % hourBytes == 0) {
            FCorrectArchiveDT = false;
            if (!HeaderValid(row)) {
                AddAppLog("Несовпала контрольная сумма в заголовке архивной записи");
            } else {
                TDateTime time = 0;
                const TDateTimeParts parts{2000 + BCDToByte(row[3]), BCDToByte(row[2]), BCDToByte(row[1]),
                                           BCDToByte(row[0]), 0, 0, 0};
                if (TryEncodeDateTime(parts, time)) {
                    FCurrTime = time;
                    FMustBeTime = time; // the hour its slices count from
                    if (FFirstTime == 0)
                        FFirstTime = time;
                    FCorrectArchiveDT = true;
                }
            }
            drop();
            continue;
        }
        if (!FCorrectArchiveDT) {
            drop();
            continue;
        }
        // The k-th slice row of an hour starts k periods after it; worked out
        // from the hour, so that long reads gather no rounding.
        const int64_t slot = (FReadenBytes % hourBytes) / kRowSize - 1;
        FCurrTime = Canonical(FMustBeTime + slot * period);
        const bool ringBack = Ms(FCurrTime) < Ms(FFirstTime);
        const bool counted = operation->Count() != 0 && FReadCounter >= operation->Count();
        if (ringBack || Ms(FCurrTime) > Ms(FEndTime) || counted || Ms(FCurrTime) > Ms(slice)) {
            FinishProfileRead();
            return OPC_QUALITY_GOOD;
        }
        if (Ms(FCurrTime) < Ms(FStartTime)) {
            FCurrTime = Canonical(FCurrTime + period);
            drop();
            continue;
        }
        for (int i = 0; i < FOperTags.Count(); ++i) {
            auto* tag = static_cast<TMercuryHistoryTag*>(FOperTags.GetItem(i));
            THistoryValuesSet* set = operation->GetValuesSetByTag(tag);
            if (!set || tag->Index() > kRowSize - 2)
                continue;
            if (const std::optional<Variant> value = ProfileSample(*tag, Word(row, tag->Index()), ti)) {
                set->Add(*value, OPC_QUALITY_GOOD, FCurrTime);
                set->SetAdwiseTime(Canonical(FCurrTime + period));
            }
        }
        FCurrTime = Canonical(FCurrTime + period);
        drop();
        ++FReadCounter;
    }
    block.SetEnable(false);
    return OPC_QUALITY_GOOD;
}

} // namespace quarn
