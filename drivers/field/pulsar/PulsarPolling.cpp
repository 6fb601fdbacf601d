// TPulsarDevice on the polling thread: the ready check, the probe of the
// other channel, the write intake, the read and write steps, the answer
// step with its repeats, and the system-tag commands.
#include "drivers/field/pulsar/PulsarDevice.h"

#include "drivers/modbus/ModbusCRC.h"
#include "drivers/modbus/ModbusFraming.h"
#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "engine/channels/Channel.h"
#include "foundation/AppLog.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <cstring>

namespace quarn {

namespace {

TPulsarBlock* BlockOf(const TChannelTask& task)
{
    return static_cast<TPulsarBlock*>(static_cast<TBlock*>(task.Data()));
}

bool IsLineLoss(uint16_t quality)
{
    return (quality & OPC_QUALITY_COMM_FAILURE) == OPC_QUALITY_COMM_FAILURE;
}

uint32_t ChannelMask(const TPulsarBlock& block)
{
    uint32_t mask = 0;
    for (int i = 0; i < block.Tags().Count(); ++i)
        if (const auto* tag = dynamic_cast<const TPulsarTag*>(block.Tags().GetItem(i)); tag && tag->Param())
            mask |= 1u << ((tag->Param()->Index - 1) & 31);
    return mask;
}

} // namespace

// ---- requests ----

void TPulsarDevice::SendRequest(TChannelTask& task, TPulsarBlock& block, int index, std::span<const uint8_t> data,
                                uint8_t cmd)
{
    const std::optional<TPulsarAddress> address = PulsarAddress(Address());
    if (!address)
        return; // RefuseAddress has stopped polling before a request is built
    FTempBuff.fill(0);
    const uint16_t packetId = NextModbusTransactionId();
    FPacketID[index == kReserveChannel ? 1 : 0] = packetId;
    const std::vector<uint8_t> frame = PulsarRequest(*address, cmd, data, packetId);
    std::copy(frame.begin(), frame.end(), FTempBuff.begin());
    task.SetSendBuff(FTempBuff.data(), static_cast<uint32_t>(frame.size()));
    QueueRequest(task, block, index);
}

void TPulsarDevice::QueueRequest(TChannelTask& task, TPulsarBlock& block, int index)
{
    task.SetData(static_cast<TBlock*>(&block));
    task.SetWriteable(block.Writeable());
    task.SetRecSize(0);
    task.SetConnectionSettings(GetConnSettings(index));
    task.SetActive(true);
    CountSentPacket();
    if (!QueueTask(task, index))
        task.SetActive(false);
}

void TPulsarDevice::RequestBlock(TChannelTask& task, TPulsarBlock& block, int index)
{
    switch (block.Cmd()) {
    case 1:
    case 7:
    case 62: {
        const uint32_t mask = ChannelMask(block);
        const uint8_t data[4] = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                                 static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)};
        SendRequest(task, block, index, data, block.Cmd());
        return;
    }
    case 4:
        SendRequest(task, block, index, {}, 4);
        return;
    case 10: {
        const uint8_t data[2] = {block.SubCmd(), 0};
        SendRequest(task, block, index, data, 10);
        return;
    }
    default:
        throw Exception(LogError("Блок опроса с неизвестной командой №" + std::to_string(block.Cmd()) + "!"));
    }
}

void TPulsarDevice::RequestWrite(TPulsarBlock& block)
{
    if (block.ClockReadPending()) {
        SendRequest(*Task(), block, CurrChannel(), {}, 4);
        return;
    }
    // The clock as composed when the write was taken: a clock read answered
    // since then has changed FClock, not what this write sends.
    SendRequest(*Task(), block, CurrChannel(), std::span<const uint8_t>(block.WriteBuff(), block.WriteBuffSize()), 5);
}

// ---- the ready check and the probe ----

bool TPulsarDevice::CheckReady()
{
    if (CheckChannelReady())
        return true;
    DropWriteBlocks();
    return false;
}

