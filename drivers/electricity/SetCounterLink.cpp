// TSetCounter: its requests, the judging and decoding of its answers and
// its probe answer; the link's steps are the meter base's.
#include "drivers/electricity/SetCounter.h"

#include "drivers/electricity/SetFamilyJournals.h"
#include "drivers/electricity/SetFamilyParams.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/TagQuality.h"
#include "engine/channels/Channel.h"
#include "foundation/AppLog.h"
#include "platform/Clock.h"

namespace quarn {

namespace {

// A value whose conversion throws gives 0. The cast keeps only the low byte, so 300 would come out
// as 44.
uint8_t ByteOf(const TSystemTag* tag)
{
    try {
        return static_cast<uint8_t>(tag->Value().AsInteger());
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

// The command tag's value takes precedence over the configured ID, which is used only when the tag
// cannot be read as an integer. The extended-address flag comes from the settings in either case.
TSetAddress TSetCounter::LineAddress() const
{
    uint32_t id = FID;
    try {
        id = static_cast<uint32_t>(FLineIDTag->Value().AsInteger());
    } catch (const std::exception&) {
    }
    return {id, FExtendedID};
}

// ---- requests ----

void TSetCounter::SendRequest(TModbusTask& task, TMercuryBlock& block, int index)
{
    const TSetAddress address = LineAddress();
    // The link state belongs to the current channel. A request on the other channel is a probe and
    // is sent as a plain test whatever the state; ProbeAnswerGood judges its answer.
    const TSetState state = index == CurrChannel() ? FState : ssTest;
    std::vector<uint8_t> body;
    switch (state) {
    case ssTest:
        body = SetTestBody();
        break;
    case ssOpenSession:
        body = SetOpenBody(FUserPassword);
        break;
    case ssFix:
        body = SetFixBody();
        break;
    case ssCorrectTime:
        // The time goes in the order second, minute, hour, each read from its command tag.
        body = SetCorrectTimeBody(ByteOf(FCorrSecond), ByteOf(FCorrMinute), ByteOf(FCorrHour));
        break;
    case ssPoll: {
        TSetBlockRequest request;
        request.Cmd = block.Cmd();
        request.Param = block.Param();
        request.SubParam = block.SubParam();
        request.Bytes = block.Bytes();
        request.Address = static_cast<uint16_t>(FCurrentAddr);
        // FArrNum counts from 0 while the request counts from 1, so the first array is sent as 1.
        request.ArrNum = static_cast<uint8_t>(FArrNum + 1);
        request.DeviceType = DeviceType();
        body = SetBlockBody(request);
        break;
    }
    case msPower: // never entered: the family switches no load
        break;
    }
    const TSetFrame request = SetFramed(address, body);
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    // Tells the task which bytes hold the password. The offset is computed from the address
    // because the extended form takes more bytes than the short one.
    if (state == ssOpenSession)
        task.MarkSecret(SetPasswordOffset(address), kSetPasswordSize);
    task.SetTCP(false);
    QueueToPool(task, block, index, false);
}

// ---- the answer step ----

std::optional<size_t> TSetCounter::AnswerDataSize(const TMercuryBlock& block) const
{
    if (FState != ssPoll)
        return 1; // the link's requests are answered with a status byte
    // The size depends on the command and its parameter. A profile read is expected to return as
    // many bytes as the block asked for.
    switch (block.Cmd()) {
    case 0x05:
    case 0x0A:
        return SetEnergyAnswerLength(block.Param(), DeviceType());
    case 0x06:
        return block.Bytes();
    case 0x08:
        return SetParamsAnswerLength(block.Param(), block.SubParam(), DeviceType());
    case 0x09:
        return SetJournalAnswerLength(block.Param());
    // An unlisted command has no known size; JudgeAnswer has no decoder for it either and counts
    // its answer as a bad packet.
    default:
        return std::nullopt;
    }
}

// Works from the outside in: frame faults first, then the meter's error code, then the link state,
// and last the decoder for the command. The result is an OPC quality, and communication failure is
// returned for frame faults.
uint16_t TSetCounter::JudgeAnswer(TMercuryBlock& block, std::span<const uint8_t> received)
{
    const TSetAnswer answer = CheckSetAnswer(received, LineAddress(), AnswerDataSize(block));
    switch (answer.Fault) {
    case TSetAnswerFault::None:
        break;
    case TSetAnswerFault::OtherAddress:
        LogMessage("Пришел ответ от устройства с другим номером!");
        CountBadPacket();
        return OPC_QUALITY_COMM_FAILURE;
    case TSetAnswerFault::BadCRC:
        LogMessage("Несовпадение контрольной суммы!");
        CountBadPacket();
        return OPC_QUALITY_COMM_FAILURE;
    default: // too short to hold the address and a data byte
        CountBadPacket();
        return OPC_QUALITY_COMM_FAILURE;
    }
    // Must precede the decoders: a refusal carries a status instead of the requested data, and
    // their length checks would count it as a bad packet.
    if (const uint8_t code = answer.ErrorCode(); code != 0)
        return RefuseRequest(block, code, SetErrorText(code));
    // FState must still be the state SendRequest built the request in, because it decides how the
    // answer is read.
    if (FState != ssPoll)
        return JudgeLinkAnswer(answer.IsStatus());
    // A decoder that refuses the answer counts its bad packet.
    if (block.Cmd() == 0x08)
        return DecodeParamsAnswer(block, answer.Data);
    if (block.Cmd() == 0x09)
        return DecodeJournalAnswer(block, answer.Data);
    if (block.Cmd() == 0x05 || block.Cmd() == 0x0A)
        return DecodeEnergyAnswer(block, answer.Data);
    if (block.Cmd() == 0x06)
        return DecodeProfileAnswer(block, answer.Data);
    CountBadPacket();
    return OPC_QUALITY_COMM_FAILURE;
}

// ---- decoders ----

TSetParamContext TSetCounter::ParamContext() const
{
    // Collects the values as they stand now. A, Kn, Ki and Ti0 may still be null;
    // BlockWaitsForValues is the test that tells when a block depends on one of them.
    TSetParamContext context;
    context.DeviceType = DeviceType();
    context.A = FATag->Value();
    context.Kn = FKnTag->Value();
    context.Ki = FKiTag->Value();
    context.Ti0 = FTi0Tag->Value();
    context.Kc = FKc;
    context.Ci = FCi;
    return context;
}

uint16_t TSetCounter::DecodeEnergyAnswer(TMercuryBlock& block, std::span<const uint8_t> data)
{
    // The length must match exactly before any tag is touched, so a refused answer leaves the old
    // values in place.
    if (data.size() != SetEnergyAnswerLength(block.Param(), DeviceType())) {
        CountBadPacket();
        return OPC_QUALITY_COMM_FAILURE;
    }
    const TSetParamContext context = ParamContext();
    for (int i = 0; i < block.Tags().Count(); ++i) {
        auto* tag = static_cast<TMercuryTag*>(block.Tags().GetItem(i));
        if (!tag->Param())
            continue;
        try {
            tag->SetValue(SetEnergyValue(*tag->Param(), tag->vType(), data, context));
        } catch (const std::exception&) {
            // A failure costs only this tag its value: it becomes Null, the loop goes on, and the
            // block still returns good quality.
            tag->SetValue(Variant::Null());
        }
    }
    return OPC_QUALITY_GOOD;
}

uint16_t TSetCounter::DecodeParamsAnswer(TMercuryBlock& block, std::span<const uint8_t> data)
{
    const std::optional<size_t> length = SetParamsAnswerLength(block.Param(), block.SubParam(), DeviceType());
    // A parameter without a known length is accepted at any size; only a known length that differs
    // is refused.
    if (length && data.size() != *length) {
        CountBadPacket();
        return OPC_QUALITY_COMM_FAILURE;
    }
    const TSetParamContext context = ParamContext();
    for (int i = 0; i < block.Tags().Count(); ++i) {
        auto* tag = static_cast<TMercuryTag*>(block.Tags().GetItem(i));
        if (!tag->Param())
            continue;
        // No value means that this answer gives nothing for the tag, which then keeps what it had.
        // That differs from the Null stored when the assignment throws.
        const std::optional<Variant> value =
            SetParamValue(block.Param(), block.SubParam(), *tag->Param(), data, context);
        if (!value)
            continue;
        try {
            tag->SetValue(*value);
        } catch (const std::exception&) {
            tag->SetValue(Variant::Null()); // a value the tag's type cannot hold
        }
    }
    if (block.Param() == 0x04)
        NotePointerAnswer(block, data);
    // Serial number, software version and variant do not change: read once.
    if (block.Param() == 0x00 || block.Param() == 0x03 || block.Param() == 0x12)
        block.SetEnable(false);
    // Refused answers have returned earlier, so a read-once block is disabled only after an answer
    // of acceptable length and is otherwise asked again.
    return OPC_QUALITY_GOOD;
}

uint16_t TSetCounter::DecodeJournalAnswer(TMercuryBlock& block, std::span<const uint8_t> data)
{
    if (data.size() != SetJournalAnswerLength(block.Param())) {
        CountBadPacket();
        return OPC_QUALITY_COMM_FAILURE;
    }
    for (int i = 0; i < block.Tags().Count(); ++i) {
        auto* tag = static_cast<TMercuryTag*>(block.Tags().GetItem(i));
        if (!tag->Param())
            continue;
        // A tag for which the record yields no value keeps its previous one.
        if (const std::optional<Variant> value = SetJournalValue(block.Param(), *tag->Param(), data))
            tag->SetValue(*value);
    }
    return OPC_QUALITY_GOOD;
}

// ---- the read step ----

bool TSetCounter::BlockWaitsForValues(const TMercuryBlock& block) const
{
    const auto null = [](const TMercuryTag* tag) { return tag->Value().IsNull(); };
    // The values come from auxiliary blocks, which ActivateBlocks adds to the sweep whenever
    // energy or threshold blocks are in use, so the wait can end.
    if (block.Energy() && (null(FATag) || null(FKnTag) || null(FKiTag)))
        return true;
    // For example, a threshold block whose constant has been read still waits while FTi0Tag is
    // Null; the ratios do not matter to it.
    return block.PowerThreshHold() && (null(FATag) || null(FTi0Tag));
}

void TSetCounter::PrepareRead()
{
    // This model has no transformer-ratio block: its energies scale with 1.
    if (DeviceType() == dtSeb1TM02D) {
        // Without these values the ratios would stay Null and BlockWaitsForValues would hold back
        // the energy blocks for good.
        FKnTag->SetValue(Variant(1));
        FKiTag->SetValue(Variant(1));
    }
}

// ---- the probe of the other channel ----

bool TSetCounter::ProbeAnswerGood(std::span<const uint8_t> answer) const
{
    // Checked against the same line address that SendRequest put into the probe; the link state
    // plays no part.
    return SetProbeAnswerGood(answer, LineAddress());
}

} // namespace quarn
