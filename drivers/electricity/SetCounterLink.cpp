// TSetCounter: requests through the Modbus request pool, the answer step
// with its retries and states, the read step with the automatic clock
// correction and the fix command, and the probe of the other channel.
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

constexpr uint16_t kRefused = 0x0C;  // bad, device failure: the meter refused the request
constexpr uint16_t kNoAnswer = 0x18; // bad, communication failure: no usable answer

TMercuryBlock* BlockOf(const TChannelTask& task) { return static_cast<TMercuryBlock*>(task.Data()); }

uint8_t ByteOf(const TSystemTag* tag)
{
    try {
        return static_cast<uint8_t>(tag->Value().AsInteger());
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

TSetAddress TSetCounter::LineAddress() const
{
    uint32_t id = FID;
    try {
        id = static_cast<uint32_t>(FIDTag->Value().AsInteger());
    } catch (const std::exception&) {
    }
    return {id, FExtendedID};
}

bool TSetCounter::LinkExpired(uint64_t now) const { return now - FLastPollTime >= FTestPeriod; }

// ---- requests ----

void TSetCounter::SendRequest(TModbusTask& task, TMercuryBlock& block, int index)
{
    const TSetAddress address = LineAddress();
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
        body = SetCorrectTimeBody(ByteOf(FCorrSecond), ByteOf(FCorrMinute), ByteOf(FCorrHour));
        break;
    case ssPoll: {
        TSetBlockRequest request;
        request.Cmd = block.Cmd();
        request.Param = block.Param();
        request.SubParam = block.SubParam();
        request.Bytes = block.Bytes();
        request.Address = static_cast<uint16_t>(FCurrentAddr);
        request.ArrNum = static_cast<uint8_t>(FArrNum + 1);
        request.DeviceType = DeviceType();
        body = SetBlockBody(request);
        break;
    }
    }
    const TSetFrame request = SetFramed(address, body);
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    if (state == ssOpenSession)
        task.MarkSecret(SetPasswordOffset(address), kSetPasswordSize);
    task.SetTCP(false);
    QueueToPool(task, block, index, false);
}

// ---- the answer step ----

void TSetCounter::ProcessAnswer()
{
    TModbusTask& task = MainTask();
    if (task.Active() || !task.Data())
        return;
    if (!EnableTagValue()) {
        task.SetData(nullptr);
        return;
    }
    TMercuryBlock& block = *BlockOf(task);
    task.SetData(nullptr);
    uint16_t quality = kNoAnswer;
    bool errorAnswer = false;
    const std::span<const uint8_t> answer = task.RecBuff();
    if (!answer.empty()) {
        CountReceivedPacket();
        quality = JudgeAnswer(block, answer);
        errorAnswer = quality == kRefused;
    }
    FinishExchange(block, quality, errorAnswer);
}

std::optional<size_t> TSetCounter::AnswerDataSize(const TMercuryBlock& block) const
{
    if (FState != ssPoll)
        return 1; // the link's requests are answered with a status byte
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
    default:
        return std::nullopt;
    }
}

uint16_t TSetCounter::JudgeAnswer(TMercuryBlock& block, std::span<const uint8_t> received)
{
    const TSetAnswer answer = CheckSetAnswer(received, LineAddress(), AnswerDataSize(block));
    switch (answer.Fault) {
    case TSetAnswerFault::None:
        break;
    case TSetAnswerFault::OtherAddress:
        LogMessage("Пришел ответ от устройства с другим номером!");
        CountBadPacket();
        return kNoAnswer;
    case TSetAnswerFault::BadCRC:
        LogMessage("Несовпадение контрольной суммы!");
        CountBadPacket();
        return kNoAnswer;
    default: // too short to hold the address and a data byte
        CountBadPacket();
        return kNoAnswer;
    }
    if (const uint8_t code = answer.ErrorCode(); code != 0) {
        const std::string text = SetErrorText(code);
        LogMessage(text);
        if (code == 1)
            block.SetEnable(false); // not asked again in this run
        if (code == 5)
            SetSessionOpened(false);
        if (&block == FCorrectTimeBlock)
            SetStatus(text);
        block.SetTryCounter(FTryCount);
        CountBadPacket();
        return kRefused;
    }
    const bool status = answer.IsStatus();
    uint16_t quality = kNoAnswer;
    switch (FState) {
    case ssTest:
        if (status) {
            quality = OPC_QUALITY_GOOD;
            FState = FSessionOpenedTag->HoldsFlag(true) ? ssPoll : ssOpenSession;
        }
        break;
    case ssOpenSession:
        if (status) {
            SetSessionOpened(true);
            for (TBlock* each : ReadBlocks())
                if (!each->Temporary()) {
                    each->SetLastPollTime(0);
                    each->SetPolledOnce(false);
                }
            FState = ssPoll;
            quality = OPC_QUALITY_GOOD;
        } else {
            FState = ssTest;
        }
        break;
    case ssFix:
        if (status) {
            FState = ssPoll;
            FFixTime->SetValue(Variant::FromDateTime(Now()));
            FFixTime->UpdateOnChange();
            for (TBlock* each : ReadBlocks()) {
                const auto* meterBlock = static_cast<TMercuryBlock*>(each);
                if (meterBlock->Cmd() == 0x08 && meterBlock->Param() == 0x14) {
                    each->SetLastPollTime(0);
                    each->SetPolledOnce(false);
                }
            }
            quality = OPC_QUALITY_GOOD;
        }
        break;
    case ssCorrectTime:
        if (status) {
            const std::string text = "Успешно выполнена операция коррекции времени";
            SetStatus(text);
            LogMessage(text);
            FState = ssPoll;
            quality = OPC_QUALITY_GOOD;
        }
        break;
    case ssPoll:
        // A decoder that refuses the answer counts its bad packet.
        if (block.Cmd() == 0x08)
            return DecodeParamsAnswer(block, answer.Data);
        if (block.Cmd() == 0x09)
            return DecodeJournalAnswer(block, answer.Data);
        if (block.Cmd() == 0x05 || block.Cmd() == 0x0A)
            return DecodeEnergyAnswer(block, answer.Data);
        if (block.Cmd() == 0x06)
            return DecodeProfileAnswer(block, answer.Data);
        break;
    }
    if (quality != OPC_QUALITY_GOOD)
        CountBadPacket();
    return quality;
}