void TPulsarDevice::CheckReserveChannel()
{
    const int other = StandbyChannelToProbe();
    if (other < 0)
        return;
    TChannelTask& probe = *CheckTask();
    if (probe.Data()) {
        probe.SetData(nullptr);
        const std::span<const uint8_t> answer = probe.RecBuff();
        const std::optional<TPulsarAddress> address = PulsarAddress(Address());
        const bool answered = address && answer.size() >= kPulsarMinReply && CheckCRC16(answer) &&
                              std::equal(address->begin(), address->end(), answer.begin());
        SetChannelConnected(other, answered);
        SetSecondChannelFail(!answered);
        return;
    }
    const uint64_t now = TickCount64();
    const uint64_t since = now - SecondChannelTime();
    if (SecondChannelFail() && since < FTryDelay)
        return;
    auto* first = static_cast<TPulsarBlock*>(ReadBlocks().GetItem(0));
    // Ten reserve periods of up to 4294967295 ms each: counted in 64 bits.
    if (since < kProbePeriods * static_cast<uint64_t>(first->GetPeriod(kReserveChannel)))
        return;
    if (RefuseAddress())
        return;
    SetSecondChannelTime(now);
    SetSecondChannelFail(false);
    RequestBlock(probe, *first, other);
}

// ---- the serial number ----

bool TPulsarDevice::RefuseAddress()
{
    const uint64_t address = Address();
    if (address <= kPulsarMaxSerial) {
        FAddressRefused = false;
        return false;
    }
    if (!FAddressRefused) {
        FAddressRefused = true;
        LogMessage("Серийный номер " + std::to_string(address) +
                   " длиннее 8 цифр: такого счётчика нет, запросы не отправляются");
        SetTagsQuality(OPC_QUALITY_CONFIG_ERROR, nullptr);
        UpdateTags(nullptr);
    }
    return true;
}

// ---- writes ----

void TPulsarDevice::EndWrite(TPulsarBlock& block, HRESULT result)
{
    if (block.Enable())
        SetBlockWriteResult(&block, result);
    block.SetEnable(false);
    block.SetClockReadPending(false);
    block.ClockFields().clear();
    block.Tags().Clear();
}

void TPulsarDevice::DropWriteBlocks()
{
    for (TBlock* each : WriteBlocks()) {
        auto* block = static_cast<TPulsarBlock*>(each);
        block->SetEnable(false);
        block->SetClockReadPending(false);
        block->ClockFields().clear();
        block->Tags().Clear();
    }
    FWriteIndex = 0;
}

void TPulsarDevice::StepFailed()
{
    TDevice::StepFailed();
    DropWriteBlocks(); // its task has failed: the write must not go out after the rest
}

void TPulsarDevice::TakeWriteTask()
{
    // Nothing is sent while polling is off or to no meter: no client may wait for it.
    if (!EnableTagValue() || Address() > kPulsarMaxSerial) {
        if (WriteTasksCount() > 0 || WriteTags().Count() > 0 || HasWriteBlocks()) {
            DropWriteBlocks();
            ClearWriteState();
            FailWriteTasks();
        }
        return;
    }
    if (HasWriteBlocks()) {
        // In progress: the intake only ends a task its client cancelled.
        const int pending = WriteTasksCount();
        if (pending > 0) {
            TDevice::TakeWriteTask();
            if (WriteTasksCount() < pending)
                DropWriteBlocks();
        }
        return;
    }
    TDevice::TakeWriteTask();
    while (WriteTags().Count() > 0) {
        auto* tag = dynamic_cast<TPulsarTag*>(WriteTags().GetItem(0));
        WriteTags().Delete(0);
        TPulsarParam* param = tag ? FindParam(tag->InternalName()) : nullptr;
        TPulsarBlock* block = param ? param->WriteBlock : nullptr;
        // Only the clock has write data the protocol defines; the rest stays E_FAIL.
        if (!block || block->Cmd() != 5)
            continue;
        try {
            const Variant written = tag->WriteValue();
            if (param->Index == -1) {
                const TDateTimeParts parts = DecodeDateTime(written.AsDateTime());
                TPulsarClock clock;
                uint8_t fields[6];
                const int values[6] = {parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second};
                bool valid = true;
                for (int i = 0; i < 6 && valid; ++i)
                    valid = PulsarClockFieldFromValue(i, values[i], fields[i]);
                if (!valid)
                    continue;
                for (int i = 0; i < 6; ++i)
                    block->ClockFields().emplace_back(i, fields[i]);
            } else {
                uint8_t field = 0;
                if (!PulsarClockFieldFromValue(param->Index, written.AsInt64(), field))
                    continue;
                block->ClockFields().emplace_back(param->Index, field);
                block->SetClockReadPending(true);
            }
        } catch (const std::exception&) {
            continue; // no number or date: E_FAIL
        }
        block->Tags().Add(tag);
        block->SetEnable(true);
        block->SetLastPollTime(0);
        block->SetTryCounter(0);
    }
    // A whole date and time needs no reading first.
    for (TBlock* each : WriteBlocks()) {
        auto* block = static_cast<TPulsarBlock*>(each);
        if (block->Enable() && !block->ClockReadPending())
            ComposeClockWrite(*block);
    }
}

