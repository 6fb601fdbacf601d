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

// Goes by the tags in the block, not by the table, so channels nobody watches are not requested.
// Two tags on one channel set the same bit, and tags without a bound row are passed over.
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
    // Main and reserve channel each remember their own last packet id. A request on one does not
    // disturb the id an answer on the other is compared with in ProcessAnswer.
    FPacketID[index == kReserveChannel ? 1 : 0] = packetId;
    const std::vector<uint8_t> frame = PulsarRequest(*address, cmd, data, packetId);
    std::copy(frame.begin(), frame.end(), FTempBuff.begin());
    // A repeat in ProcessAnswer queues the task without building a frame again, so these bytes
    // have to stay in place until the exchange has ended.
    task.SetSendBuff(FTempBuff.data(), static_cast<uint32_t>(frame.size()));
    QueueRequest(task, block, index);
}

void TPulsarDevice::RequestBlock(TChannelTask& task, TPulsarBlock& block, int index)
{
    switch (block.Cmd()) {
    case 1:
    case 7:
    case 62: {
        const uint32_t mask = ChannelMask(block);
        // The mask goes out low byte first: tags on channels 3 and 10 give 204h, sent as 04 02 00
        // 00.
        const uint8_t data[4] = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                                 static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)};
        SendRequest(task, block, index, data, block.Cmd());
        return;
    }
    case 4:
        SendRequest(task, block, index, {}, 4);
        return;
    case 10: {
        // The subcommand fills the low byte of a two-byte field, so subcommand 5 is sent as 05 00.
        const uint8_t data[2] = {block.SubCmd(), 0};
        SendRequest(task, block, index, data, 10);
        return;
    }
    default:
        throw Exception(LogError("Блок опроса с неизвестной командой №" + std::to_string(block.Cmd()) + "!"));
    }
}

// A write of single clock fields takes two exchanges on the same block: first command 4 reads the
// clock, then, after ComposeClockWrite has cleared the pending mark, the next call sends command
// 5.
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

// ---- the probe ----

bool TPulsarDevice::ProbeAnswerGood(std::span<const uint8_t> answer) const
{
    const std::optional<TPulsarAddress> address = PulsarAddress(Address());
    return address && answer.size() >= kPulsarMinReply && CheckCRC16(answer) &&
           std::equal(address->begin(), address->end(), answer.begin());
}

