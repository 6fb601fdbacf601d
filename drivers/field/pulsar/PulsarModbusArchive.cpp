// TPulsarModbusCounter on the polling thread: the archive blocks, the
// history step that serves history reads batch by batch, and the answers
// of the archive blocks.
#include "drivers/field/pulsar/PulsarModbusCounter.h"

#include "drivers/modbus/ModbusAnswer.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/DeviceLock.h"
#include "foundation/AppLog.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/opc/OpcConstants.h"

#include <algorithm>
#include <cmath>

namespace quarn {

namespace {

// The nearest whole millisecond, so that sums of hours meet the times a
// client gives.
TDateTime WholeMs(TDateTime time) { return EncodeDateTime(DecodeDateTime(time + 0.5 / 86'400'000.0)); }

// Time moved by N archive periods (N may be negative).
TDateTime IncPeriod(TDateTime time, TPulsarPeriod period, int n)
{
    // A TDateTime counts days, so hours and days are plain sums; months differ in length and go
    // through the calendar parts.
    switch (period) {
    case ppHour:
        return WholeMs(time + n / 24.0);
    case ppDay:
        return WholeMs(time + n);
    case ppMonth: {
        TDateTimeParts parts = DecodeDateTime(time);
        // Counts months from year 0 so that a step can cross a year: January 2024 minus 1 is
        // 24287, which gives year 2023 and remainder 11, December.
        int months = parts.Year * 12 + (parts.Month - 1) + n;
        parts.Year = months / 12;
        parts.Month = months % 12 + 1;
        // The first exists in every month, while 31 January plus one month would be no date and
        // return the time unmoved.
        parts.Day = 1;
        TDateTime result = 0;
        return TryEncodeDateTime(parts, result) ? result : time;
    }
    }
    return time;
}

// The start of the period Time lies in.
TDateTime CutToPeriod(TDateTime time, TPulsarPeriod period)
{
    // Without the half millisecond, a sum a hair below 14:00 would be cut to 13:00.
    TDateTimeParts parts = DecodeDateTime(time + 0.5 / 86'400'000.0); // the nearest millisecond
    parts.Minute = parts.Second = parts.Millisecond = 0;
    if (period != ppHour)
        parts.Hour = 0;
    if (period == ppMonth)
        parts.Day = 1;
    return EncodeDateTime(parts);
}

int TagByte(const TTag* tag)
{
    // Null and values that are no number both become -1, which ProcessHistory refuses as a clock
    // field.
    try {
        return tag->Value().IsNull() ? -1 : static_cast<int>(tag->Value().AsInteger());
    } catch (const std::exception&) {
        return -1;
    }
}

uint8_t ArchiveType(TPulsarPeriod period) { return period == ppHour ? 1 : period == ppDay ? 2 : 3; }

} // namespace

// ---- start ----

TModbusBlock* TPulsarModbusCounter::CreateArchiveBlock(const std::vector<TPulsarModbusTag*>& tags, uint8_t cmd,
                                                       bool read)
{
    auto* block = new TModbusBlock;
    block->SetName("Архив");
    block->SetCmd(cmd);
    // The tags must be non-empty and ascending by address, for the range runs from the first tag
    // to the last register of the last one: 62 tags of 2 registers in a row give 124.
    const uint16_t start = tags.front()->Addr();
    const uint16_t end = static_cast<uint16_t>(tags.back()->Addr() + tags.back()->RegsCount() - 1);
    block->SetRange(start, static_cast<uint16_t>(end - start + 1));
    for (TPulsarModbusTag* tag : tags)
        block->Tags().Add(tag);
    block->SetTryCount(FTryCount);
    block->SetTryDelay(FTryDelay);
    block->SetTemporary(false);
    block->SetWriteable(!read);
    block->SetEnableConfig(false);
    // Archive blocks stay off until a history step needs them; Enable then also means that the
    // request is still unanswered.
    block->SetEnable(false);
    (read ? ReadBlocks() : WriteBlocks()).Add(block);
    return block;
}

void TPulsarModbusCounter::Start(bool manual)
{
    // The lists still hold the archive blocks of an earlier start; they go first and are created
    // anew below.
    ReadBlocks().Clear();
    WriteBlocks().Clear();
    TModbusDevice::Start(manual);
    FHistOperation = pmoNone;
    FOperTags.clear();
    FReadTags.clear();
    FDateTimeBlock = CreateArchiveBlock(FDateTimeTags, 3, true);
    FArchiveCmdBlock = CreateArchiveBlock(FArchiveCmdTags, 16, false);
    // A batch needs at least one whole value: fewer than 2 registers would never move on.
    const uint16_t regs = MaxRegsCount() > 123 ? 124 : static_cast<uint16_t>(std::max<int>(2, MaxRegsCount() & ~1));
    // A limit of 125 registers gives 124 and so 62 values; a limit of 7 gives 6 registers and 3
    // values. FArchiveReadTags must hold at least that many tags.
    std::vector<TPulsarModbusTag*> values(FArchiveReadTags.begin(), FArchiveReadTags.begin() + regs / 2);
    FArchiveReadBlock = CreateArchiveBlock(values, 3, true);
    for (TBlock* block : {static_cast<TBlock*>(FDateTimeBlock), static_cast<TBlock*>(FArchiveReadBlock)}) {
        block->Start();
        block->SetEnable(false);
        block->SetEnableOPC(false);
    }
}

bool TPulsarModbusCounter::IsArchiveBlock(const TBlock* block) const
{
    // The null test matters: a null block would otherwise equal an archive block that has not been
    // created yet.
    return block && (block == FDateTimeBlock || block == FArchiveCmdBlock || block == FArchiveReadBlock);
}

void TPulsarModbusCounter::DisableArchiveBlocks()
{
    for (TModbusBlock* block : {FDateTimeBlock, FArchiveCmdBlock, FArchiveReadBlock})
        if (block)
            block->SetEnable(false);
}

// ---- finishing operations (under the device lock) ----

void TPulsarModbusCounter::FinishHistOperation(bool success)
{
    // Ends the first operation as a whole, including its tags that still wait for a round in
    // FReadTags. The state goes back to pmoNone even when the list is empty.
    FReadTags.clear();
    FOperTags.clear();
    DisableArchiveBlocks();
    FHistOperation = pmoNone;
    THistoryOperation* operation = HistOperations().GetOperation(0);
    if (!operation)
        return;
    operation->ClearResults();
    operation->SetSuccess(success);
    // The operation leaves the list with its results and success flag settled before SetReady
    // announces it; keep that order.
    HistOperations().Delete(0);
    operation->SetReady(true);
}

void TPulsarModbusCounter::FailHistOperations()
{
    FReadTags.clear();
    FOperTags.clear();
    DisableArchiveBlocks();
    FHistOperation = pmoNone;
    // Ends because every pass deletes entry 0.
    while (HistOperations().Count() > 0) {
        THistoryOperation* operation = HistOperations().GetOperation(0);
        operation->ClearResults();
        operation->SetSuccess(false);
        HistOperations().Delete(0);
        operation->SetReady(true);
    }
}

void TPulsarModbusCounter::StepFailed()
{
    // A failed step fails all queued history reads, not just the first.
    TModbusDevice::StepFailed();
    TDeviceLockGuard lock;
    FailHistOperations();
}

bool TPulsarModbusCounter::CheckReady()
{
    if (TModbusDevice::CheckReady())
        return true;
    TDeviceLockGuard lock;
    FailHistOperations();
    return false;
}

// ---- the history step ----

void TPulsarModbusCounter::ProcessHistory()
{
    TDeviceLockGuard lock;
    THistoryOperationsList& operations = HistOperations();
    // Idle: drop the cancelled operations, then start the next round by reading the counter's
    // clock.
    if (FHistOperation == pmoNone) {
        if (!Connected()) {
            FailHistOperations();
            return;
        }
        // Goes backwards so that a deletion does not shift the entries still to be visited.
        for (int i = operations.Count() - 1; i >= 0; --i) {
            THistoryOperation* operation = operations.GetOperation(i);
            if (!operation->Canceled())
                continue;
            // The two tag lists belong to operation 0, so cancelling a later one must leave them
            // alone.
            if (i == 0) {
                FReadTags.clear();
                FOperTags.clear();
            }
            operation->ClearResults();
            operations.Delete(i);
            operation->SetReady(true);
        }
        // Every round begins with the clock, because its time limits how far the archive can be
        // read.
        if (operations.Count() > 0 && !FDateTimeBlock->Enable()) {
            FDateTimeBlock->SetEnable(true);
            FDateTimeBlock->SetLastPollTime(0);
        }
        return;
    }
    THistoryOperation* operation = operations.GetOperation(0);
    if (!operation) { // gone meanwhile
        FReadTags.clear();
        FOperTags.clear();
        DisableArchiveBlocks();
        FHistOperation = pmoNone;
        return;
    }
    // A cancel between two steps ends the operation as a success with its results cleared.
    if (operation->Canceled()) {
        FinishHistOperation(true);
        return;
    }
    if (FHistOperation == pmoCmd) {
        // While the block is enabled its command still awaits an answer, and a second one must not
        // be composed. ArchiveBlockAnswered moves the state on.
        if (!FArchiveCmdBlock->Enable())
            SendArchiveCommand();
        return;
    }
    if (FHistOperation == pmoData) {
        // The read waits until kArchiveWait has passed since the command was acknowledged.
        if (!FArchiveReadBlock->Enable() && TickCount64() - FArchiveCmdTime >= kArchiveWait) {
            FArchiveReadBlock->SetEnable(true);
            FArchiveReadBlock->SetLastPollTime(0);
        }
        return;
    }

    // pmoDate: the clock has just been read.
    for (int i = 0; i < operation->ItemsCount(); ++i)
        if (THistoryValuesSet* set = operation->GetItems(i); set->Tag())
            set->Tag()->SetAdwiseTime(set->AdwiseTime());
    // Empty means a new operation. Otherwise the list holds the tags that earlier rounds of the
    // same operation left over, and refilling it would read finished archives again.
    if (FReadTags.empty())
        for (int i = 0; i < operation->ItemsCount(); ++i)
            if (auto* tag = dynamic_cast<TPulsarModbusHistTag*>(operation->GetItems(i)->Tag()))
                FReadTags.push_back(tag);
    if (FReadTags.empty()) { // none of this device's archives
        FinishHistOperation(false);
        return;
    }
    const TPulsarModbusHistTag* first = FReadTags.front();
    FArchivePeriod = first->ArchivePeriod;
    FArchChannel = first->ChannelNum;
    const TDateTime advise = first->AdwiseTime();
    FOperTags.clear();
    // Tags of the same period, channel and advise time share one archive read; the others stay for
    // later rounds. Two hourly tags and a daily one of the same channel take two rounds.
    for (auto it = FReadTags.begin(); it != FReadTags.end();) {
        if ((*it)->ArchivePeriod == FArchivePeriod && (*it)->ChannelNum == FArchChannel && (*it)->AdwiseTime() == advise) {
            FOperTags.push_back(*it);
            it = FReadTags.erase(it);
        } else {
            ++it;
        }
    }

    const int year = TagByte(FDateTimeTags[0]);
    const int month = TagByte(FDateTimeTags[1]);
    const int day = TagByte(FDateTimeTags[2]);
    const int hour = TagByte(FDateTimeTags[3]);
    // The clock is cut to the start of its period: 17 May 14:35 becomes 1 May 00:00 for months, 17
    // May 00:00 for days and 17 May 14:00 for hours.
    TDateTimeParts parts{2000 + year, month, FArchivePeriod == ppMonth ? 1 : day,
                         FArchivePeriod == ppHour ? hour : 0, 0, 0, 0};
    // The day as read is checked on its own, since for months the parts hold a 1 in its place.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || !IsValidDate(parts.Year, month, day) ||
        !TryEncodeDateTime(parts, FPulsarTime)) {
        AddAppLog("Ошибка при чтении текущего времени из прибора");
        FinishHistOperation(false); // no samples can be placed in time
        return;
    }