void TPulsarDevice::ComposeClockWrite(TPulsarBlock& block)
{
    TPulsarClock clock = FClock;
    for (const auto& [index, value] : block.ClockFields())
        clock.SetField(index, value);
    block.SetClockReadPending(false);
    if (!clock.Valid()) {
        EndWrite(block, E_FAIL);
        return;
    }
    FClock = clock;
    const std::array<uint8_t, 6> bytes = clock.Bytes();
    block.SetWriteBuff(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void TPulsarDevice::ProcessWrite()
{
    if (WriteBlocks().Count() == 0 || !EnableTagValue())
        return;
    while (FWriteIndex < WriteBlocks().Count()) {
        auto* block = static_cast<TPulsarBlock*>(WriteBlocks().GetItem(FWriteIndex));
        if (block->Enable()) {
            RequestWrite(*block);
            return;
        }
        ++FWriteIndex;
    }
    FWriteIndex = 0;
}

// ---- reads ----

void TPulsarDevice::ProcessRead()
{
    if (ReadBlocks().Count() == 0 || !EnableTagValue() || RefuseAddress())
        return;
    const uint64_t now = TickCount64();
    const int channel = CurrChannel();
    for (;;) {
        if (FBlockIndex >= ReadBlocks().Count()) {
            FBlockIndex = 0;
            return;
        }
        auto* block = static_cast<TPulsarBlock*>(ReadBlocks().GetItem(FBlockIndex));
        if (!block->Enable() || block->PolledOnce()) {
            ++FBlockIndex;
            continue;
        }
        if (block->Fail()) {
            if (now - block->LastPollTime() < FTryDelay) {
                ++FBlockIndex;
                continue;
            }
            block->SetFail(false);
        }
        if (now - block->LastPollTime() >= block->GetPeriod(channel)) {
            RequestBlock(*Task(), *block, channel);
            return;
        }
        ++FBlockIndex;
    }
}

// ---- answers ----

void TPulsarDevice::ProcessAnswer()
{
    TChannelTask& task = *Task();
    TPulsarBlock* block = BlockOf(task);
    if (!block || task.Active())
        return;
    task.SetData(nullptr);
    if (!EnableTagValue())
        return;

    uint16_t quality = OPC_QUALITY_COMM_FAILURE;
    bool valid = false;
    const std::span<const uint8_t> received = task.RecBuff();
    if (task.RecSize() > 0) {
        CountReceivedPacket();
        const std::optional<TPulsarAddress> address = PulsarAddress(Address());
        const uint16_t packetId = FPacketID[CurrChannel() == kReserveChannel ? 1 : 0];
        const TPulsarCheck check = address ? PulsarCheckReply(received, *address, packetId) : pcAddress;
        if (check != pcOk) {
            const std::string text = PulsarCheckText(check, received);
            if (check == pcLength)
                AddAppLog(text);
            else
                LogMessage(text);
            CountBadPacket();
        } else if (received[4] == 0) {
            valid = true;
            LogMessage(PulsarErrorText(received[6]));
            quality = OPC_QUALITY_DEVICE_FAILURE;
            CountBadPacket();
        } else {
            valid = true;
            CountGoodPacket();
            switch (received[4]) {
            case 1:
            case 62:
                quality = ParseValues(*block, received);
                break;
            case 4:
                quality = ParseClock(*block, received);
                break;
            case 5:
                quality = ParseClockWriteAck(received);
                break;
            case 7:
                quality = ParseFourByteValues(*block, received);
                break;
            case 10:
                quality = ParseParam(*block, received);
                break;
            default:
                break;
            }
        }
    }

    if (quality == OPC_QUALITY_GOOD) {
        FLastPollTime = TickCount64();
        block->SetQuality(OPC_QUALITY_GOOD);
        block->SetLastPollTime(FLastPollTime);
        block->SetTryCounter(0);
        SetConnectedTag(true);
        SetChannelConnected(CurrChannel(), true);
        block->SetFail(false);
        if (block->Writeable()) {
            if (block->ClockReadPending()) {
                ComposeClockWrite(*block); // the write itself goes out next
                return;
            }
            EndWrite(*block, S_OK);
            ++FWriteIndex;
            for (const auto& param : FParams)
                if (param->WriteBlock == block && param->ReadBlock)
                    param->ReadBlock->SetLastPollTime(0); // read back at once
            return;
        }
        SetTagsQuality(OPC_QUALITY_GOOD, block);
        UpdateTags(block);
        block->SetPolledOnce(block->PollOnce());
        ++FBlockIndex;
        return;
    }
    if (block->TryCounter() < FTryCount) {
        if (valid) {
            // The counter answered and will answer the same: asked again only after a restart.
            if (block->Writeable()) {
                EndWrite(*block, E_FAIL);
                return;
            }
            block->SetQuality(quality);
            SetTagsQuality(quality, block);
            UpdateTags(block);
            block->SetEnable(false);
            return;
        }
        block->SetTryCounter(block->TryCounter() + 1);
        QueueRequest(task, *block, CurrChannel()); // the same bytes, the same packet id
        return;
    }
    block->SetTryCounter(0);
    if (block->Writeable()) {
        ++FWriteIndex;
        EndWrite(*block, E_FAIL);
    } else {
        ++FBlockIndex;
    }
    if (IsLineLoss(quality)) {
        SetChannelConnected(CurrChannel(), false);
        if (ChanelSwitch() != csManual && (ChannelConnected(kMainChannel) || ChannelConnected(kReserveChannel))) {
            SetChangeChannel(true);
            return;
        }
        SetConnectedTag(false);
    }
    if (block->Writeable())
        return;
    block->SetLastPollTime(TickCount64());
    block->SetFail(true);
    block->SetQuality(quality);
    SetTagsQuality(quality, block);
    UpdateTags(block);
}

// ---- qualities ----

void TPulsarDevice::SetTagsQuality(uint16_t quality, TBlock* block)
{
    if (!block) {
        for (int i = 0; i < Tags().Count(); ++i)
            Tags().GetItem(i)->SetQuality(quality);
        return;
    }
    for (int i = 0; i < block->Tags().Count(); ++i) {
        TTag* tag = block->Tags().GetItem(i);
        tag->SetQuality(quality == OPC_QUALITY_GOOD && tag->Value().IsNull() ? OPC_QUALITY_UNCERTAIN : quality);
    }
}

void TPulsarDevice::UpdateTags(TBlock* block)
{
    const TTagsList& tags = block ? block->Tags() : Tags();
    for (int i = 0; i < tags.Count(); ++i) {
        TTag* tag = tags.GetItem(i);
        tag->SetFailValue();
        tag->UpdateOnChange();
    }
}

// ---- system tags ----

void TPulsarDevice::DisablePolling()
{
    for (TBlock* block : ReadBlocks()) {
        if (block->Temporary())
            continue;
        block->SetQuality(OPC_QUALITY_UNCERTAIN);
        block->SetLastPollTime(0);
        block->SetPolledOnce(false);
    }
    SetTagsQuality(OPC_QUALITY_UNCERTAIN, nullptr);
    UpdateTags(nullptr);
    SetConnectedTag(false);
    SetChannelConnected(kMainChannel, false);
    SetChannelConnected(kReserveChannel, false);
}

void TPulsarDevice::ProcessSystemTag(TTag& tag)
{
    if (&tag == FIDTag) {
        if (tag.CommandSettled())
            return;
        const Variant written = TakeSystemTagWrite(tag);
        if (written.AsUInt64() > kPulsarMaxSerial) {
            tag.SetWriteValue(tag.Value());
            throw Exception("серийный номер " + written.AsString() + " длиннее 8 цифр, запись отклонена");
        }
        tag.SetValue(written);
        tag.UpdateEventProc(written);
        return;
    }
    if (&tag == EnableTag()) {
        const bool settled = tag.CommandSettled();
        TDevice::ProcessSystemTag(tag);
        if (!settled && !EnableTagValue() && Connected())
            DisablePolling();
        return;
    }
    TDevice::ProcessSystemTag(tag);
}

} // namespace quarn