void TSetCounter::FinishExchange(TMercuryBlock& block, uint16_t quality, bool errorAnswer)
{
    const uint64_t now = TickCount64();
    if (quality == OPC_QUALITY_GOOD) {
        FLastPollTime = now;
        block.SetQuality(OPC_QUALITY_GOOD);
        block.SetLastPollTime(now);
        block.SetTryCounter(0);
        SetTagsQuality(OPC_QUALITY_GOOD, &block);
        SetBlockTagsFail(&block);
        SetConnectedTag(true);
        MarkEnergyMistake(block, false);
        CountGoodPacket();
        SetChannelConnected(CurrChannel(), true);
        ++FBlockIndex;
        block.SetFail(false);
        block.SetPolledOnce(block.PollOnce());
        return;
    }
    if (block.TryCounter() < FTryCount) {
        block.SetTryCounter(block.TryCounter() + 1);
        Resend(MainTask(), block);
        return;
    }
    MarkEnergyMistake(block, true);
    const bool readInWork = FHistOperation != choNone;
    if ((quality & kNoAnswer) == kNoAnswer) {
        SetChannelConnected(CurrChannel(), false);
        if ((ChannelConnected(kMainChannel) || ChannelConnected(kReserveChannel)) && ChanelSwitch() != csManual) {
            SetChangeChannel(true);
        } else {
            SetConnectedTag(false);
            SetBlocksFail(FState == ssTest ? nullptr : &block, kNoAnswer);
        }
    } else {
        SetBlocksFail(&block, quality);
    }
    if (readInWork)
        FailHistOperation(false);
    if (FState == ssPoll) {
        if (errorAnswer)
            FState = ssTest;
        else
            ++FBlockIndex;
    } else {
        FState = ssTest;
    }
}

// ---- decoders ----

TSetParamContext TSetCounter::ParamContext() const
{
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
    if (data.size() != SetEnergyAnswerLength(block.Param(), DeviceType())) {
        CountBadPacket();
        return kNoAnswer;
    }
    const TSetParamContext context = ParamContext();
    for (int i = 0; i < block.Tags().Count(); ++i) {
        auto* tag = static_cast<TMercuryTag*>(block.Tags().GetItem(i));
        if (!tag->Param())
            continue;
        try {
            tag->SetValue(SetEnergyValue(*tag->Param(), tag->vType(), data, context));
        } catch (const std::exception&) {
            tag->SetValue(Variant::Null());
        }
    }
    return OPC_QUALITY_GOOD;
}