    const TDateTime start = operation->StartTime();
    const TDateTime end = operation->EndTime();
    // The cap keeps the count within int, so that it can be negated and added to dates.
    const int count = static_cast<int>(std::min<uint32_t>(operation->Count(), 1'000'000));
    // No bounds and no count: read from the advise time up to the counter's present period.
    if (start == 0 && end == 0 && count == 0) {
        FStartTime = advise;
        FEndTime = FPulsarTime;
        FSortAsc = true;
    } else if (start == 0) {
        FEndTime = end;
        // Only an end is given: count periods back from it, newest first. An end of 10:00 and a
        // count of 3 hours start at 07:00.
        FStartTime = IncPeriod(end, FArchivePeriod, -count);
        FSortAsc = false;
    } else if (end == 0) {
        FStartTime = start;
        FEndTime = IncPeriod(start, FArchivePeriod, count);
        FSortAsc = true;
    } else if (start < end) {
        FStartTime = start;
        FEndTime = end;
        FSortAsc = true;
    } else if (start > end) {
        FStartTime = end;
        FEndTime = start;
        FSortAsc = false;
    } else {
        // Equal bounds ask for a single moment, widened here to one period.
        FStartTime = start;
        FEndTime = IncPeriod(start, FArchivePeriod, 1);
        FSortAsc = true;
    }
    // The end is limited first because the archive depth below is counted back from it.
    if (FEndTime > FPulsarTime)
        FEndTime = FPulsarTime;
    const TDateTime deepest = IncPeriod(FEndTime, FArchivePeriod, -MaxArchiveRecords(FArchivePeriod));
    if (FStartTime < deepest)
        FStartTime = deepest;
    // The range begins after the counter's clock, so there is nothing to read. The operation is
    // complete unless other tags remain, which get the next round.
    if (FStartTime > FPulsarTime) {
        FOperTags.clear();
        FHistOperation = pmoNone;
        if (FReadTags.empty()) {
            operations.Delete(0);
            operation->SetReady(true);
        }
        return;
    }
    // Samples are stamped with period starts: an hourly read from 10:20 begins at 10:00.
    FCurrTime = CutToPeriod(FStartTime, FArchivePeriod);
    FHistOperation = pmoCmd;
}