// Measured in reserve-channel periods of the first read block, so at least one read block must
// exist before this is called.
uint64_t TPulsarDevice::ProbePeriod() const
{
    return kProbePeriods * static_cast<uint64_t>(ReadBlocks().GetItem(0)->GetPeriod(kReserveChannel));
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
        SetBlockTagsQuality(OPC_QUALITY_CONFIG_ERROR, nullptr);
        ReportTags(Tags());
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

// The same clean-up as EndWrite but without a result, for a write whose client has cancelled it.
// The index returns to 0, so the next write starts at the first block.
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

void TPulsarDevice::TakeWriteTask()
{
    // Nothing is sent while polling is off or to no meter: no client may wait for it.
    if (!EnableTagValue() || Address() > kPulsarMaxSerial) {
        if (WriteTasksCount() > 0 || WriteTags().Count() > 0 || HasWriteBlocks())
            FailAllWrites();
        return;
    }
    if (HasWriteBlocks()) {
        // In progress: the intake only ends a task its client cancelled.
        const int pending = WriteTasksCount();
        if (pending > 0) {
            TDevice::TakeWriteTask();
            // A cancelled task shows only as a smaller count: 2 before and 1 after means one has
            // ended, and the blocks in progress are dropped.
            if (WriteTasksCount() < pending)
                DropWriteBlocks();
        }
        return;
    }
    TDevice::TakeWriteTask();
    while (WriteTags().Count() > 0) {
        auto* tag = dynamic_cast<TPulsarTag*>(WriteTags().GetItem(0));
        // Taken off the list before the checks, so each continue below still brings the loop
        // closer to its end.
        WriteTags().Delete(0);
        TPulsarParam* param = tag ? FindParam(tag->InternalName()) : nullptr;
        TPulsarBlock* block = param ? param->WriteBlock : nullptr;
        // Only the clock has write data the protocol defines; the rest stays E_FAIL.
        if (!block || block->Cmd() != 5)
            continue;
        try {
            const Variant written = tag->WriteValue();
            // Index -1 is the whole date and time. Its six fields are queued only after each of
            // them has passed, so a bad one leaves nothing half queued in the block.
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
                // Command 5 sends all six clock bytes, so the fields not written must first be
                // read from the meter. If a whole date is taken in the same round, the mark stays
                // set and the fields are applied in the order they came.
                block->SetClockReadPending(true);
            }
        } catch (const std::exception&) {
            continue; // no number or date: E_FAIL
        }
        block->Tags().Add(tag);
        block->SetEnable(true);
        // Zero makes the block due at once, and the cleared counter gives it the full number of
        // repeats.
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

// Lays the queued fields over the last known clock, a later value winning over an earlier one:
// 12:30:45 with minute 15 queued becomes 12:15:45. The result is checked as a whole, since fields
// good on their own may not fit together; if it fails, the write ends with E_FAIL and nothing is
// sent.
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

// ---- reads ----

// ---- answers ----

void TPulsarDevice::ProcessAnswer()
{
    auto* block = static_cast<TPulsarBlock*>(TakeAnswerBlock());
    if (!block)
        return;
    TChannelTask& task = *Task();

    // No answer leaves both values as they are, so silence is handled like a damaged packet and
    // repeated. The valid flag marks a reply that passed the checks, even one that reports an
    // error, and such a reply is not asked for again.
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
            // The packet is sound but carries the meter's refusal, so it counts as bad and yet
            // must not lead to repeats.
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
                // Decoded as four-byte values for each device, without going through ParseValues,
                // which the pulse counter overrides to read doubles.
                quality = ParseFourByteValues(*block, received);
                break;
            case 10:
                quality = ParseParam(*block, received);
                break;
            default:
                // An unexpected command keeps the communication failure, but valid is already set,
                // so the request is not repeated.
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
                // What has just arrived is the clock, not the acknowledgement. FWriteIndex is left
                // alone, so the same block is sent next, now with command 5.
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
        SetBlockTagsQuality(OPC_QUALITY_GOOD, block);
        ReportTags(block->Tags());
        block->SetPolledOnce(block->PollOnce());
        ++FBlockIndex;
        return;
    }
    // The counter starts at 0, so a limit of 3 means the first request and three repeats, four in
    // all, before the block is given up.
    if (block->TryCounter() < FTryCount) {
        if (valid) {
            // The counter answered and will answer the same: asked again only after a restart.
            if (block->Writeable()) {
                EndWrite(*block, E_FAIL);
                return;
            }
            block->SetQuality(quality);
            SetBlockTagsQuality(quality, block);
            ReportTags(block->Tags());
            block->SetEnable(false);
            return;
        }
        block->SetTryCounter(block->TryCounter() + 1);
        QueueRequest(task, *block, CurrChannel()); // the same bytes, the same packet id
        return;
    }
    // Out of repeats: the index moves on so that one silent block does not hold up those after it,
    // and the counter is cleared for its next turn.
    block->SetTryCounter(0);
    if (block->Writeable()) {
        ++FWriteIndex;
        EndWrite(*block, E_FAIL);
    } else {
        ++FBlockIndex;
    }
    // When the line itself is lost, the block is not marked as failed here; a write has already
    // got its result from EndWrite.
    if (LineLost(quality) || block->Writeable())
        return;
    // The failure counts as a poll, so the block waits for its period instead of being due again
    // at once.
    block->SetLastPollTime(TickCount64());
    block->SetFail(true);
    block->SetQuality(quality);
    SetBlockTagsQuality(quality, block);
    ReportTags(block->Tags());
}

// ---- system tags ----

void TPulsarDevice::ProcessSystemTag(TTag& tag)
{
    // The serial number is the one tag with a check of its own. The lambda returns true to accept
    // the value and throws to refuse it, as for the nine-digit 123456789; other tags go to the
    // base class.
    if (&tag == FIDTag) {
        // A serial number no counter has is refused with a log line.
        AcceptSettingWrite(tag, [](const Variant& written) {
            if (written.AsUInt64() > kPulsarMaxSerial)
                throw Exception("серийный номер " + written.AsString() + " длиннее 8 цифр, запись отклонена");
            return true;
        });
        return;
    }
    TPolledMeter::ProcessSystemTag(tag);
}

} // namespace quarn
