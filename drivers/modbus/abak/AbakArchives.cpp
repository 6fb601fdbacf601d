// Archive reading: OPC HDA raw reads served one record at a time through the
// archive command registers (function 16) and the record registers
// (function 3), on the polling thread between ordinary polls.
#include "drivers/modbus/abak/AbakDevice.h"

#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "platform/Clock.h"

namespace quarn {

namespace {

// Carries out history operations as a chain of small steps kept in FHistOperation. ProcessHistory
// starts a batch of tags that share an archive and a time, sends the command for the record at
// FCurrTime, and then enables the block that reads it. ArchiveCommandAnswered and
// ArchiveRecordAnswered move the state from ahoCmd to ahoData and back until the batch is
// finished, and an operation is complete when FReadHistory has no tags left for another batch. The
// entry points take the device lock, and the helpers rely on it being held.
constexpr uint16_t kArchiveCommandCount = TAbakDevice::kArchiveReadFlag - TAbakDevice::kArchiveDay + 1;
constexpr uint16_t kArchiveReadCount = 91; // the read flag .. the last value

} // namespace

void TAbakDevice::CompleteOperation(THistoryOperation* operation)
{
    // The operation leaves the queue before it is marked ready, so the queue does not keep a
    // pointer to something its requester may have freed.
    HistOperations().Remove(operation);
    operation->SetReady(true); // last: the requester may free it at once
}

void TAbakDevice::DropArchiveCommandBlock()
{
    // The pointer is followed only while the write list still holds the block, as the block may
    // already have been removed elsewhere.
    if (FArchiveCmdBlock && WriteBlocks().IndexOf(FArchiveCmdBlock) >= 0) {
        // The task must let go of the block before it is removed, or it would keep pointing at it.
        if (Task() && Task()->Data() == static_cast<TBlock*>(FArchiveCmdBlock))
            Task()->SetData(nullptr);
        WriteBlocks().Remove(FArchiveCmdBlock);
    }
    FArchiveCmdBlock = nullptr;
}

void TAbakDevice::ResetArchive()
{
    // Drops the step and the batch but leaves the operation queued. With FReadHistory empty, the
    // next StartArchiveBatch collects its tags again from the beginning.
    FHistOperation = ahoNone;
    DropArchiveCommandBlock();
    if (FArchiveReadBlock)
        FArchiveReadBlock->SetEnable(false);
    FReadHistory.clear();
    FOperTags.clear();
}

void TAbakDevice::FinishHistOperation(bool success)
{
    FReadHistory.clear();
    FOperTags.clear();
    if (THistoryOperation* operation = CurrentOperation()) {
        // Values gathered so far are discarded, whatever the success flag says. Callers use this
        // to abort; a batch that ran to its end goes through FinishArchiveBatch.
        operation->ClearResults();
        operation->SetSuccess(success);
        CompleteOperation(operation);
    }
    FHistOperation = ahoNone;
    DropArchiveCommandBlock();
    if (FArchiveReadBlock)
        FArchiveReadBlock->SetEnable(false);
}

void TAbakDevice::StepFailed()
{
    TModbusDevice::StepFailed();
    TDeviceLockGuard lock;
    ResetArchive();
}

bool TAbakDevice::CheckReady()
{
    if (TModbusDevice::CheckReady())
        return true;
    TDeviceLockGuard lock;
    // Walks backwards, because CompleteOperation removes the entry and would shift those behind
    // it.
    for (int i = HistOperations().Count() - 1; i >= 0; --i) {
        THistoryOperation* operation = HistOperations().GetOperation(i);
        operation->ClearResults();
        operation->SetSuccess(false);
        CompleteOperation(operation);
    }
    ResetArchive();
    return false;
}

void TAbakDevice::ProcessHistory()
{
    TDeviceLockGuard lock;
    THistoryOperation* operation = CurrentOperation();
    if (FHistOperation != ahoNone) {
        if (!operation || operation->Canceled()) {
            // A cancelled operation is closed as a success, though without values. If there is no
            // operation left, just the reading state is cleared.
            FinishHistOperation(operation != nullptr);
            return;
        }
        if (FHistOperation == ahoCmd) {
            PrepareArchiveCommand();
        } else if (FArchiveReadBlock) {
            FArchiveReadBlock->SetEnable(true);
            // The same read block serves every record, so the traces of the previous poll are
            // cleared and it counts as not yet polled.
            FArchiveReadBlock->SetLastPollTime(0);
            FArchiveReadBlock->SetFail(false);
            FArchiveReadBlock->SetTryCounter(0);
            FArchiveReadBlock->SetPolledOnce(false);
        }
        return;
    }
    if (!Connected()) {
        if (FArchiveReadBlock)
            FArchiveReadBlock->SetEnable(false);
        DropArchiveCommandBlock();
        FReadHistory.clear();
        FOperTags.clear();
        // Without a connection every queued operation fails at once, so that no requester is left
        // waiting.
        while (THistoryOperation* pending = CurrentOperation()) {
            pending->ClearResults();
            pending->SetSuccess(false);
            CompleteOperation(pending);
        }
        return;
    }
    for (int i = HistOperations().Count() - 1; i >= 0; --i) {
        THistoryOperation* pending = HistOperations().GetOperation(i);
        if (!pending->Canceled())
            continue;
        // The collected tags belong to the operation at the head of the queue, so they are dropped
        // together with it.
        if (i == 0) {
            FReadHistory.clear();
            FOperTags.clear();
        }
        pending->ClearResults();
        CompleteOperation(pending);
    }
    if (CurrentOperation())
        StartArchiveBatch();
}

void TAbakDevice::StartArchiveBatch()
{
    THistoryOperation& operation = *CurrentOperation();
    // The continuation time is kept in the operation's value sets and copied to the tags here,
    // because the grouping below compares tags.
    for (int i = 0; i < operation.ItemsCount(); ++i) {
        THistoryValuesSet* set = operation.GetItems(i);
        if (set->Tag())
            set->Tag()->SetAdwiseTime(set->AdwiseTime());
    }
    // A list that is not empty holds what earlier batches of this same operation left over, so it
    // must not be filled again.
    if (FReadHistory.empty())
        for (int i = 0; i < operation.ItemsCount(); ++i)
            if (auto* tag = dynamic_cast<TAbakHistoryTag*>(operation.GetItems(i)->Tag()))
                FReadHistory.push_back(tag);
    if (FReadHistory.empty()) { // nothing of ours to read
        CompleteOperation(&operation);
        return;
    }
    // One batch: the tags of the first tag's archive and continuation point.
    const TAbakHistoryTag* first = FReadHistory.front();
    FOperTags.clear();
    std::vector<TAbakHistoryTag*> rest;
    for (TAbakHistoryTag* tag : FReadHistory) {
        const bool same = tag->ArchiveType() == first->ArchiveType() && tag->ArchivePeriod() == first->ArchivePeriod() &&
                          tag->ArchiveNum() == first->ArchiveNum() &&
                          CompareAbakTimes(tag->AdwiseTime(), first->AdwiseTime()) == 0;
        (same ? FOperTags : rest).push_back(tag);
    }
    // Tags that do not match wait for a later batch. The first tag matches itself, so FOperTags
    // has at least one entry and front() is valid.
    FReadHistory = std::move(rest);
    const TAbakHistoryTag& head = *FOperTags.front();
    const TAbakPeriod period = head.ArchivePeriod();

    TDateTime start = operation.StartTime();
    const TDateTime end = operation.EndTime();
    const uint32_t count = operation.Count();
    if (start == 0 && end == 0 && count == 0) {
        start = head.AdwiseTime(); // go on where the last read of the tag ended
        operation.SetStartTime(start);
    }
    const int order = CompareAbakTimes(start, end);
    // A zero time means an open side. Only an end given: read backwards. Only a start given: read
    // forwards. With both given, the order of the two decides, and equal times read forwards.
    FTimeShift = order < 0 ? (start == 0 ? -1 : 1) : order > 0 ? (end == 0 ? 1 : -1) : 1;
    TDateTime s = start > 0 ? AbakPeriodStart(period, start, FContractHour) : 0;
    // A start inside an interval moves on by one step: reading two-hour archives forwards with
    // contract hour 10, 13:20 is first cut to 12:00 and then becomes 14:00.
    if (start > 0 && CompareAbakTimes(s, start) != 0)
        s = AbakPeriodStep(FTimeShift, period, s);
    TDateTime e = end > 0 ? AbakPeriodStart(period, end, FContractHour) : 0;
    if (end > 0 && CompareAbakTimes(e, end) != 0)
        e = AbakPeriodStep(FTimeShift, period, e);
    if (e > 0 && s == 0) { // backwards from the end
        // The operation itself is rewritten, since ArchiveRecordAnswered reads the end time and
        // count from it again after each record.
        operation.SetStartTime(e);
        operation.SetEndTime(0);
        s = e;
    }
    FCurrTime = s;
    if (operation.EndTime() == 0 && operation.Count() == 0) {
        // Read up to the controller's clock, which must be known.
        if (FAbakDateTime == 0) {
            FinishHistOperation(false);
            return;
        }
        // A start later than the controller's clock has no records. The batch is dropped, and the
        // state stays ahoNone, so the next pass starts the remaining tags, if there are any.
        if (CompareAbakTimes(FCurrTime, FAbakDateTime) > 0) {
            FOperTags.clear();
            if (FReadHistory.empty())
                CompleteOperation(&operation);
            return;
        }
    }
    FReadCounter = 0;
    FHistOperation = ahoCmd;
}

void TAbakDevice::PrepareArchiveCommand()
{
    // The waiting time for the record starts with the command, and each record gets its own.
    FCurrentArchiveTime = TickCount64();
    DropArchiveCommandBlock();
    auto block = std::make_unique<TModbusBlock>();
    block->SetName("ArchiveCmdBlock");
    // The command is one function 16 request over the whole range from kArchiveDay to
    // kArchiveReadFlag, so the date, the archive and the flag arrive together.
    block->SetCmd(16);
    block->SetRange(kArchiveDay, kArchiveCommandCount);
    block->SetWriteable(true);
    block->SetEnableOPC(false);
    block->SetTryCount(DefTryCount());
    block->SetTryDelay(DefTryDelay());

    const TDateTimeParts parts = DecodeDateTime(FCurrTime);
    const TAbakHistoryTag& head = *FOperTags.front();
    TModbusSpace& image = ModbusSpace();
    const auto put = [&](uint16_t address, uint16_t value) { image.WordToSpace(value, address, mf_10, msRHR); };
    put(kArchiveDay, static_cast<uint16_t>(parts.Day));
    put(kArchiveDay + 1, static_cast<uint16_t>(parts.Month));
    put(kArchiveDay + 2, static_cast<uint16_t>(parts.Year));
    put(kArchiveDay + 3, static_cast<uint16_t>(parts.Hour));
    put(kArchiveNumLog, head.ArchiveNum());
    if (head.ArchivePeriod() != apParty) // a party read keeps the kind sent last
        put(kArchiveTypeLog, static_cast<uint16_t>(head.ArchivePeriod()));
    // The command sets the flag to 1; a record read back with the flag at 0 is taken as ready.
    put(kArchiveReadFlag, 1);
    std::vector<uint8_t> bytes(kArchiveCommandCount * 2u);
    image.SpaceToBuff(kArchiveDay, kArchiveCommandCount, msRHR, bytes);
    block->SetWriteBuff(bytes.data(), static_cast<uint32_t>(bytes.size()));
    block->SetLastPollTime(0);
    block->SetFail(false);
    block->SetEnable(true);
    // The raw pointer is kept for dropping the block later, while the block itself is handed to
    // the write list.
    FArchiveCmdBlock = block.get();
    WriteBlocks().Add(block.release());
}

void TAbakDevice::ArchiveCommandAnswered(bool success)
{
    TDeviceLockGuard lock;
    // The command block is finished whatever the answer, and the next record gets a new one.
    DropArchiveCommandBlock();
    if (!success || !CurrentOperation())
        FinishHistOperation(false);
    else
        FHistOperation = ahoData;
}

void TAbakDevice::ArchiveRecordAnswered(bool success)
{
    TDeviceLockGuard lock;
    FArchiveReadBlock->SetEnable(false);
    THistoryOperation* operation = CurrentOperation();
    if (!success || !operation || FOperTags.empty()) {
        FinishHistOperation(false);
        return;
    }
    const TModbusSpace& image = ModbusSpace();
    const uint16_t flag = image.WordFromSpace(kArchiveReadFlag, msRHR, mf_10);
    // While the flag is still set, the record is read again until FArchiveTime has passed since
    // the command. After that the valid register alone decides.
    if (flag != 0 && TickCount64() - FCurrentArchiveTime < FArchiveTime) {
        FHistOperation = ahoData; // not ready yet: read it again
        return;
    }
    // A record that is not valid adds no value, yet the time moves on and the record counts, so a
    // hole in the archive does not stop the read.
    if (image.WordFromSpace(kArchiveValid, msRHR, mf_10) > 0) {
        for (TAbakHistoryTag* tag : FOperTags) {
            if (tag->Offset() >= kArchiveParamsCount)
                continue;
            // Each value is a double of four registers, so offset 3 starts 12 registers after
            // kArchiveParams.
            const double value =
                image.DoubleFromSpace(static_cast<uint16_t>(kArchiveParams + 4 * tag->Offset()), msRHR, mf_10325476);
            if (THistoryValuesSet* set = operation->GetValuesSetByTag(tag))
                set->Add(Variant(value), OPC_QUALITY_GOOD, FCurrTime);
        }
    }
    const TAbakPeriod period = FOperTags.front()->ArchivePeriod();
    if (period != apParty)
        FCurrTime = AbakPeriodStep(FTimeShift, period, FCurrTime);
    ++FReadCounter;
    FHistOperation = ahoCmd;

    const TDateTime end = operation->EndTime();
    const uint32_t count = operation->Count();
    // The time already points at the next record here. Reading hours forwards to 12:00, the step
    // after 11:00 gives 0: the read ends there unless Bound asks for the end record too, and then
    // 13:00 gives +1, which equals FTimeShift.
    const int toEnd = CompareAbakTimes(FCurrTime, end);
    bool finished;
    if (end > 0)
        finished = (count > 0 && FReadCounter >= count) || toEnd == FTimeShift || (toEnd == 0 && !operation->Bound());
    else if (count == 0)
        finished = CompareAbakTimes(FCurrTime, FAbakDateTime) >= 0;
    else
        finished = FReadCounter >= count;
    if (finished)
        FinishArchiveBatch();
}

void TAbakDevice::FinishArchiveBatch()
{
    FHistOperation = ahoNone;
    THistoryOperation* operation = CurrentOperation();
    // Each set remembers the time of the first record not read, from which a later request without
    // start, end and count goes on.
    for (TAbakHistoryTag* tag : FOperTags)
        if (THistoryValuesSet* set = operation ? operation->GetValuesSetByTag(tag) : nullptr)
            set->SetAdwiseTime(FCurrTime);
    FOperTags.clear();
    // The operation stays queued while other tags wait, and ProcessHistory then starts the next
    // batch for it.
    if (operation && FReadHistory.empty())
        CompleteOperation(operation);
}

} // namespace quarn