void TPulsarModbusCounter::SendArchiveCommand()
{
    // Both ends of a batch are records, hence the minus one: 120 registers hold 60 values, the
    // first record and 59 periods after it.
    const int periods = std::max<int>(2, MaxRegsCount()) / 2 - 1;
    FBatchEnd = std::min(IncPeriod(FCurrTime, FArchivePeriod, periods), FEndTime);
    const TDateTimeParts from = DecodeDateTime(FCurrTime + 0.5 / 86'400'000.0);
    const TDateTimeParts to = DecodeDateTime(FBatchEnd + 0.5 / 86'400'000.0);
    const auto pair = [](int first, int second) {
        // Two bytes share a register, the first one high: year 24 and month 5 give 1805h.
        return static_cast<uint16_t>((first & 0xFF) << 8 | (second & 0xFF));
    };
    // A local register space does the byte layout, so the device's own registers keep their
    // values.
    TModbusSpace scratch;
    scratch.WordToSpace(pair(from.Year - 2000, from.Month), 3, mf_10, msRHR);
    scratch.WordToSpace(pair(from.Day, from.Hour), 4, mf_10, msRHR);
    scratch.WordToSpace(0, 5, mf_10, msRHR);
    scratch.WordToSpace(pair(to.Year - 2000, to.Month), 6, mf_10, msRHR);
    scratch.WordToSpace(pair(to.Day, to.Hour), 7, mf_10, msRHR);
    scratch.WordToSpace(0, 8, mf_10, msRHR);
    // Archive type high, channel low: a daily archive of channel 3 gives 0203h.
    scratch.WordToSpace(pair(ArchiveType(FArchivePeriod), FArchChannel), 9, mf_10, msRHR);
    uint8_t buffer[14] = {};
    scratch.SpaceToBuff(3, 7, msRHR, buffer);
    FArchiveCmdBlock->SetWriteBuff(buffer, sizeof buffer);
    // Gives each batch's command its full number of repeats.
    FArchiveCmdBlock->SetTryCounter(0);
    FArchiveCmdBlock->SetEnable(true);
    FArchiveCmdBlock->SetLastPollTime(0);
}

