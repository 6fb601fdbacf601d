// TMercury230: its requests, the judging of its answers, the load
// switching command and its probe answer; the link's steps are the meter
// base's.
#include "drivers/electricity/Mercury230.h"

#include "drivers/modbus/ModbusCRC.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/TagQuality.h"
#include "engine/channels/Channel.h"
#include "foundation/AppLog.h"
#include "platform/Clock.h"

namespace quarn {

// The line address for both requests and answer checks. The tag is preferred over the stored
// setting, so a value written at run time takes effect; a value that cannot be read as a number
// falls back to FID.
uint8_t TMercury230::LineID() const
{
    try {
        return static_cast<uint8_t>(FLineIDTag->Value().AsInteger());
    } catch (const std::exception&) {
        return FID;
    }
}

// ---- requests ----

void TMercury230::SendRequest(TModbusTask& task, TMercuryBlock& block, int index)
{
    const uint8_t id = LineID();
    TMercuryFrame request;
    bool secret = false;
    // The channel not in use gets a plain test request whatever the state, the kind of answer
    // ProbeAnswerGood checks.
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
            // Cleared once the request is built, after its value has chosen on or off, so
            // StartOwnCommand does not start the same switching again.
            FPowerCmd = 0;
            break;
        case msPoll:
            request = block.Cmd() == 0x06 ? MercuryProfileRequest(id, static_cast<uint32_t>(FCurrentAddr), block.Bytes())
                                          : MercuryReadRequest(id, block.Cmd(), block.Param(), block.SubParam());
            break;
        }
    }
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    // Marking follows SetSendBuff because the offset, three bytes past the address, command and
    // level, refers to the bytes placed there.
    if (secret)
        task.MarkSecret(kMercuryPasswordOffset, kMercuryPasswordSize);
    task.SetTCP(false);
    QueueToPool(task, block, index, false);
}

// ---- the answer step ----

uint16_t TMercury230::JudgeAnswer(TMercuryBlock& block, std::span<const uint8_t> answer)
{
    // Zero bytes after the close are taken into the frame: the decoders
    // judge the length, and a CRC ending in 00h needs its last byte.
    const size_t frameLength = FindRTUFrameEnds(answer).Last;
    if (frameLength == 0) {
        LogMessage("Несовпадение контрольной суммы!");
        CountBadPacket();
        return OPC_QUALITY_COMM_FAILURE;
    }
    const size_t payload = frameLength - 2;
    const std::span<const uint8_t> frame = answer.first(payload);
    if (frame[0] != LineID()) {
        LogMessage("Пришел ответ от устройства с другим номером!");
        CountBadPacket();
        return OPC_QUALITY_COMM_FAILURE;
    }
    // A refusal is recognised by its length as well as its code, because in a longer answer the
    // second byte is data. A payload of the address and 05h gives code 5, the closed channel.
    if (payload == kMercuryStatusPayload && (frame[1] & 0x0F) != 0) {
        const uint8_t code = frame[1] & 0x0F;
        return RefuseRequest(block, code, MercuryErrorText(code));
    }
    if (FState != msPoll)
        return JudgeLinkAnswer(payload == kMercuryStatusPayload);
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
        return OPC_QUALITY_COMM_FAILURE;
    }
}

// A lost line ends the history read unless the channel is being changed. Other failures end it
// too, except on the power loss block, whose failure SetAuxBlockResult turns into a plain "false".
bool TMercury230::FailEndsHistoryRead(const TMercuryBlock& block, uint16_t quality, bool channelChange) const
{
    if (IsLineLoss(quality))
        return !channelChange;
    return &block != FPowerLossBlock;
}

// ---- the read step ----

bool TMercury230::RatiosMissing() const { return FKiTag->Value().IsNull() || FKuTag->Value().IsNull(); }

// Holds energy blocks back while the device's ratios are selected but not yet read, so that values
// are not scaled without them. Manual ratios or none cause no wait.
bool TMercury230::BlockWaitsForValues(const TMercuryBlock& block) const
{
    return block.Energy() && FUseKoef == ktDevice && RatiosMissing();
}

TMercuryBlock* TMercury230::StateBlock(TMeterState state) const
{
    return state == msPower ? FPowerCmdBlock : TElectricCounter::StateBlock(state);
}

// Returns true when it has claimed the link for a load command. FPowerCmd stays set here because
// SendRequest still needs it to tell on from off.
bool TMercury230::StartOwnCommand()
{
    if (FPowerCmd != 0) {
        FState = msPower;
        AddAppLog(std::string(FPowerCmd == 1 ? "Запуск процедуры включения нагрузки устройства \""
                                             : "Запуск процедуры выключения нагрузки устройства \"") +
                  FullName() + "\"");
        return true;
    }
    return false;
}

// ---- the probe of the other channel ----

bool TMercury230::ProbeAnswerGood(std::span<const uint8_t> answer) const
{
    // The size is checked first, so the CRC check and the two indexed bytes have data to look at.
    return answer.size() >= kMinRTUFrameSize && CheckCRC16(answer) && answer[0] == LineID() && (answer[1] & 0x0F) == 0;
}

} // namespace quarn
