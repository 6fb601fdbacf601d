// TSpBusDevice: the ready check, what probes the standby channel, the read
// and write steps, the write intake and the answer step with its retries.
#include "drivers/spbus/SpBusDevice.h"

#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/TextEncoding.h"

#include <algorithm>

namespace quarn {

namespace {

// The cast is unchecked, so blocks of this device may hold only SPBus tags; TakeWriteTask filters
// out others before it fills a write block.
const TSpBusParamTag* FirstTag(const TBlock& block)
{
    return static_cast<const TSpBusParamTag*>(block.Tags().GetItem(0));
}

} // namespace

// ---- requests ----

std::vector<uint8_t> TSpBusDevice::ReadRequest(const TSpBusBlock& block) const
{
    const TTagsList& tags = block.Tags();
    if (tags.Count() == 0)
        return {};
    TSpBusDataPart data;
    if (block.IndexParams()) {
        // The array form names only the first element and the count, so the block's tags must be
        // consecutive elements of one array in rising order. Four tags from index 0 of parameter
        // 65 in channel 1 give HT 1 HT 65 HT 0 HT 4 FF.
        const TSpBusParamTag* first = FirstTag(block);
        data.Number(first->Channel()).Number(first->Param()).Number(first->ParamIndex()).Number(tags.Count()).EndGroup();
        return SpBusRequest(Address(), kSpBusReadArray, data.Bytes());
    }
    for (int i = 0; i < tags.Count(); ++i) {
        const auto* tag = static_cast<const TSpBusParamTag*>(tags.GetItem(i));
        data.Number(tag->Channel()).Number(tag->Param()).EndGroup();
    }
    return SpBusRequest(Address(), kSpBusReadParams, data.Bytes());
}

// The block is stored as TBlock*, the same form RemoveBlock compares with. The task is marked
// active before it is queued, and the mark is taken back if the queue refuses it.
void TSpBusDevice::SendTask(TChannelTask& task, TSpBusBlock& block, const std::vector<uint8_t>& request, bool write,
                            int index)
{
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    task.SetData(static_cast<TBlock*>(&block));
    task.SetWriteable(write);
    task.SetRecSize(0);
    task.SetConnectionSettings(GetConnSettings(index));
    task.SetActive(true);
    if (!QueueTask(task, index))
        task.SetActive(false);
}

// Sends the same bytes again: neither the send buffer nor the write flag is set here, so the task
// must still hold what SendTask put there. RecSize goes back to 0, or a silent retry could look
// answered by the previous bytes.
void TSpBusDevice::Resend(TSpBusBlock& block)
{
    TChannelTask& task = *Task();
    task.SetData(static_cast<TBlock*>(&block));
    task.SetRecSize(0);
    task.SetConnectionSettings(GetConnSettings(CurrChannel()));
    task.SetActive(true);
    if (!QueueTask(task, CurrChannel()))
        task.SetActive(false);
    CountSentPacket();
}

// ---- the ready check and the probe ----

bool TSpBusDevice::CheckReady()
{
    if (IsChannelUsable())
        return true;
    TDeviceLockGuard lock;
    // Runs once per loss, as the flag is cleared at the end. Blocks polled once are released here
    // so that they are read again when the line returns.
    if (ChannelWasConnected()) {
        SetTagsQuality(OPC_QUALITY_NOT_CONNECTED, nullptr);
        for (TBlock* block : ReadBlocks())
            block->SetPolledOnce(false);
        UpdateConnectedState();
        SetChannelWasConnected(false);
    }
    ResetConnection();
    return false;
}

TDevice::TProbeVerdict TSpBusDevice::JudgeProbeAnswer(TChannelTask& probe, int)
{
    // Any accepted frame proves the standby channel, whatever its function code; the data is not
    // parsed into tags here.
    return AcceptSpBusAnswer(probe.RecBuff(), Address()).Result == sarGood ? pvAnswered : pvFailed;
}

TDevice::TProbeChoice TSpBusDevice::ChooseProbe(int other)
{
    TProbeChoice choice{nullptr, 0, FErrorDelay};
    for (int i = 0; i < ReadBlocks().Count(); ++i) {
        TSpBusBlock* block = ReadBlock(i);
        if (block->Temporary() || !block->EnableConfig())
            continue;
        // The block with the fewest tags wins, the earlier one on a tie, which keeps the answer
        // short. The period ends up no shorter than the longest among the eligible blocks: 1000
        // and 10000 give at least 10000.
        if (!choice.Block || block->Tags().Count() < choice.Block->Tags().Count())
            choice.Block = block;
        choice.Period = std::max<uint64_t>(choice.Period, block->GetPeriod(other));
    }
    return choice;
}

bool TSpBusDevice::SendProbe(TChannelTask& probe, TBlock& block, int other)
{
    auto& spbusBlock = static_cast<TSpBusBlock&>(block);
    const std::vector<uint8_t> request = ReadRequest(spbusBlock);
    if (request.empty())
        return false;
    SendTask(probe, spbusBlock, request, false, other);
    return true;
}

// ---- reads ----

void TSpBusDevice::ProcessRead()
{
    if (!EnableTagValue() || ReadBlocks().Count() == 0)
        return;
    const uint64_t now = TickCount64();
    const int channel = CurrChannel();
    // At most one request goes out per call. FBlockIndex stays on the block just sent and moves on
    // in FinishGood or FinishFailed, so a retry concerns the same block; running off the end sends
    // nothing and starts over at the next call.
    for (; FBlockIndex < ReadBlocks().Count(); ++FBlockIndex) {
        TSpBusBlock* block = ReadBlock(FBlockIndex);
        const uint64_t since = now - block->LastPollTime();
        if (!block->EnableConfig() || block->PolledOnce())
            continue;
        // A failed block waits for its try delay as well as its period: with a delay of 30000 and
        // a period of 1000 it is still skipped at 12000.
        if (block->Fail() && since < block->TryDelay())
            continue;
        if (since < block->GetPeriod(channel))
            continue;
        const std::vector<uint8_t> request = ReadRequest(*block);
        if (request.empty())
            continue;
        SendTask(*Task(), *block, request, false, channel);
        CountSentPacket();
        return;
    }
    FBlockIndex = 0;
}

// ---- writes ----

void TSpBusDevice::TakeWriteTask()
{
    // While polling is off nothing is written, whether the line is up or not.
    if (!EnableTagValue()) {
        if (WriteTags().Count() > 0 || WriteBlocks().Count() > 0)
            ClearWriteState();
        if (WriteTasksCount() > 0)
            FailWriteTasks();
        return;
    }
    TDevice::TakeWriteTask();
    // Each tag becomes a temporary block of its own, so one write request carries one value and
    // has its own result. The release hands the block to WriteBlocks, which holds it until
    // RemoveBlock or a failed ProcessWrite takes it out.
    while (WriteTags().Count() > 0) {
        TTag* tag = WriteTags().GetItem(0);
        WriteTags().Delete(0);
        auto* param = dynamic_cast<TSpBusParamTag*>(tag);
        if (!param) {
            SetWriteResult(tag, E_FAIL);
            continue;
        }
        std::unique_ptr<TSpBusBlock> block = NewBlock(param->IsElement());
        block->SetTemporary(true);
        block->SetWriteable(true);
        block->Tags().Add(param);
        WriteBlocks().Add(block.release());
    }
}

bool TSpBusDevice::WriteText(const TSpBusParamTag& tag, std::string& text) const
{
    std::string value;
    try {
        const Variant written = tag.WriteValue();
        if (written.IsNull() || written.IsEmpty())
            throw EConvertError("нет значения");
        value = written.AsString();
        text = Utf8ToAnsi(value);
    } catch (const std::exception& e) {
        LogMessage("запись в тег \"" + std::string(tag.Name()) + "\" невозможна: " + e.what());
        return false;
    }
    // HT and FF would make fields of the frame out of the value.
    if (text.find(static_cast<char>(kSpBusHT)) != std::string::npos ||
        text.find(static_cast<char>(kSpBusFF)) != std::string::npos) {
        LogMessage("запись в тег \"" + std::string(tag.Name()) +
                   "\" невозможна: значение содержит символы табуляции или перевода страницы");
        return false;
    }
    return true;
}

void TSpBusDevice::ProcessWrite()
{
    if (!EnableTagValue())
        return;
    // Goes on until one request is out; the sent block stays in WriteBlocks until its answer is
    // settled. Writing 12.5 to parameter 5 of channel 1 gives HT 1 HT 5 FF HT 12.5 FF; for element
    // 3 the first group is HT 1 HT 5 HT 3 HT 1 FF.
    while (WriteBlocks().Count() > 0) {
        auto* block = static_cast<TSpBusBlock*>(WriteBlocks().GetItem(0));
        const TSpBusParamTag* tag = FirstTag(*block);
        std::string text;
        std::vector<uint8_t> request;
        if (tag && WriteText(*tag, text)) {
            TSpBusDataPart data;
            data.Number(tag->Channel()).Number(tag->Param());
            if (block->IndexParams())
                data.Number(tag->ParamIndex()).Text("1");
            data.EndGroup().Text(text).EndGroup();
            request = SpBusRequest(Address(), block->IndexParams() ? kSpBusWriteElement : kSpBusWriteParam, data.Bytes());
            if (request.empty())
                LogMessage("запись в тег \"" + std::string(tag->Name()) +
                           "\" невозможна: значение не помещается в запрос");
        }
        // A block without a tag, an unusable value and an oversized request all arrive here empty,
        // and the block is dropped so that it can't hold up those behind it.
        if (request.empty()) {
            SetBlockWriteResult(block, E_FAIL);
            WriteBlocks().Remove(block);
            continue;
        }
        SendTask(*Task(), *block, request, true, CurrChannel());
        CountSentPacket();
        return;
    }
}

// ---- the answer step ----

void TSpBusDevice::RemoveBlock(TSpBusBlock& block)
{
    // Both tasks are detached first, since removal frees the block and a late answer would
    // otherwise reach it through the stale pointer.
    if (Task()->Data() == static_cast<TBlock*>(&block))
        Task()->SetData(nullptr);
    if (CheckTask()->Data() == static_cast<TBlock*>(&block))
        CheckTask()->SetData(nullptr);
    if (WriteBlocks().IndexOf(&block) >= 0)
        WriteBlocks().Remove(&block);
    else
        ReadBlocks().Remove(&block);
}

void TSpBusDevice::ProcessAnswer()
{
    auto* block = static_cast<TSpBusBlock*>(TakeAnswerBlock());
    if (!block)
        return;
    TChannelTask& task = *Task();

    // Only a CRC mismatch or a foreign sender replaces this rating; silence, an unrecognised frame
    // and a good frame with a refused function or data keep it.
    uint16_t rating = OPC_QUALITY_NOT_CONNECTED;
    bool good = false;
    if (task.RecSize() > 0) {
        CountReceivedPacket();
        const TSpBusAnswer answer = AcceptSpBusAnswer(task.RecBuff(), Address());
        switch (answer.Result) {
        case sarCRC:
            AddAppLog("Несовпадение контрольной суммы!");
            CountBadPacket();
            rating = OPC_QUALITY_COMM_FAILURE;
            break;
        case sarOtherDevice:
            AddAppLog("Пришел ответ от устройства с другим номером (" + std::to_string(answer.Sender) + ")");
            CountBadPacket();
            rating = OPC_QUALITY_DEVICE_FAILURE;
            break;
        case sarGood:
            if (answer.Function == kSpBusValues)
                good = ParseValuesAnswer(answer.Data);
            else if (answer.Function == kSpBusElements)
                good = ParseArrayAnswer(answer.Data);
            else
                good = answer.Function == kSpBusAcknowledge;
            [[fallthrough]];
        default:
            UpdateConnectedState();
            break;
        }
    }
    if (good)
        FinishGood(*block);
    else
        FinishFailed(*block, rating, task.RecSize() == 0);
}

void TSpBusDevice::FinishGood(TSpBusBlock& block)
{
    block.SetTryCounter(0);
    CountGoodPacket();
    if (block.Temporary()) {
        if (block.Writeable())
            SetBlockWriteResult(&block, S_OK);
    } else {
        block.SetLastPollTime(TickCount64());
    }
    block.SetFail(false);
    block.SetPolledOnce(block.PollOnce());
    SetChannelConnected(CurrChannel(), true);
    ++FBlockIndex;
    // Freed only now: everything above still used it.
    if (block.Temporary())
        RemoveBlock(block);
}

void TSpBusDevice::FinishFailed(TSpBusBlock& block, uint16_t rating, bool unanswered)
{
    // With a try count of 2 the block is sent three times: two resends, then failure. A block
    // already marked failed gets no resends, so a dead one costs a single request per attempt.
    if (block.TryCounter() < block.TryCount() && !block.Fail()) {
        block.SetTryCounter(block.TryCounter() + 1);
        Resend(block);
        return;
    }
    ++FBlockIndex;
    const bool lineLost = IsLineLoss(rating);
    // A line silent through every try is lost as well (a cut cable), though
    // its tags keep the rating of silence.
    if ((lineLost || unanswered) && HandOverLostLine())
        return;
    if (block.Temporary()) {
        if (block.Writeable())
            SetBlockWriteResult(&block, E_FAIL);
        RemoveBlock(block);
    } else {
        SetBlocksFail(lineLost && !AllTagsBad() ? nullptr : &block, rating);
    }
    UpdateConnectedState();
}

} // namespace quarn
