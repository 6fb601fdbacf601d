// TModbusDevice: the ready check, what probes the other channel, the read
// scheduler, the answer step with its retries, and the decoding of the tags
// from the data image.
#include "drivers/modbus/ModbusDevice.h"

#include "drivers/modbus/ModbusAnswer.h"
#include "drivers/modbus/ModbusCRC.h"
#include "drivers/modbus/ModbusRequest.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "engine/channels/Channel.h"
#include "platform/Clock.h"

#include <algorithm>
#include <typeinfo>

namespace quarn {

namespace {

constexpr TDateTime kUnixEpoch = 25569.0; // 1970-01-01 as a date-time
constexpr double kSecondsPerDay = 86400.0;

constexpr int kPrefetchAhead = 3; // registers

// Asks for the memory of a whole TModbusRegister in steps of 64 bytes, for writing, before the
// tag's real type is known. A prefetch is a hint and does not fault, so a smaller object does no
// harm.
void PrefetchObject(const TTag* tag)
{
    const auto* bytes = reinterpret_cast<const char*>(tag);
    for (size_t line = 0; line < sizeof(TModbusRegister); line += 64)
        __builtin_prefetch(bytes + line, 1);
}

bool IsReadBlock(const TModbusBlock& block) { return IsModbusReadFunction(block.Cmd()); }

// Valid for read functions alone: codes 1 to 4 become spaces 0 to 3, so 3 (read holding registers)
// gives msRHR. Check with IsReadBlock first.
TModbusSpaceType SpaceOf(const TModbusBlock& block) { return static_cast<TModbusSpaceType>(block.Cmd() - 1); }

// The senders store the block as a TBlock pointer, so it is turned back into that type before the
// step down to TModbusBlock. A task without a block gives null.
TModbusBlock* BlockOf(const TChannelTask& task)
{
    return static_cast<TModbusBlock*>(static_cast<TBlock*>(task.Data()));
}

} // namespace

// ---- requests ----

void TModbusDevice::SendReadRequest(TModbusTask& task, TModbusBlock& block, int index)
{
    SendRead(task, block, index, block.StartReg(), block.Count());
}

// Fills the task completely before handing it to the pool. The block stored as its data marks the
// request as pending: once the task is no longer active, ProcessAnswer takes it as finished.
void TModbusDevice::SendRead(TModbusTask& task, TModbusBlock& block, int index, uint16_t address, uint16_t quantity)
{
    const TModbusFraming framing = FramingFor(index);
    // RTU frames carry no transaction id, so no new one is drawn for them.
    const uint16_t id = framing == mfrTCP ? NewTransactionId(index) : 0;
    const TModbusReadFrame request = ModbusReadFrame(framing, id, UnitId(), block.Cmd(), address, quantity);
    task.SetSendBuff(request.Bytes.data(), static_cast<uint32_t>(request.Size));
    task.SetTCP(framing == mfrTCP);
    task.SetTCPID(id);
    task.SetData(static_cast<TBlock*>(&block));
    task.SetWriteable(false);
    // Clears the size of an earlier answer; ProcessAnswer reads a size of 0 as silence.
    task.SetRecSize(0);
    task.SetConnectionSettings(GetConnSettings(index));
    task.SetActive(true);
    // Without a pool nobody would finish the task. Made inactive with its block still set and no
    // bytes received, a read request then goes the way of silence.
    if (TModbusTasksPool* pool = ModbusTasksPool())
        pool->AddTask(task, GetChannel(index));
    else
        task.SetActive(false);
}

// Sends the request once more with the bytes, framing flag and transaction id the task already
// holds; only the block, the connection settings and the receive state are set again. The repeated
// TCP frame therefore has the same id as the first.
void TModbusDevice::Resend(TModbusTask& task, TModbusBlock& block)
{
    task.SetData(static_cast<TBlock*>(&block));
    task.SetWriteable(block.Writeable());
    task.SetRecSize(0);
    task.SetConnectionSettings(GetConnSettings(CurrChannel()));
    task.SetActive(true);
    if (TModbusTasksPool* pool = ModbusTasksPool())
        pool->AddTask(task, GetChannel(CurrChannel()));
    else
        task.SetActive(false);
    CountSentPacket();
}

// ---- the ready check and the probe ----

bool TModbusDevice::CheckReady()
{
    if (IsChannelUsable())
        return true;
    TDeviceLockGuard lock;
    // Runs once per lost connection, as the flag is cleared at the end; later passes go straight
    // to the reset.
    if (ChannelWasConnected()) {
        FModbusSpace->SetQualityForAll(OPC_QUALITY_NOT_CONNECTED);
        for (TBlock* block : ReadBlocks()) {
            block->SetQuality(OPC_QUALITY_NOT_CONNECTED);
            // A poll time of 0 makes the block due at once in ProcessRead, and clearing the
            // polled-once mark below lets blocks that are read a single time be read again after
            // the reconnect.
            block->SetLastPollTime(0);
            block->SetPolledOnce(false);
        }
        // Must follow the quality change of the image, because the tags take their quality from
        // there.
        DecodeTags(nullptr);
        SetChannelWasConnected(false);
    }
    ResetConnection();
    return false;
}

TDevice::TProbeVerdict TModbusDevice::JudgeProbeAnswer(TChannelTask& probe, int other)
{
    // Compares with the function code kept by SendProbe, so the judgement does not need the probed
    // block any more.
    return ProbeAnswered(other, probe.RecBuff(), FProbeFunction) ? pvAnswered : pvFailed;
}

bool TModbusDevice::SendProbe(TChannelTask&, TBlock& block, int other)
{
    auto& modbusBlock = static_cast<TModbusBlock&>(block);
    // Kept for JudgeProbeAnswer, and set before the request can be answered.
    FProbeFunction = modbusBlock.Cmd();
    SendReadRequest(ProbeTask(), modbusBlock, other);
    return true;
}

TDevice::TProbeChoice TModbusDevice::ChooseProbe(int other)
{
    // The cheapest block, probed no more often than the slowest block is polled there.
    TProbeChoice choice;
    uint32_t chosenWeight = 0;
    for (int i = 0; i < ReadBlocks().Count(); ++i) {
        TModbusBlock* block = ReadBlock(i);
        if (block->Temporary() || !block->Enable() || !IsReadBlock(*block))
            continue;
        const bool bits = block->Cmd() == kModbusReadCoils || block->Cmd() == kModbusReadDiscreteInputs;
        const uint32_t weight = bits ? block->Count() / 8u : block->Count() / 2u;
        // Strictly less, so among equally light blocks the first in the list is kept.
        if (!choice.Block || weight < chosenWeight) {
            choice.Block = block;
            chosenWeight = weight;
        }
        // Taken over all the blocks that qualify, not just the chosen one: periods of 1000 and
        // 5000 give 5000 even when the block with 1000 is probed.
        choice.Period = std::max<uint64_t>(choice.Period, block->GetPeriod(other));
    }
    // Unlike the period, the retry delay is the chosen block's own. With no block to choose, the
    // empty choice tells ProbeDue that no probe is due.
    if (choice.Block)
        choice.RetryDelay = choice.Block->TryDelay();
    return choice;
}

// Decides whether the device itself spoke on that channel, not whether the data is usable. The
// frame stays empty when a framing check fails, and then the last test gives false.
bool TModbusDevice::ProbeAnswered(int index, std::span<const uint8_t> answer, uint8_t function) const
{
    std::span<const uint8_t> frame;
    if (FramingFor(index) == mfrRTU) {
        if (answer.size() >= kMinRTUFrameSize && CheckCRC16(answer))
            frame = answer.first(answer.size() - 2);
    } else if (answer.size() >= kMBAPHeaderSize + 2) {
        const uint16_t id = static_cast<uint16_t>(answer[0] | answer[1] << 8);
        const size_t length = static_cast<size_t>(answer[4] << 8 | answer[5]);
        // Stricter than the framing table: the declared length must match the rest of the answer
        // exactly, so trailing bytes make the probe fail.
        if (id == LastTransactionId(index) && length == answer.size() - kMBAPHeaderSize)
            frame = answer.subspan(kMBAPHeaderSize);
    }
    // Masking the top bit lets an exception answer count too: 0x83 & 0x7F is 3, and a device that
    // refuses a read is still there.
    return frame.size() >= 2 && frame[0] == UnitId() && (frame[1] & 0x7F) == function;
}

// ---- the read scheduler ----

void TModbusDevice::ProcessRead()
{
    if (ReadBlocks().Count() == 0 || !EnableTagValue())
        return;
    const uint64_t now = TickCount64();
    const int channel = CurrChannel();
    // Goes on from the block where the last call stopped and sends at most one request. The index
    // is not moved on sending; EndSuccessfulRequest and RetryOrFail do that, so retries stay with
    // the same block. At the end of the list it goes back to 0 and the round ends for this pass.
    for (;;) {
        if (FBlockIndex >= ReadBlocks().Count()) {
            FBlockIndex = 0;
            return;
        }
        TModbusBlock* block = ReadBlock(FBlockIndex);
        const uint64_t since = now - block->LastPollTime();
        // A failed block waits for both times. With a last poll at 20000, a period of 1000 and a
        // try delay of 5000, it is due at 22000 but still resting, and is sent from 25000 on.
        const bool resting = block->Fail() && since < block->TryDelay();
        const bool due = block->LastPollTime() == 0 || since >= block->GetPeriod(channel);
        if (block->Enable() && !block->PolledOnce() && !resting && due) {
            SendReadRequest(RequestTask(), *block, channel);
            CountSentPacket();
            return;
        }
        ++FBlockIndex;
    }
}

// ---- when the next step is due ----

uint64_t TModbusDevice::NextStepTime(uint64_t now)
{
    // The drivers built on this one keep other times.
    if (typeid(*this) != typeid(TModbusDevice))
        return TDevice::NextStepTime(now);
    // What the next pass acts on without waiting: system and block tags to
    // report or apply, writes, a switch of channel, polling off (every pass
    // fails the new writes then), an answer already in hand.
    if (!Task() || SystemTagsPending() || WriteTasksCount() > 0 || WriteTags().Count() > 0 || HasWriteBlocks() ||
        ChangeChannel() || PollingOff())
        return kNextPass;
    const TModbusTask& request = RequestTask();
    const TModbusTask& probe = ProbeTask();
    // A task that holds a block but is not active has finished, and its answer waits for the next
    // pass.
    if ((request.Data() && !request.Active()) || (probe.Data() && !probe.Active()))
        return kNextPass;
    const TChannel* main = GetChannel(kMainChannel);
    const TChannel* reserve = GetChannel(kReserveChannel);
    // With neither channel connected no request can go out, so there is no time to wait for.
    if (!main || !(main->Connected() || (reserve && reserve->Connected())))
        return kNoStepDue;
    if (ReadBlocks().Count() == 0 || !EnableTagValue())
        return kNoStepDue;
    // Starts from the value that means no step, which has to be later than any real time for the
    // minimum to work. A task under way adds no time of its own, so with both active that value is
    // returned.
    uint64_t next = kNoStepDue;
    if (!probe.Active())
        next = std::min(next, ProbeDue(now));
    if (!request.Active())
        next = std::min(next, ReadDue(now));
    return next;
}

uint64_t TModbusDevice::ProbeDue(uint64_t now)
{
    // As CheckReserveChannel decides.
    const int other = CurrChannel() == kMainChannel ? kReserveChannel : kMainChannel;
    const TChannel* channel = GetChannel(other);
    if (!channel || !channel->Connected())
        return kNoStepDue;
    const TProbeChoice choice = ChooseProbe(other);
    if (!choice.Block)
        return kNoStepDue;
    // After a failed probe the longer of the two waits counts: a period of 5000 and a retry delay
    // of 10000 give 10000, so with a second channel time of 100000 the probe is due at 110000.
    const uint64_t wait = std::max<uint64_t>(choice.Period, SecondChannelFail() ? choice.RetryDelay : 0);
    // A probe that is overdue is due now, not in the past.
    return std::max(now, SecondChannelTime() + wait);
}

uint64_t TModbusDevice::ReadDue(uint64_t now) const
{
    // As ProcessRead decides: a block never read is due at once, the others
    // a period after their last answer, a failed one not before its try delay.
    const int channel = CurrChannel();
    uint64_t next = kNoStepDue;
    for (int i = 0; i < ReadBlocks().Count(); ++i) {
        const TModbusBlock* block = ReadBlock(i);
        // Blocks that ProcessRead would pass over must not set a time, or the device would be
        // woken for nothing.
        if (!block->Enable() || block->PolledOnce())
            continue;
        const uint64_t last = block->LastPollTime();
        if (last == 0)
            return now;
        uint64_t wait = block->GetPeriod(channel);
        if (block->Fail())
            wait = std::max<uint64_t>(wait, block->TryDelay());
        // The earliest block counts, wherever FBlockIndex stands. An overdue block gives a time
        // before now, which is not raised here.
        next = std::min(next, last + wait);
    }
    return next;
}

// ---- the answer step ----

void TModbusDevice::ProcessAnswer()
{
    TModbusTask& task = RequestTask();
    TModbusBlock* block = BlockOf(task);
    if (!block || task.Active())
        return;
    // Takes the request off the task, so that the same answer is not handled twice and
    // NextStepTime no longer sees it. A retry puts the block back through Resend.
    task.SetData(nullptr);
    const bool strayFrame = task.HasDroppedAnswer();
    if (strayFrame) {
        task.ClearDroppedAnswer();
        LogDroppedAnswer(daTransactionId, "Отброшен ответ Modbus TCP с чужим идентификатором " +
                                              std::to_string(task.DroppedAnswerId()) + "!");
    }
    // With tag values off the answer is dropped here, before the counters, the image and the
    // retries are touched.
    if (!EnableTagValue())
        return;

    if (task.RecSize() == 0) { // silence: neither logged nor bad
        RetryOrFail(*block, OPC_QUALITY_COMM_FAILURE);
        return;
    }
    CountReceivedPacket();
    TModbusAnswerExpectation expected;
    expected.Framing = FramingFor(CurrChannel());
    // The id belongs to the current channel, so an answer is matched against that channel's
    // requests and not the other's.
    expected.TransactionId = FMTPCId[CurrChannel()];
    expected.UnitId = UnitId();
    expected.Function = block->Cmd();
    expected.Count = block->Count();
    const TModbusAnswer answer = CheckModbusAnswer(task.RecBuff(), expected);
    if (answer.Result != marGood) {
        uint16_t quality = OPC_QUALITY_COMM_FAILURE;
        // Cleared first, so that an error code remains on the block only when this answer was an
        // exception.
        block->SetModbusError(0);
        if (answer.Result == marException) {
            block->SetModbusError(answer.ExceptionCode);
            quality = OPC_QUALITY_DEVICE_FAILURE;
        } else if (answer.Result == marFunction) {
            // An answer with the wrong function code still came from a device, so it gets the same
            // quality as an exception. The choice matters beyond display: RetryOrFail uses the
            // quality to tell a lost line from a fault of one block.
            quality = OPC_QUALITY_DEVICE_FAILURE;
        }
        // A failure with a text is logged every time; a wrong byte count that has none goes
        // through LogDroppedAnswer and is logged once until a good answer.
        const std::string text = ModbusAnswerFailureText(answer);
        if (!text.empty())
            LogMessage(text);
        else if (answer.Result == marByteCount)
            LogDroppedAnswer(daByteCount, "Размер данных в ответе не соответствует запросу!");
        // Counted for each bad answer, so one request with three retries can add up to four.
        CountBadPacket();
        RetryOrFail(*block, quality);
        return;
    }
    // A server that sends a stray frame with every answer is told of once.
    FDroppedAnswersLogged = strayFrame ? daTransactionId : 0;

    if (IsReadBlock(*block)) {
        // Values and quality go into the image before DecodeTags runs, since the tags are decoded
        // from the image and not from the answer.
        FModbusSpace->BuffToSpace(block->StartReg(), block->Count(), SpaceOf(*block), answer.Data);
        FModbusSpace->QualityToSpace(block->StartReg(), block->Count(), SpaceOf(*block), OPC_QUALITY_GOOD);
        // Gives the next failure its full number of retries again.
        block->SetTryCounter(0);
        block->SetLastPollTime(TickCount64());
        CountGoodPacket();
        block->SetModbusError(0);
        // A block disabled while its request was under way still updates the image, but its tags
        // are not decoded.
        if (block->Enable()) {
            block->SetQuality(OPC_QUALITY_GOOD);
            DecodeTags(block);
        }
        // Has to come before the removal, because it still writes to the block; after RemoveBlock
        // the block is not touched again.
        EndSuccessfulRequest(*block);
        if (block->Temporary())
            RemoveBlock(*block);
        return;
    }
    TakeWriteAnswer(*block);
}

// Takes a finished request off the task for the caller to judge, under the same conditions as
// ProcessAnswer. Gives null when there is none, when it is still active, or when tag values are
// off; in the last case the request is used up all the same. A dropped answer is forgotten without
// a log line.
TModbusBlock* TModbusDevice::TakeFinishedRequest()
{
    TModbusTask& task = RequestTask();
    TModbusBlock* block = BlockOf(task);
    if (!block || task.Active())
        return nullptr;
    task.SetData(nullptr);
    task.ClearDroppedAnswer();
    return EnableTagValue() ? block : nullptr;
}

void TModbusDevice::LogDroppedAnswer(TDroppedAnswer kind, const std::string& text)
{
    // One bit per kind, so a stray id does not silence the message about a wrong byte count.
    // ProcessAnswer resets the bits after a good answer.
    if (FDroppedAnswersLogged & kind)
        return;
    FDroppedAnswersLogged |= kind;
    LogMessage(text);
}

// Closes a request that went well and moves the scheduler on to the next block. A block meant to
// be read once is marked as done here, and ProcessRead skips it until CheckReady or
// UpdateConnected clears the mark.
void TModbusDevice::EndSuccessfulRequest(TModbusBlock& block)
{
    block.SetFail(false);
    block.SetPolledOnce(block.PollOnce());
    SetChannelConnected(CurrChannel(), true);
    ++FBlockIndex;
}

void TModbusDevice::RemoveBlock(TModbusBlock& block)
{
    // The task must not keep pointing to a block that leaves its list, or the answer step would
    // pick it up later.
    if (RequestTask().Data() == static_cast<TBlock*>(&block))
        RequestTask().SetData(nullptr);
    // A block not found among the read blocks is taken to be a write block.
    if (ReadBlocks().IndexOf(&block) >= 0)
        ReadBlocks().Remove(&block);
    else
        WriteBlocks().Remove(&block);
}

void TModbusDevice::RetryOrFail(TModbusBlock& block, uint16_t quality, bool lineLost)
{
    // A block disabled in the meantime is neither retried nor failed.
    if (!block.Enable())
        return;
    // The counter rises before each resend: with a try count of 3 the request goes out once and is
    // repeated three times, and the fourth failure falls through. A block that has already failed
    // gets a single attempt, so a dead one does not hold up the others.
    if (block.TryCounter() < block.TryCount() && !block.Fail()) {
        block.SetTryCounter(block.TryCounter() + 1);
        Resend(RequestTask(), block);
        return;
    }
    // Moves on before the failure is dealt with, so the next read starts with another block.
    ++FBlockIndex;
    // The probe found the other channel answering: switch instead of failing.
    if ((lineLost || IsLineLoss(quality)) && HandOverLostLine())
        return;
    // A permanent block fails alone, unless the line is lost while not all tags are bad yet: then
    // null is passed and all read blocks fail together, without waiting for each to use up its
    // retries.
    if (block.Temporary())
        FailTemporaryBlock(block, quality);
    else
        SetBlocksFail(IsLineLoss(quality) && !AllTagsBad() ? nullptr : &block, quality);
}

// ---- failing blocks and decoding tags ----

void TModbusDevice::SetBlocksFail(TBlock* block, uint16_t quality)
{
    // Null stands for all read blocks; each comes back through this method with its own pointer,
    // so the image and tags of each are treated as for a single one.
    if (!block) {
        for (int i = 0; i < ReadBlocks().Count(); ++i)
            SetBlocksFail(ReadBlocks().GetItem(i), quality);
        return;
    }
    TDevice::SetBlocksFail(block, quality);
    auto* modbusBlock = static_cast<TModbusBlock*>(block);
    // Write blocks stop here, because SpaceOf has a meaning for read functions only.
    if (!IsReadBlock(*modbusBlock))
        return;
    // The image takes the bad quality before the tags are decoded, as they read it from there; the
    // values in the image stay as they were.
    FModbusSpace->QualityToSpace(ImageAddressOf(modbusBlock->StartReg()), ImageCountOf(*modbusBlock),
                                 SpaceOf(*modbusBlock), quality);
    DecodeTags(modbusBlock);
}

namespace {

// Holds one clock reading for the decoding of a whole answer; an inner
// decoding (of the same answer) keeps the outer one's.
class TDecodeTime {
public:
    // A tick of 0 means that no reading is held, so the outermost guard takes one and becomes its
    // owner.
    explicit TDecodeTime(TModbusDevice::TDecodeMoment& moment) : FMoment(moment), FOwner(moment.Tick == 0)
    {
        if (FOwner)
            FMoment = {UnixTimeMs(), TickCount64()};
    }
    ~TDecodeTime()
    {
        // Runs on an exception as well, so a stale time cannot pass into the next decoding.
        if (FOwner)
            FMoment = {};
    }
    // A copy of an owner would clear the reading while the first one still needs it.
    TDecodeTime(const TDecodeTime&) = delete;
    TDecodeTime& operator=(const TDecodeTime&) = delete;

private:
    TModbusDevice::TDecodeMoment& FMoment;
    bool FOwner;
};

// The tags of a block are nearly all plain registers, told apart by their
// type alone; only the others need the hierarchy search of a dynamic_cast.
TModbusRegister* AsRegister(TTag* tag)
{
    // Matches the exact type only. Types derived from TModbusRegister fail this test and are found
    // by the cast below, which gives null for other tags and for null.
    if (tag && typeid(*tag) == typeid(TModbusRegister))
        return static_cast<TModbusRegister*>(tag);
    return dynamic_cast<TModbusRegister*>(tag);
}

} // namespace

// Decodes the tags of one block, or with null all register tags of the device, and then brings the
// connected tag up to date. The time guard lives to the end, so tags decoded again by
// UpdateConnected get the same time.
void TModbusDevice::DecodeTags(TModbusBlock* block)
{
    const TDecodeTime time(FDecodeMoment);
    if (block) {
        DecodeBlockTags(*block);
    } else {
        for (int i = 0; i < Tags().Count(); ++i)
            if (auto* tag = AsRegister(Tags().GetItem(i)))
                DecodeTag(*tag);
    }
    UpdateConnected(block);
}

void TModbusDevice::DecodeBlockTags(TModbusBlock& block)
{
    // Under DecodeTags this keeps the reading already held; called without one it takes its own.
    const TDecodeTime time(FDecodeMoment);
    const TTagsList& tags = block.Tags();
    // A plain Modbus device reports the usual register here, without a
    // call per register; what ReportPolledValue leaves untouched goes to
    // DecodeTag, which decodes it again and takes the long way.
    const bool plain = typeid(*this) == typeid(TModbusDevice);
    const int count = tags.Count();
    for (int i = 0; i < count; ++i) {
        // The registers of a read a second ago are cold: the cache is asked
        // for each a few registers ahead, then for what it points to.
        if (i + kPrefetchAhead < count)
            PrefetchObject(tags.GetItem(i + kPrefetchAhead));
        // The nearer tag has had its own memory requested some steps before, so following its
        // pointers now is less likely to stall.
        if (i + 1 < count)
            tags.GetItem(i + 1)->PrefetchReportParts();
        auto* tag = AsRegister(tags.GetItem(i));
        if (!tag)
            continue;
        if (plain) {
            Variant value;
            uint16_t quality = 0;
            // Both must succeed to skip DecodeTag: a type that cannot be decoded and a report that
            // was refused go on to it.
            if (ImageValueAndQuality(*tag, value, quality) &&
                tag->ReportPolledValue(std::move(value), quality, FDecodeMoment.UnixMs, FDecodeMoment.Tick))
                continue;
        }
        DecodeTag(*tag);
    }
}

// Decodes the tag's value from the image by its variant type. For a type not listed it returns
// false and leaves the value as it was, so the caller must not report it.
bool TModbusDevice::ImageValue(const TModbusRegister& tag, Variant& value) const
{
    const TModbusSpace& image = *FModbusSpace;
    const TModbusSpaceType space = tag.SpaceType();
    const uint16_t addr = ImageAddressOf(tag.Addr());
    const TModbusFormat format = tag.DataFormat();
    const bool bitSpace = space == msRC || space == msRDI;
    bool decoded = true;
    switch (tag.vType()) {
    case VT_I2: value = Variant(static_cast<short>(image.ShortFromSpace(addr, space, format))); break;
    case VT_I4: value = Variant(static_cast<int>(image.IntFromSpace(addr, space, format))); break;
    case VT_R4: value = Variant(image.FloatFromSpace(addr, space, format)); break;
    case VT_R8: value = Variant(image.DoubleFromSpace(addr, space, format)); break;
    case VT_DATE:
        // Unix seconds become days since the date-time origin: 43200 / 86400 + 25569 is 25569.5,
        // noon on 1970-01-01. Without the flag the registers hold the date-time itself as a
        // double.
        value = tag.UnixTime()
                    ? Variant::FromDateTime(kUnixEpoch + image.DWordFromSpace(addr, space, format) / kSecondsPerDay)
                    : Variant::FromDateTime(image.DoubleFromSpace(addr, space, format));
        break;
    case VT_BSTR:
        // A negative register count becomes 0 before the cast, which would otherwise turn it into
        // a large length.
        value = Variant(image.StringFromSpace(addr, static_cast<uint16_t>(std::max(0, tag.RegsCount())),
                                              tag.StringType(), format, space));
        break;
    // In the bit spaces an address is already a single bit, so the tag's bit number is used for
    // registers alone.
    case VT_BOOL: value = Variant(image.BitFromSpace(addr, bitSpace ? 0 : tag.BitAddr(), format, space)); break;
    case VT_UI2: value = Variant(WordValue(tag, image.WordFromSpace(addr, space, format))); break;
    case VT_UI4: value = Variant(static_cast<unsigned int>(image.DWordFromSpace(addr, space, format))); break;
    case VT_I8: value = Variant(static_cast<long long>(image.Int64FromSpace(addr, space, format))); break;
    default: decoded = false; break;
    }
    return decoded;
}

uint16_t TModbusDevice::ImageQuality(const TModbusRegister& tag) const
{
    // A bit lies in one register whatever the tag's count says; the other types look at one
    // register at least, so a count of 0 still gets a quality.
    const uint16_t count = tag.vType() == VT_BOOL ? 1 : static_cast<uint16_t>(std::max(1, tag.RegsCount()));
    return FModbusSpace->QualityFromSpace(ImageAddressOf(tag.Addr()), count, tag.SpaceType());
}

bool TModbusDevice::ImageValueAndQuality(const TModbusRegister& tag, Variant& value, uint16_t& quality) const
{
    const VARTYPE type = tag.vType();
    // The 16-bit types are read together with their quality in one call below; the others need one
    // look for the value and one for the quality. The quality is filled in even when the type
    // cannot be decoded.
    if (type != VT_UI2 && type != VT_I2) {
        const bool decoded = ImageValue(tag, value);
        quality = ImageQuality(tag);
        return decoded;
    }
    const TModbusSpace::TWordRead read =
        FModbusSpace->WordWithQuality(ImageAddressOf(tag.Addr()), tag.SpaceType(), tag.DataFormat());
    quality = read.Quality;
    value = type == VT_I2 ? Variant(static_cast<short>(read.Word)) : Variant(WordValue(tag, read.Word));
    return true;
}

// Cuts a bit field out of a word and shifts it down to bit 0. Bits 4 to 7 of 0x12A5: the mask is
// 0x00F0, the masked word 0x00A0, the result 0x0A.
unsigned short TModbusDevice::WordValue(const TModbusRegister& tag, uint16_t word)
{
    if (!tag.EnableBits())
        return word;
    uint16_t mask = 0;
    // A last bit above 15 is cut off at the word's end, and a last bit below the first leaves the
    // mask empty, which gives 0.
    for (int bit = tag.FirstBit(); bit <= tag.LastBit() && bit < 16; ++bit)
        mask = static_cast<uint16_t>(mask | 1u << bit);
    // A first bit of 16 or more gives 0 and avoids a shift beyond the word.
    return static_cast<unsigned short>(tag.FirstBit() < 16 ? (word & mask) >> tag.FirstBit() : 0);
}

void TModbusDevice::DecodeTag(TModbusRegister& tag)
{
    Variant value;
    uint16_t quality = 0;
    const bool decoded = ImageValueAndQuality(tag, value, quality);
    // When the report is refused the value is used again below, so ReportPolledValue must leave it
    // intact whenever it returns false.
    if (decoded && tag.ReportPolledValue(std::move(value), quality, FDecodeMoment.UnixMs, FDecodeMoment.Tick))
        return;
    try {
        // An undecoded type keeps its old value but still gets the new quality.
        if (decoded)
            tag.SetValue(value);
        tag.SetQuality(quality);
    } catch (const std::exception& e) {
        // An error in one tag is logged and marks that tag as uncertain; it is not passed on, so
        // the rest of the block is still decoded.
        tag.SetLogString("Ошибка в устройстве \"" + FullName() + "\", Тег - \"" + std::string(tag.Name()) +
                         "\": " + e.what());
        tag.SetQuality(OPC_QUALITY_UNCERTAIN);
    }
    tag.SetFailValue();
    // Uses the time held for the whole answer; a tick of 0 means that no guard is active.
    if (FDecodeMoment.Tick != 0)
        tag.UpdateOnChange(FDecodeMoment.UnixMs, FDecodeMoment.Tick);
    else
        tag.UpdateOnChange();
}

// Works out the connected tag from the qualities of the blocks, with a bias towards the present
// state. While all tags are bad, one block that is good, or bad without being silent, is enough to
// connect; otherwise one silent block is enough to disconnect.
void TModbusDevice::UpdateConnected(TModbusBlock* given)
{
    bool connected = !AllTagsBad();
    const auto counts = [](uint16_t quality, bool allTagsBad, bool& connected) {
        if (allTagsBad) {
            if (IsGoodQuality(quality) || (IsBadQuality(quality) && !IsSilent(quality)))
                connected = true;
        } else if (IsSilent(quality)) {
            connected = false;
        }
    };
    // A device without read blocks is judged by the block just handled, which can set the state to
    // connected but not clear it.
    if (ReadBlocks().Count() == 0 && given) {
        const uint16_t quality = given->Quality();
        if (IsGoodQuality(quality) || (IsBadQuality(quality) && !IsSilent(quality)))
            connected = true;
    } else {
        if (AllTagsBad())
            connected = false;
        // Blocks that were read once are left out: they are not polled any more, so their quality
        // says nothing about the line now.
        for (const TBlock* block : ReadBlocks())
            if (!block->PolledOnce())
                counts(block->Quality(), AllTagsBad(), connected);
    }
    SetConnectedTag(connected);
    if (connected)
        return;
    // Read again once the device is back.
    for (TBlock* block : ReadBlocks()) {
        if (!block->PolledOnce())
            continue;
        block->SetQuality(OPC_QUALITY_COMM_FAILURE);
        // As in CheckReady, 0 makes the block due at once and the cleared mark lets ProcessRead
        // take it again.
        block->SetLastPollTime(0);
        block->SetPolledOnce(false);
        // Not DecodeTags, which would end in this method again.
        DecodeBlockTags(*static_cast<TModbusBlock*>(block));
    }
}

} // namespace quarn