void TPulsarModbusCounter::TakeArchiveValues()
{
    THistoryOperation* operation = HistOperations().GetOperation(0);
    if (!operation) {
        FReadTags.clear();
        FOperTags.clear();
        FHistOperation = pmoNone;
        return;
    }
    const int values = FArchiveReadBlock->Count() / 2;
    // Stops at the values read or at the batch end, whichever comes first. The tolerance of 1e-9
    // day, about 0.09 ms, keeps rounding from losing the last record.
    for (int k = 0; k < values && FCurrTime <= FBatchEnd + 1e-9; ++k) {
        Variant value = FArchiveReadTags[static_cast<size_t>(k)]->Value();
        bool null = value.IsNull();
        // A value that cannot be converted counts as null, like a NaN. It still yields a sample,
        // of uncertain quality, so its period stays visible to the client.
        try {
            null = null || std::isnan(value.AsDouble());
        } catch (const std::exception&) {
            null = true;
        }
        const TDateTime next = IncPeriod(FCurrTime, FArchivePeriod, 1);
        for (TPulsarModbusHistTag* tag : FOperTags)
            if (THistoryValuesSet* set = operation->GetValuesSetByTag(tag)) {
                if (null)
                    set->Add(Variant::Null(), OPC_QUALITY_UNCERTAIN, FCurrTime);
                else
                    set->Add(Variant(static_cast<float>(value.AsDouble())), OPC_QUALITY_GOOD, FCurrTime);
                // An advise goes on after the last sample it was sent.
                set->SetAdwiseTime(next);
            }
        // Moves on for null values too; the next batch continues from here.
        FCurrTime = next;
    }
    // The end itself is a sample too: a batch that stops just before it is followed by another.
    if (FCurrTime <= FEndTime + 1e-9)
        FHistOperation = pmoCmd;
    else
        CompleteArchiveRead();
}

