// TMercury230: requests through the Modbus request pool, the answer step
// with its retries and link states, the read step with the automatic clock
// correction and the pending commands, and the probe of the other channel.
#include "drivers/electricity/Mercury230.h"

#include "drivers/modbus/ModbusCRC.h"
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

} // namespace

uint8_t TMercury230::LineID() const
{
    try {
        return static_cast<uint8_t>(FLineIDTag->Value().AsInteger());
    } catch (const std::exception&) {
        return FID;
    }
}

bool TMercury230::LinkExpired(uint64_t now) const { return now - FLastPollTime >= FTestPeriod; }

// ---- requests ----

void TMercury230::SendRequest(TModbusTask& task, TMercuryBlock& block, int index)
{
    const uint8_t id = LineID();
    TMercuryFrame request;
    bool secret = false;
    if (index != CurrChannel()) {
        request = MercuryTestRequest(id);
    } else {
        switch (FState) {
        case msTest:
            request = MercuryTestRequest(id);
            break;
        case msOpenSession:
            request = MercuryOpenRequest(id, FUserLevel, FUserPassword, FHexPassword);
            secret = true;
            break;
        case msFix:
            request = MercuryFixRequest(id);
            break;
        case msCorrectTime: {
            const auto byteOf = [](const TSystemTag* tag) {
                try {
                    return static_cast<uint8_t>(tag->Value().AsInteger());
                } catch (const std::exception&) {
                    return uint8_t{0};
                }
            };
            request = MercuryCorrectTimeRequest(id, byteOf(FCorrSecond), byteOf(FCorrMinute), byteOf(FCorrHour));
            break;
        }
        case msPower:
            request = MercuryPowerRequest(id, FPowerCmd == 1);
            FPowerCmd = 0;
            break;
        case msPoll:
            request = block.Cmd() == 0x06 ? MercuryProfileRequest(id, static_cast<uint32_t>(FCurrentAddr), block.Bytes())
                                          : MercuryReadRequest(id, block.Cmd(), block.Param(), block.SubParam());
            break;
        }
    }
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    if (secret)
        task.MarkSecret(kMercuryPasswordOffset, kMercuryPasswordSize);
    task.SetTCP(false);
    QueueToPool(task, block, index, false);
}

// ---- the answer step ----

void TMercury230::ProcessAnswer()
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

uint16_t TMercury230::JudgeAnswer(TMercuryBlock& block, std::span<const uint8_t> answer)
{
    // Zero bytes after the close are taken into the frame: the decoders
    // judge the length, and a CRC ending in 00h needs its last byte.
    const size_t frameLength = FindRTUFrameEnds(answer).Last;
    if (frameLength == 0) {
        LogMessage("Несовпадение контрольной суммы!");
        CountBadPacket();
        return kNoAnswer;
    }
    const size_t payload = frameLength - 2;
    const std::span<const uint8_t> frame = answer.first(payload);
    if (frame[0] != LineID()) {
        LogMessage("Пришел ответ от устройства с другим номером!");
        CountBadPacket();
        return kNoAnswer;
    }
    if (payload == kMercuryStatusPayload && (frame[1] & 0x0F) != 0) {
        const uint8_t code = frame[1] & 0x0F;
        const std::string text = MercuryErrorText(code);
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
    const bool status = payload == kMercuryStatusPayload;
    uint16_t quality = kNoAnswer;
    switch (FState) {
    case msTest:
        if (status) {
            quality = OPC_QUALITY_GOOD;
            FState = FSessionOpenedTag->HoldsFlag(true) ? msPoll : msOpenSession;
        }
        break;
    case msOpenSession:
        if (status) {
            SetSessionOpened(true);
            for (TBlock* each : ReadBlocks())
                if (!each->Temporary()) {
                    each->SetLastPollTime(0);
                    each->SetPolledOnce(false);
                }
            FState = msPoll;
            quality = OPC_QUALITY_GOOD;
        } else {
            FState = msTest;
        }
        break;
    case msFix:
        if (status) {
            FState = msPoll;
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
    case msPoll:
        switch (block.Cmd()) {
        case 0x04:
            return DecodeTimeAnswer(block, answer, payload);
        case 0x05:
            return DecodeEnergy(block, answer, payload);
        case 0x06:
            return DecodeProfile(block, answer, payload);
        case 0x08:
            return DecodeParamsAnswer(block, answer, payload);
        default:
            return kNoAnswer;
        }
    case msCorrectTime:
        if (status) {
            const std::string text = "Успешно выполнена операция коррекции времени";
            SetStatus(text);
            LogMessage(text);
            FState = msPoll;
            quality = OPC_QUALITY_GOOD;
        }
        break;
    case msPower:
        if (status) {
            FState = msPoll;
            quality = OPC_QUALITY_GOOD;
        }
        break;
    }
    if (quality != OPC_QUALITY_GOOD)
        CountBadPacket();
    return quality;
}

void TMercury230::FinishExchange(TMercuryBlock& block, uint16_t quality, bool errorAnswer)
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
        SetAuxBlockResult(block, false);
        CountGoodPacket();
        block.SetFail(false);
        block.SetPolledOnce(block.PollOnce());
        SetChannelConnected(CurrChannel(), true);
        ++FBlockIndex;
        return;
    }
    if (block.TryCounter() < FTryCount) {
        block.SetTryCounter(block.TryCounter() + 1);
        Resend(MainTask(), block);
        return;
    }
    const bool readInWork = FHistOperation != choNone;
    if ((quality & kNoAnswer) == kNoAnswer) {
        SetChannelConnected(CurrChannel(), false);
        if ((ChannelConnected(kMainChannel) || ChannelConnected(kReserveChannel)) && ChanelSwitch() != csManual) {
            SetChangeChannel(true);
        } else {
            SetConnectedTag(false);
            SetBlocksFail(FState == msTest ? nullptr : &block, kNoAnswer);
            if (readInWork)
                FailHistOperation(false);
        }
    } else {
        SetBlocksFail(&block, quality);
        if (readInWork && &block != FPowerLossBlock)
            FailHistOperation(false);
    }
    // After the block's tags took the fail rule: a refused loss flag reads False.
    SetAuxBlockResult(block, true);
    if (FState == msPoll) {
        if (errorAnswer)
            FState = msTest;
        else
            ++FBlockIndex;
    } else {
        FState = msTest;
    }
}

