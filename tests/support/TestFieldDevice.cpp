/*
 * A device with one block of 16-bit values and a small binary protocol to read the whole block or
 * write one tag. ProcessRead and ProcessWrite fill the device's task and mark it through SetData,
 * with FBlock for a read and the address of FWriteMarker for a write; ProcessAnswer later uses the
 * mark to tell which answer it holds. FWriting keeps the tag of the write under way. Init creates
 * the group and the block that the other methods rely on, so it must come before AddValueTag and
 * any polling.
 */
#include "tests/support/TestFieldDevice.h"

#include "engine/TagQuality.h"
#include "platform/Clock.h"

#include <algorithm>

namespace quarn::test {

namespace {

constexpr uint8_t kRead = 0x01;
constexpr uint8_t kWrite = 0x02;

// By identity: the block's list is keyed by the names tags had when they joined it.
int IndexIn(const TBlock& block, const TTag* tag)
{
    for (int i = 0; i < block.Tags().Count(); ++i)
        if (block.Tags().GetItem(i) == tag)
            return i;
    return -1;
}

bool Due(const TBlock& block, int channel, uint64_t now)
{
    // A last poll time of 0 means never polled, which is due at once. With a period of 500 and a
    // last poll at 1000, the block is due from 1500 on.
    return block.LastPollTime() == 0 || now - block.LastPollTime() >= block.GetPeriod(channel);
}

} // namespace

// Stored as a Modbus device, whose driver the engine tests do not have.
TTestFieldDevice::TTestFieldDevice() { SetDeviceType(TDeviceKindId{1, "modbus"}); }

void TTestFieldDevice::Init()
{
    TDevice::Init();
    CreateStatisticsTags();
    auto* group = new TGroup;
    group->SetName("Values");
    Groups().Add(group);
    FValues = group;
    auto* block = new TBlock;
    block->SetName("Values");
    ReadBlocks().Add(block);
    FBlock = block;
}

TSimpleTag* TTestFieldDevice::AddValueTag(const std::string& name)
{
    auto* tag = new TSimpleTag;
    tag->SetName(name);
    tag->SetGroup(FValues);
    tag->SetvType(VT_UI2);
    AddTag(tag);
    // The position in this list is the tag's index in write requests and its place in read
    // answers, so the order of the AddValueTag calls shapes the protocol data.
    FBlock->Tags().Add(tag);
    return tag;
}

TBytes TTestFieldDevice::ReadRequest(uint8_t address) { return {address, kRead}; }

// Address, command, number of values, then each value with its high byte first: address 5 with the
// single value 0x1234 gives 05 01 01 12 34. The number takes one byte, so it holds at most 255.
TBytes TTestFieldDevice::ReadAnswer(uint8_t address, const std::vector<uint16_t>& values)
{
    TBytes answer{address, kRead, static_cast<uint8_t>(values.size())};
    for (uint16_t value : values) {
        answer.push_back(static_cast<uint8_t>(value >> 8));
        answer.push_back(static_cast<uint8_t>(value));
    }
    return answer;
}

// Address 5, index 2 and value 300 (0x012C) give 05 02 02 01 2C.
TBytes TTestFieldDevice::WriteRequest(uint8_t address, uint8_t index, uint16_t value)
{
    return {address, kWrite, index, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// The answer repeats the address and index but not the value.
TBytes TTestFieldDevice::WriteAnswer(uint8_t address, uint8_t index) { return {address, kWrite, index}; }

std::unique_ptr<TTag> TTestFieldDevice::CreateTag() const { return std::make_unique<TSimpleTag>(); }

void TTestFieldDevice::Assign(const TDevice& source)
{
    TDevice::Assign(source);
    // A source of another device type has no such address, so this device then keeps its own.
    if (const auto* device = dynamic_cast<const TTestFieldDevice*>(&source))
        FAddress = device->FAddress;
}

void TTestFieldDevice::Start(bool manual)
{
    TDevice::Start(manual);
    // A write left over from the last run must not be taken for one of this run.
    FWriting = nullptr;
    SetCommandTagValue(IDTag(), Variant(FAddress));
}

void TTestFieldDevice::Note(const char* step)
{
    if (RecordSteps)
        Steps.emplace_back(step);
}

bool TTestFieldDevice::CheckReady()
{
    Note("CheckReady");
    return CheckChannelReady();
}

// Used for regular polls and for probes of the other channel, so the task and the channel come
// from the caller.
bool TTestFieldDevice::SendRead(TChannelTask& task, int channel)
{
    const TBytes request = ReadRequest(FAddress);
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    task.SetWriteable(false);
    task.SetData(FBlock);
    task.SetConnectionSettings(GetConnSettings(channel));
    if (!QueueTask(task, channel)) {
        // The mark is taken back when the task was not queued, or ProcessAnswer would treat the
        // idle task as an answered read.
        task.SetData(nullptr);
        return false;
    }
    CountSentPacket();
    return true;
}

void TTestFieldDevice::CheckReserveChannel()
{
    Note("CheckReserveChannel");
    TDevice::CheckReserveChannel();
}

TDevice::TProbeChoice TTestFieldDevice::ChooseProbe(int other)
{
    // The probe is an ordinary read of the one block, timed by that block's period on the other
    // channel.
    return {FBlock, FBlock->GetPeriod(other), FBlock->TryDelay()};
}

TDevice::TProbeVerdict TTestFieldDevice::JudgeProbeAnswer(TChannelTask& probe, int)
{
    const auto answer = probe.RecBuff();
    // Only the start of the answer is checked: the right address and command show that the device
    // is reachable, so the values are neither checked nor stored.
    if (answer.size() >= 3 && answer[0] == FAddress && answer[1] == kRead)
        return pvAnswered;
    return FailedProbeUndecided ? pvUndecided : pvFailed;
}

bool TTestFieldDevice::SendProbe(TChannelTask& probe, TBlock&, int other)
{
    ++ProbesSent;
    SendRead(probe, other);
    return true;
}

// Used after good and failed polls alike. ProcessAnswer stores new values before the call, so
// UpdateOnChange comes after both value and quality are set.
void TTestFieldDevice::ReportBlock(uint16_t quality)
{
    for (int i = 0; i < FBlock->Tags().Count(); ++i) {
        TTag* tag = FBlock->Tags().GetItem(i);
        tag->SetQuality(quality);
        tag->SetFailValue();
        tag->UpdateOnChange();
    }
}

void TTestFieldDevice::ProcessAnswer()
{
    Note("ProcessAnswer");
    TChannelTask& task = *Task();
    // Either the exchange is still running or there is no request whose answer has yet to be
    // handled.
    if (task.Active() || !task.Data())
        return;
    void* served = task.Data();
    // Cleared at once, so the same answer is not handled again on the next pass.
    task.SetData(nullptr);
    const auto answer = task.RecBuff();
    if (!answer.empty())
        CountReceivedPacket();

    if (served == &FWriteMarker) {
        TTag* tag = FWriting;
        FWriting = nullptr;
        // The tag leaves the queue whatever the outcome, so a failed write is reported and not
        // repeated.
        WriteTags().Remove(tag);
        const int index = IndexIn(*FBlock, tag);
        const TBytes expected = WriteAnswer(FAddress, static_cast<uint8_t>(index));
        if (answer.size() == expected.size() && std::equal(answer.begin(), answer.end(), expected.begin())) {
            CountGoodPacket();
            // The answer carries no value, so the tag takes the one that was requested.
            tag->SetValue(tag->WriteValue());
            SetWriteResult(tag, S_OK);
        } else {
            // Silence fails the write but is not a bad packet, as nothing was received.
            if (!answer.empty())
                CountBadPacket();
            SetWriteResult(tag, E_FAIL);
        }
        return;
    }

    if (answer.empty()) {
        FailRequest(FBlock, OPC_QUALITY_COMM_FAILURE);
        // The tags are marked failed only when there is no change to another channel; after a
        // change they keep their state.
        if (!ChangeChannel()) {
            ReportBlock(OPC_QUALITY_COMM_FAILURE);
            SetConnectedTag(false);
        }
        return;
    }
    const size_t count = FBlock->Tags().Count();
    // Two tags need exactly 3 + 2 * 2 = 7 bytes, and the number in the answer must match the block
    // too. Unlike silence, a wrong answer fails the block without trying another channel.
    if (answer.size() != 3 + 2 * count || answer[0] != FAddress || answer[1] != kRead || answer[2] != count) {
        CountBadPacket();
        LogMessage("неверный ответ");
        SetBlocksFail(FBlock, OPC_QUALITY_COMM_FAILURE);
        ReportBlock(OPC_QUALITY_COMM_FAILURE);
        return;
    }
    CountGoodPacket();
    // Value i has its high byte at 3 + 2i and its low byte at 4 + 2i, so the second value comes
    // from bytes 5 and 6; 01 2C there reads as 300.
    for (size_t i = 0; i < count; ++i)
        FBlock->Tags().GetItem(static_cast<int>(i))->SetValue(
            Variant(static_cast<unsigned short>(answer[3 + 2 * i] << 8 | answer[4 + 2 * i])));
    FBlock->SetFail(false);
    FBlock->SetQuality(OPC_QUALITY_GOOD);
    ReportBlock(OPC_QUALITY_GOOD);
    SetConnectedTag(true);
    SetChannelConnected(CurrChannel(), true);
}

void TTestFieldDevice::ProcessWrite()
{
    Note("ProcessWrite");
    if (WriteTags().Count() == 0 || !EnableTagValue())
        return;
    // One write is sent per call, the first in the queue. It stays queued until ProcessAnswer
    // handles its answer.
    TTag* tag = WriteTags().GetItem(0);
    const int index = IndexIn(*FBlock, tag);
    uint16_t value = 0;
    bool converted = true;
    try {
        // Only the low 16 bits go out: 70000 is sent as 4464.
        value = static_cast<uint16_t>(tag->WriteValue().AsInteger());
    } catch (const std::exception&) {
        converted = false;
    }
    // A tag outside the block or a value that is no number can't be put into a request. It is
    // failed here, as it would otherwise stay first and hold up the writes behind it.
    if (index < 0 || !converted) {
        WriteTags().Remove(tag);
        SetWriteResult(tag, E_FAIL);
        return;
    }
    const TBytes request = WriteRequest(FAddress, static_cast<uint8_t>(index), value);
    TChannelTask& task = *Task();
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    task.SetWriteable(true);
    task.SetData(&FWriteMarker);
    task.SetConnectionSettings(GetConnSettings(CurrChannel()));
    FWriting = tag;
    if (QueueTask(task, CurrChannel()))
        CountSentPacket();
}

void TTestFieldDevice::ProcessRead()
{
    Note("ProcessRead");
    if (!EnableTagValue() || !FBlock->Enable())
        return;
    const uint64_t now = TickCount64();
    if (!Due(*FBlock, CurrChannel(), now))
        return;
    // Set before sending, so a poll that fails or is not queued also waits a full period before
    // the next.
    FBlock->SetLastPollTime(now);
    SendRead(*Task(), CurrChannel());
}

void TTestFieldDevice::ProcessHistory()
{
    Note("ProcessHistory");
    TDevice::ProcessHistory();
}

} // namespace quarn::test