void TPulsarModbusCounter::CompleteArchiveRead()
{
    FArchiveReadBlock->SetEnable(false);
    FHistOperation = pmoNone;
    THistoryOperation* operation = HistOperations().GetOperation(0);
    if (operation) {
        for (TPulsarModbusHistTag* tag : FOperTags)
            if (THistoryValuesSet* set = operation->GetValuesSetByTag(tag)) {
                set->Sort(FSortAsc);
                set->ProcessBounds(*operation);
            }
        // With tags left over, the operation stays first in the list, and ProcessHistory starts
        // another round for them from the clock read.
        if (FReadTags.empty()) {
            HistOperations().Delete(0);
            operation->SetReady(true);
        }
    }
    FOperTags.clear();
}

// ---- answers of the archive blocks ----

void TPulsarModbusCounter::ArchiveBlockFailed(TModbusBlock& block)
{
    // Comes after the last repeat. It fails the first operation and leaves the others queued.
    block.SetEnable(false);
    block.SetTryCounter(0);
    TDeviceLockGuard lock;
    FinishHistOperation(false);
}

void TPulsarModbusCounter::ArchiveBlockAnswered(TModbusBlock& block)
{
    // Switching the block off lets ProcessHistory enable it again for the next batch. The answers
    // drive the state: clock to pmoDate, command to pmoData, and values either back to pmoCmd or
    // to the end of the round.
    block.SetEnable(false);
    block.SetTryCounter(0);
    TDeviceLockGuard lock;
    if (&block == FDateTimeBlock) {
        FHistOperation = pmoDate;
    } else if (&block == FArchiveCmdBlock) {
        FHistOperation = pmoData;
        FArchiveCmdTime = TickCount64();
    } else {
        TakeArchiveValues();
    }
}

void TPulsarModbusCounter::ProcessAnswer()
{
    TModbusTask& task = RequestTask();
    auto* block = static_cast<TModbusBlock*>(static_cast<TBlock*>(task.Data()));
    // Ordinary blocks, and a task still under way, are left to the base class.
    if (!IsArchiveBlock(block) || task.Active()) {
        TModbusDevice::ProcessAnswer();
        return;
    }
    // Detaches the block from the task so that the same answer is not handled twice; the local
    // pointer serves the rest.
    task.SetData(nullptr);
    task.ClearDroppedAnswer();
    if (!EnableTagValue())
        return;
    const auto retryOrFail = [&] {
        // The counter starts at 0, so a TryCount of 3 means the first request and up to three
        // repeats before the operation fails.
        if (block->TryCounter() < block->TryCount()) {
            block->SetTryCounter(block->TryCounter() + 1);
            Resend(task, *block);
            CountSentPacket();
            return;
        }
        ArchiveBlockFailed(*block);
    };
    // Silence is repeated like a bad answer but does not count as a received or bad packet.
    if (task.RecSize() == 0) {
        retryOrFail();
        return;
    }
    CountReceivedPacket();
    TModbusAnswerExpectation expected;
    expected.Framing = FramingFor(CurrChannel());
    expected.TransactionId = LastTransactionId(CurrChannel());
    expected.UnitId = UnitId();
    expected.Function = block->Cmd();
    expected.Count = block->Count();
    const TModbusAnswer answer = CheckModbusAnswer(task.RecBuff(), expected);
    if (answer.Result != marGood) {
        const std::string text = ModbusAnswerFailureText(answer);
        if (!text.empty())
            LogMessage(text);
        CountBadPacket();
        retryOrFail();
        return;
    }
    CountGoodPacket();
    // The answer to a register write returns no register values, so the command's tags are decoded
    // from what was sent.
    const std::span<const uint8_t> data =
        block->Writeable() ? std::span<const uint8_t>(block->WriteBuff(), block->WriteBuffSize()) : answer.Data;
    ModbusSpace().BuffToSpace(block->StartReg(), block->Count(), msRHR, data);
    ModbusSpace().QualityToSpace(block->StartReg(), block->Count(), msRHR, OPC_QUALITY_GOOD);
    // The tags must be decoded before ArchiveBlockAnswered runs, since TakeArchiveValues reads
    // their values.
    DecodeBlockTags(*block);
    SetChannelConnected(CurrChannel(), true);
    ArchiveBlockAnswered(*block);
}

} // namespace quarn