// ---- the read step ----

bool TMercury230::AutoCorrectionDue()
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

bool TMercury230::RatiosMissing() const { return FKiTag->Value().IsNull() || FKuTag->Value().IsNull(); }

bool TMercury230::BlockDue(TMercuryBlock& block, uint64_t now)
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
    return !(block.Energy() && FUseKoef == ktDevice && RatiosMissing());
}

TMercuryBlock* TMercury230::NextDueBlock(uint64_t now)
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

void TMercury230::ProcessRead()
{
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
    case msTest:
        if (FTestBlock->Fail() && now - FTestBlock->LastPollTime() < FTryDelay)
            return;
        FTestBlock->SetFail(false);
        SendRequest(MainTask(), *FTestBlock, CurrChannel());
        return;
    case msOpenSession:
        SendRequest(MainTask(), *FOpenBlock, CurrChannel());
        return;
    case msFix:
        SendRequest(MainTask(), *FFixBlock, CurrChannel());
        return;
    case msCorrectTime:
        SendRequest(MainTask(), *FCorrectTimeBlock, CurrChannel());
        return;
    case msPower:
        SendRequest(MainTask(), *FPowerCmdBlock, CurrChannel());
        return;
    case msPoll:
        break;
    }
    if (expired) {
        FState = msTest;
        return;
    }
    if (AutoCorrectionDue() || FCorrCmdFlag) {
        FCorrCmdFlag = false;
        FState = msCorrectTime;
        AddAppLog("Запуск процедуры корректировки времени устройства \"" + FullName() + "\"");
        SetStatus("Запуск процедуры корректировки времени");
        return;
    }
    if (FFixFlag) {
        FState = msFix;
        FFixFlag = false;
        AddAppLog("Запуск процедуры фиксации данных устройства \"" + FullName() + "\"");
        return;
    }
    if (FPowerCmd != 0) {
        FState = msPower;
        AddAppLog(std::string(FPowerCmd == 1 ? "Запуск процедуры включения нагрузки устройства \""
                                             : "Запуск процедуры выключения нагрузки устройства \"") +
                  FullName() + "\"");
        return;
    }
    if (TMercuryBlock* block = NextDueBlock(now))
        SendRequest(MainTask(), *block, CurrChannel());
}

// ---- the probe of the other channel ----

void TMercury230::CheckReserveChannel()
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
        const std::span<const uint8_t> answer = probe.RecBuff();
        const bool good = answer.size() >= kMinRTUFrameSize && CheckCRC16(answer) && answer[0] == LineID() &&
                          (answer[1] & 0x0F) == 0;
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
