// TMercury230: the power profile. History reads are served one at a time,
// in steps of the idle pass under the device lock: the auxiliary values
// are polled, the range and the first record address are worked out, and
// the records are requested in chunks through the archive block and decoded
// into samples.
#include "drivers/electricity/Mercury230.h"

#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "foundation/ByteRoutines.h"

#include <algorithm>
#include <cmath>

namespace quarn {

namespace {

constexpr double kMinutesPerDay = 1440.0;

// Times are compared as whole milliseconds because they are fractions of a day: 30 minutes is
// 1/48, which a double cannot hold exactly, and repeated additions would drift apart.
int64_t Ms(TDateTime time) { return std::llround(time * kMsPerDay); }

// The time without its seconds and milliseconds.
TDateTime WholeMinute(TDateTime time)
{
    TDateTimeParts parts = DecodeDateTime(time);
    parts.Second = 0;
    parts.Millisecond = 0;
    TDateTime result = time;
    TryEncodeDateTime(parts, result);
    return result;
}

// Keys a time by its minute, so two records stamped with the same minute count as one.
std::string TimeKey(TDateTime time) { return std::to_string(std::llround(time * kMinutesPerDay)); }

} // namespace

void TMercury230::CreateHistoryTags()
{
    auto* group = new THistoryGroup;
    group->SetName("Профиль мощности");
    Groups().Add(group);
    // The pointer is set here, so EnsureProfileGroup has nothing more to do after this call.
    FProfileGroup = group;
    const struct {
        const char* Name;
        const char* Description;
        VARTYPE Type;
        bool Energy;
        // The position of the 16-bit count in the record. A power tag and its energy tag share one
        // position and differ in the formula DecodeProfile applies.
        uint8_t Index;
    } tags[] = {
        {"P+", "Активная мощность прямого направления", VT_R8, false, 7},
        {"P-", "Активная мощность обратного направления", VT_R8, false, 9},
        {"Q+", "Рективная мощность прямого направления", VT_R8, false, 11},
        {"Q-", "Реактивная мощность обратного направления", VT_R8, false, 13},
        {"EP+", "Активная прямая энергия", VT_R8, true, 7},
        {"EP-", "Активная обратная энергия", VT_R8, true, 9},
        {"EQ+", "Рективная прямая энергия", VT_R8, true, 11},
        {"EQ-", "Рективная обратная энергия", VT_R8, true, 13},
        {"Valid", "Достоверный срез", VT_BOOL, false, 0},
        {"Duration", "Длительность периода", VT_UI1, false, 0},
    };
    for (const auto& tag : tags)
        AddHistoryTag(tag.Name, tag.Description, group, tag.Index, 0, tag.Energy, tag.Type);
}

// The integration period in minutes, or 0 when the tag is Null or unreadable. Callers must test
// for 0 before dividing by it, as HistoryAux and DecodeProfile do.
uint32_t TMercury230::ProfileTi() const
{
    try {
        const Variant ti = FTiTag->Value();
        return ti.IsNull() ? 0 : static_cast<uint32_t>(ti.AsInteger());
    } catch (const std::exception&) {
        return 0;
    }
}

TDateTime TMercury230::LastRecordTime() const
{
    const Variant time = FEnergyTime->Value();
    return time.IsNull() ? 0 : time.AsDateTime();
}

// Tells HistoryAux whether the auxiliary poll is complete. One Null tag is enough for "not yet",
// apart from the two exceptions below.
bool TMercury230::PermanentTagsValued() const
{
    for (int i = 0; i < PermanentTags().Count(); ++i) {
        const TTag* tag = PermanentTags().GetItem(i);
        if (!tag->Value().IsNull())
            continue;
        // The meter constant and the clock may stay Null once their block
        // has answered: the read then ends instead of waiting for ever.
        const TMercuryBlock* block = static_cast<const TMercuryTag*>(tag)->Block();
        const bool answered = block && block->LastPollTime() != 0 && block->Quality() == OPC_QUALITY_GOOD;
        if ((tag != FATag && tag != FCurrTimeTag) || !answered)
            return false;
    }
    return true;
}

void TMercury230::SetAuxBlockResult(TMercuryBlock& block, bool failed)
{
    // Block results matter here only while a history read is gathering its auxiliary values; at
    // other times they leave the flags alone.
    if (FHistOperation != choAux || !IsAuxBlock(&block))
        return;
    if (&block == FPowerLossBlock && failed) {
        FPowerLossTag->SetValue(Variant(false)); // a meter without it keeps no loss profile
        return;
    }
    // HistoryAux sees this flag on its next step and fails the read instead of waiting for values
    // that will not come.
    if (failed)
        FEnergyMistake = true;
}

void TMercury230::HistoryTakeRead()
{
    TTagsList* list = WaitingHistoryTags();
    if (!list)
        return;
    TTagsList& waiting = *list;
    // Kept before the loop, which removes the first tag from the waiting list. Tags at the front
    // with the same time join one read, and the first different time ends the group, leaving the
    // rest for a later read.
    const TDateTime first = static_cast<THistoryTag*>(waiting.GetItem(0))->AdwiseTime();
    while (waiting.Count() > 0) {
        auto* tag = static_cast<THistoryTag*>(waiting.GetItem(0));
        if (Ms(tag->AdwiseTime()) != Ms(first))
            break;
        FOperTags.Add(tag);
        waiting.Remove(tag);
    }
    EnableAuxBlocks(true, 255);
    FHistOperation = choAux;
    FEnergyMistake = false;
}

void TMercury230::HistoryAux()
{
    // The failure is checked before the values, since a failed block may leave its tags Null and
    // the wait would not end.
    if (FEnergyMistake) {
        FailHistOperation(false);
        EnableAuxBlocks(false, 255);
        return;
    }
    if (!PermanentTagsValued())
        return;
    EnableAuxBlocks(false, 255);
    if (!FEnableArchiveTag->Value().AsBoolean()) {
        FailHistOperation(true); // the meter keeps no profile: nothing to deliver
        return;
    }
    if (ProfileTi() == 0) {
        FailHistOperation(false); // no integration period: no record can be placed
        return;
    }
    FHistOperation = choQueue;
}

void TMercury230::HistoryQueue()
{
    THistoryOperation* operation = HistOperations().GetOperation(0);
    const uint32_t ti = ProfileTi();
    const double period = ti / kMinutesPerDay;
    const TDateTime last = LastRecordTime();
    if (!QueueRange(*operation, period, last))
        return;
    // The newest record's time and address are the anchor from which the start of the range is
    // counted back.
    FCurrTime = WholeMinute(last);
    FCurrentAddr = FEnergyOffsetTag->Value().IsNull() ? 0 : static_cast<int64_t>(FEnergyOffsetTag->Value().AsUInt64());
    const TDateTime start = WholeMinute(FStartTime);
    FMaxRowsCount = kProfileRing;
    const Variant memory3 = FMemory3Tag->Value();
    // The large ring needs both the memory value 1048 and no loss profile. Otherwise the address
    // is cut to 16 bits to stay within the smaller memory.
    if (!memory3.IsNull() && memory3.AsInteger() == 1048 && !FPowerLoss)
        FMaxRowsCount = kLargeProfileRing;
    else
        FCurrentAddr &= 0xFFFF;
    // With a period of 30 minutes, a last record at 12:00 at address 100h and a start of 10:00,
    // rows is 120 / 30 = 4 and the address 100h - 4 * 16 = C0h.
    int64_t rows = MinutesBetween(FCurrTime, start) / ti;
    rows = std::min<int64_t>(rows, FMaxRowsCount);
    int64_t address = FCurrentAddr - kMercuryProfileRecordStep * rows;
    if (address < 0) {
        // A negative address means that the range reaches back past the start of the memory. If
        // the ring has wrapped, the older records lie at its end, so one ring length is added. If
        // not, reading begins at 0 with the records that exist: at address 32 with 4 rows wanted,
        // rows becomes 2.
        if (FEnergyOverflowTag->Value().AsBoolean()) {
            address += static_cast<int64_t>(kMercuryProfileRecordStep) * FMaxRowsCount;
        } else {
            address = 0;
            rows = FCurrentAddr / kMercuryProfileRecordStep;
        }
    }
    FCurrentAddr = address;
    FReadCounter = 0;
    FReadenBytes = 0;
    FCorrectArchiveDT = false;
    // Uses the row count after the correction above, so the expected time matches the record at
    // the chosen address.
    FMustBeTime = FCurrTime - rows * period;
    FProcessedRows = 0;
    FTimesList.clear();
    FHistOperation = choData;
}

// Prepares the next chunk, or finishes when enough samples were read or the expected time has
// passed the end. A count of 0 sets no limit on the samples.
void TMercury230::HistoryData()
{
    const THistoryOperation* operation = HistOperations().GetOperation(0);
    if ((operation->Count() > 0 && FReadCounter >= operation->Count()) || Ms(FMustBeTime) > Ms(FEndTime)) {
        FinishHistOperation();
        return;
    }
    const int64_t ring = static_cast<int64_t>(kMercuryProfileRecordStep) * FMaxRowsCount;
    const uint16_t largest = GetMaxAnswerSize();
    int64_t records = 0;
    // Less than one step is left, so reading goes on from the start of the ring. In the other
    // branch the chunk stops at the ring's end and does not run across it.
    if (ring - FCurrentAddr < static_cast<int64_t>(kMercuryProfileRecordStep)) {
        FCurrentAddr = 0;
        // At least one record, also when the largest answer is below 16 bytes.
        records = std::max<int64_t>(1, largest / kMercuryProfileRecordStep);
    } else {
        records = (ring - FCurrentAddr) / kMercuryProfileRecordStep;
    }
    int64_t bytes = static_cast<int64_t>(kMercuryProfileRecordSize) * records;
    // Cut down to whole records: with room for 100 bytes the request is for 6 * 15 = 90.
    if (largest < bytes)
        bytes = static_cast<int64_t>(kMercuryProfileRecordSize) * (largest / kMercuryProfileRecordSize);
    if (bytes < static_cast<int64_t>(kMercuryProfileRecordSize)) {
        FailHistOperation(false); // no answer could hold one record
        return;
    }
    // The byte count has one byte in the request. The cap of 255 is 17 * 15, so it still ends on a
    // whole record.
    FArchiveReadBlock->SetBytes(static_cast<uint8_t>(std::min<int64_t>(bytes, 255)));
    FArchiveReadBlock->SetEnable(true);
    FArchiveReadBlock->SetLastPollTime(0);
}

void TMercury230::AdvanceProfileRecord(bool counted, size_t& offset, uint32_t ti)
{
    offset += kMercuryProfileRecordSize;
    // A record passed over always moves the address on, so a read that
    // meets only records already taken still reaches its end.
    FCurrentAddr += kMercuryProfileRecordStep;
    ++FProcessedRows;
    // A record that is not counted moves the address but not the expected time, so the next one is
    // still compared with the same slot.
    if (counted) {
        FMustBeTime += ti / kMinutesPerDay;
        FCurrTime = FMustBeTime;
    }
}

uint16_t TMercury230::DecodeProfile(TMercuryBlock& block, std::span<const uint8_t> frame, size_t length)
{
    // The samples and the queue belong to the reader's side too.
    TDeviceLockGuard lock;
    // An answer that arrives after its read has ended has no operation to fill and is turned away
    // before the queue is touched.
    if (FHistOperation != choData || HistOperations().Count() == 0)
        return OPC_QUALITY_COMM_FAILURE;
    const size_t size = CopyAnswerData(frame, length);
    if (size < kMercuryProfileRecordSize) {
        CountBadPacket();
        return OPC_QUALITY_COMM_FAILURE;
    }
    THistoryOperation* operation = HistOperations().GetOperation(0);
    const uint32_t ti = ProfileTi();
    if (ti == 0) {
        FailHistOperation(false);
        return OPC_QUALITY_GOOD;
    }
    const double period = ti / kMinutesPerDay;
    const TDateTime last = LastRecordTime();
    const auto pastRange = [&] { return Ms(FMustBeTime) > Ms(last) || Ms(FMustBeTime) > Ms(FEndTime); };
    size_t offset = 0;
    // Takes whole records and leaves a shorter tail alone. The offset grows by 15 only after 15
    // bytes were found, so the unsigned subtraction cannot wrap.
    while (size - offset >= kMercuryProfileRecordSize) {
        const uint8_t* record = TempBuff() + offset;
        uint8_t stamp[5];
        for (int i = 0; i < 5; ++i)
            stamp[i] = BCDToByte(record[1 + i]);
        TDateTime time = 0;
        // The stamp holds hour, minute, day, month and year in that order, hence the indexes 4, 3,
        // 2, 0, 1. The two-digit year is counted from 2000.
        FCorrectArchiveDT =
            TryEncodeDateTime(TDateTimeParts{2000 + stamp[4], stamp[3], stamp[2], stamp[0], stamp[1], 0, 0}, time);
        if (!FCorrectArchiveDT) {
            // A record without a valid date gives no sample but still uses up its slot, so the
            // following records keep their expected times.
            AdvanceProfileRecord(true, offset, ti);
            if (pastRange()) {
                FinishHistOperation();
                return OPC_QUALITY_GOOD;
            }
            continue;
        }
        // Ends the read after one full ring. Repeated records do not move the expected time, so
        // the range check alone could not stop it.
        if (FProcessedRows >= FMaxRowsCount) {
            FinishHistOperation();
            return OPC_QUALITY_GOOD;
        }
        const std::string key = TimeKey(time);
        if (std::find(FTimesList.begin(), FTimesList.end(), key) != FTimesList.end()) {
            AdvanceProfileRecord(false, offset, ti);
            continue;
        }
        if (pastRange()) {
            FinishHistOperation();
            return OPC_QUALITY_GOOD;
        }
        // The stamp may lie up to one period before the expected time. With 30 minutes and 12:00
        // expected, 11:31 to 12:00 is accepted and 11:30 is not.
        const bool expected = Ms(time) > Ms(FMustBeTime - period) && Ms(time) <= Ms(FMustBeTime);
        if (!expected) {
            // The slot gets a Null sample at the expected time so that the gap shows, and the key
            // is kept so that the same record met again is passed over.
            FTimesList.push_back(key);
            for (int i = 0; i < FOperTags.Count(); ++i) {
                auto* tag = static_cast<TMercuryHistoryTag*>(FOperTags.GetItem(i));
                if (THistoryValuesSet* set = operation->GetValuesSetByTag(tag)) {
                    set->Add(Variant::Null(), OPC_QUALITY_UNCERTAIN, FMustBeTime);
                    set->SetAdwiseTime(FMustBeTime + period);
                }
            }
            AdvanceProfileRecord(true, offset, ti);
            continue;
        }
        FCurrTime = FMustBeTime;
        if (operation->Count() > 0 && FReadCounter >= operation->Count()) {
            FinishHistOperation();
            return OPC_QUALITY_GOOD;
        }
        // Records before the requested start are read past without samples, yet they move the
        // expected time on.
        if (Ms(FCurrTime) < Ms(FStartTime)) {
            AdvanceProfileRecord(true, offset, ti);
            continue;
        }
        FTimesList.push_back(key);
        const Variant a = FATag->Value();
        // A missing constant becomes 0, which withholds the power and energy samples, while
        // "Valid" and "Duration" are still delivered.
        const double constant = a.IsNull() ? 0.0 : a.AsDouble();
        for (int i = 0; i < FOperTags.Count(); ++i) {
            auto* tag = static_cast<TMercuryHistoryTag*>(FOperTags.GetItem(i));
            THistoryValuesSet* set = operation->GetValuesSetByTag(tag);
            if (!set)
                continue;
            if (tag->Name() == "Valid") {
                set->Add(Variant((record[0] & 0x02) == 0), OPC_QUALITY_GOOD, FCurrTime);
            } else if (tag->Name() == "Duration") {
                set->Add(Variant(record[6]), OPC_QUALITY_GOOD, FCurrTime);
            } else if (tag->Index() + 2u <= kMercuryProfileRecordSize) {
                // The low byte comes first. FFFFh stands for no value and is stored as Null with
                // uncertain quality.
                const uint16_t count = static_cast<uint16_t>(record[tag->Index()] | record[tag->Index() + 1] << 8);
                if (count == 0xFFFF) {
                    set->Add(Variant::Null(), OPC_QUALITY_UNCERTAIN, FCurrTime);
                } else if (constant > 0) {
                    // With a constant of 1000, a count of 1000 and a period of 30 minutes, the
                    // energy is 1000 / 2000 = 0.5 and the mean power 60 * 1000 / (2000 * 30) =
                    // 1.0, that is the energy divided by half an hour.
                    const double value = tag->Energy() ? count / (2.0 * constant) : 60.0 * count / (2.0 * constant * ti);
                    const Variant scaled = Scaled(value, true, true);
                    set->Add(scaled, scaled.IsNull() ? OPC_QUALITY_UNCERTAIN : OPC_QUALITY_GOOD, FCurrTime);
                } else {
                    continue; // no meter constant: no sample for this tag
                }
            }
            set->SetAdwiseTime(FCurrTime + period);
        }
        AdvanceProfileRecord(true, offset, ti);
        ++FReadCounter;
    }
    FReadenBytes += static_cast<int64_t>(offset);
    // The chunk is used up, so the block is switched off until HistoryData sets the next size and
    // enables it again.
    block.SetEnable(false);
    return OPC_QUALITY_GOOD;
}

} // namespace quarn