uint16_t TSetCounter::DecodeParamsAnswer(TMercuryBlock& block, std::span<const uint8_t> data)
{
    const std::optional<size_t> length = SetParamsAnswerLength(block.Param(), block.SubParam(), DeviceType());
    if (length && data.size() != *length) {
        CountBadPacket();
        return kNoAnswer;
    }
    const TSetParamContext context = ParamContext();
    for (int i = 0; i < block.Tags().Count(); ++i) {
        auto* tag = static_cast<TMercuryTag*>(block.Tags().GetItem(i));
        if (!tag->Param())
            continue;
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
    return OPC_QUALITY_GOOD;
}

uint16_t TSetCounter::DecodeJournalAnswer(TMercuryBlock& block, std::span<const uint8_t> data)
{
    if (data.size() != SetJournalAnswerLength(block.Param())) {
        CountBadPacket();
        return kNoAnswer;
    }
    for (int i = 0; i < block.Tags().Count(); ++i) {
        auto* tag = static_cast<TMercuryTag*>(block.Tags().GetItem(i));
        if (!tag->Param())
            continue;
        if (const std::optional<Variant> value = SetJournalValue(block.Param(), *tag->Param(), data))
            tag->SetValue(*value);
    }
    return OPC_QUALITY_GOOD;
}

// ---- the read step ----

bool TSetCounter::AutoCorrectionDue()
{
    if (!FAutoCorrectTimeTag->HoldsFlag(true))
        return false;
    const TDateTimeParts time = DecodeDateTime(Now());
    if (time.Hour != FHourCorr || time.Minute != FMinCorr || time.Second != FSecondCorr) {
        FWasCorrection = false;
        return false;
    }
    if (FWasCorrection)
        return false;
    SetCommandTagValue(FCorrHour, Variant(static_cast<unsigned char>(time.Hour)));
    SetCommandTagValue(FCorrMinute, Variant(static_cast<unsigned char>(time.Minute)));
    SetCommandTagValue(FCorrSecond, Variant(static_cast<unsigned char>(time.Second)));
    FWasCorrection = true;
    return true;
}

bool TSetCounter::BlockDue(TMercuryBlock& block, uint64_t now)
{
    if (!block.Enable() || (block.PollOnce() && block.PolledOnce()))
        return false;
    if (block.Fail()) {
        if (now - block.LastPollTime() < FTryDelay)
            return false;
        block.SetFail(false);
    }
    const uint32_t period = block.GetPeriod(CurrChannel());
    if (block.LastPollTime() != 0 && now - block.LastPollTime() < period)
        return false;
    // Energies need the constant and both ratios; thresholds the constant and
    // the integration time.
    const auto null = [](const TMercuryTag* tag) { return tag->Value().IsNull(); };
    if (block.Energy() && (null(FATag) || null(FKnTag) || null(FKiTag)))
        return false;
    return !(block.PowerThreshHold() && (null(FATag) || null(FTi0Tag)));
}

TMercuryBlock* TSetCounter::NextDueBlock(uint64_t now)
{
    while (FBlockIndex < ReadBlocks().Count()) {
        auto* block = static_cast<TMercuryBlock*>(ReadBlocks().GetItem(FBlockIndex));
        if (BlockDue(*block, now))
            return block;
        ++FBlockIndex;
    }
    FBlockIndex = 0;
    return nullptr;
}

void TSetCounter::ProcessRead()
{
    // This model has no transformer-ratio block: its energies scale with 1.
    if (DeviceType() == dtSeb1TM02D) {
        FKnTag->SetValue(Variant(1));
        FKiTag->SetValue(Variant(1));
    }
    const uint64_t now = TickCount64();
    const bool expired = LinkExpired(now);
    if (!EnableTagValue()) {
        if (expired)
            SetSessionOpened(false);
        return;
    }
    if (expired && !(ConnectedTag() && ConnectedTag()->HoldsFlag(true)))
        SetSessionOpened(false);
    switch (FState) {
    case ssTest:
        if (FTestBlock->Fail() && now - FTestBlock->LastPollTime() < FTryDelay)
            return;
        FTestBlock->SetFail(false);
        SendRequest(MainTask(), *FTestBlock, CurrChannel());
        return;
    case ssOpenSession:
        SendRequest(MainTask(), *FOpenBlock, CurrChannel());
        return;
    case ssFix:
        SendRequest(MainTask(), *FFixBlock, CurrChannel());
        return;
    case ssCorrectTime:
        SendRequest(MainTask(), *FCorrectTimeBlock, CurrChannel());
        return;
    case ssPoll:
        break;
    }
    if (expired) {
        FState = ssTest;
        return;
    }
    if (AutoCorrectionDue() || FCorrCmdFlag) {
        FCorrCmdFlag = false;
        FState = ssCorrectTime;
        AddAppLog("Запуск процедуры корректировки времени устройства \"" + FullName() + "\"");
        SetStatus("Запуск процедуры корректировки времени");
        return;
    }
    if (FFixFlag) {
        FState = ssFix;
        FFixFlag = false;
        AddAppLog("Запуск процедуры фиксации данных устройства \"" + FullName() + "\"");
        return;
    }
    if (TMercuryBlock* block = NextDueBlock(now))
        SendRequest(MainTask(), *block, CurrChannel());
}

// ---- the probe of the other channel ----

void TSetCounter::CheckReserveChannel()
{
    TModbusTask& probe = ProbeTask();
    if (ReadBlocks().Count() == 0 || probe.Active())
        return;
    if (!EnableTagValue()) {
        probe.SetData(nullptr);
        return;
    }
    const int other = CurrChannel() == kMainChannel ? kReserveChannel : kMainChannel;
    const TChannel* channel = GetChannel(other);
    if (!channel || !channel->Connected()) {
        SetChannelConnected(other, false);
        return;
    }
    if (probe.Data()) {
        probe.SetData(nullptr);
        const bool good = SetProbeAnswerGood(probe.RecBuff(), LineAddress());
        SetChannelConnected(other, good);
        if (!good)
            SetSecondChannelFail(true);
        return;
    }
    const uint64_t now = TickCount64();
    if (SecondChannelFail() && now - SecondChannelTime() < FTryDelay)
        return;
    if (now - SecondChannelTime() < FTestPeriod)
        return;
    SetSecondChannelTime(now);
    SetSecondChannelFail(false);
    SendRequest(probe, *FTestBlock, other);
}

} // namespace quarn
