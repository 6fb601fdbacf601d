// TVKT7Device on the polling thread: the read step that walks the session,
// the answer step with its repeats and new sessions, the ready check, the
// probe of the other channel and the system-tag commands.
#include "drivers/field/vkt7/VKT7Device.h"

#include "drivers/field/vkt7/VKT7Decoders.h"
#include "engine/TagQuality.h"
#include "platform/Clock.h"

#include <algorithm>
#include <limits>

namespace quarn {

namespace {

// Tells which states send a write. SendRequest takes the function code from it and ProcessAnswer
// the code it expects back, so a new state that writes must be listed here or its answers will be
// refused.
bool IsWriteState(TVKT7State state)
{
    switch (state) {
    case vkt7stSeans:
    case vkt7stProperties:
    case vkt7stSetElProp:
    case vkt7stCurrValues:
    case vkt7stTotalValues:
    case vkt7stSetReadCurrVal:
    case vkt7stSetReadTotalVal:
        return true;
    default:
        return false;
    }
}

// One entry of an element-list selection.
void AppendElement(std::vector<uint8_t>& body, uint8_t element, uint16_t length)
{
    // Six bytes per entry, the length low byte first: element 9 with length 2 gives 09 00 00 40 02
    // 00. SendRequest multiplies by this size when it writes the byte count.
    body.insert(body.end(), {element, 0x00, 0x00, 0x40, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
}

bool PeriodPassed(uint64_t now, uint64_t last, uint32_t period)
{
    // The limit itself counts as passed: with now 65000, last 5000 and period 60000 the result is
    // true.
    return now - last >= period;
}

} // namespace

uint8_t TVKT7Device::Address() const
{
    // The value of the number tag comes first; the stored setting is used when that value does not
    // convert to a number.
    try {
        return static_cast<uint8_t>(IDTag()->Value().AsUInt64());
    } catch (const std::exception&) {
        return FID;
    }
}

uint8_t TVKT7Device::ExtAddress() const
{
    // The same rule for the extended number. FExtIDTag must already be set, as it is used without
    // a null check.
    try {
        return static_cast<uint8_t>(FExtIDTag->Value().AsUInt64());
    } catch (const std::exception&) {
        return FExtID;
    }
}

// ---- requests ----

void TVKT7Device::SendRequest(TChannelTask& task, TVKT7Block& block, int index, TVKT7State state)
{
    // Stays empty for the read states, which send nothing after the register count.
    std::vector<uint8_t> body;
    uint8_t function = IsWriteState(state) ? kVKT7Write : kVKT7Read;
    switch (state) {
    case vkt7stSeans:
        body = {0xCC, 0x80, 0x00, 0x00, 0x00};
        break;
    case vkt7stProperties:
        body = {0x02, 0x06, 0x00};
        break;
    case vkt7stCurrValues:
        body = {0x02, 0x04, 0x00};
        break;
    case vkt7stTotalValues:
        body = {0x02, 0x05, 0x00};
        break;
    case vkt7stSetElProp:
        // The byte count has one byte to fit in. The value tables hold 18 different properties, so
        // the largest count here is 108.
        body.push_back(static_cast<uint8_t>(6 * FPropertiesList.size()));
        for (uint8_t property : FPropertiesList)
            AppendElement(body, property, 1);
        break;
    case vkt7stSetReadCurrVal:
    case vkt7stSetReadTotalVal:
        // The longest possible list is the 23 current values, which gives 138. The lengths come
        // from the parameters, so they must be known before a value selection is sent.
        body.push_back(static_cast<uint8_t>(6 * FActiveParams.size()));
        for (const TVKT7Param* param : FActiveParams)
            AppendElement(body, param->ParamNum(), param->DataSize());
        break;
    default:
        break;
    }
    const std::vector<uint8_t> request =
        BuildVKT7Request(FAddrType, ExtAddress(), Address(), function, block.Addr(), block.RegsCount(), body);
    // The request stays in the task's send buffer, which is what lets ProcessAnswer repeat it
    // without building it again.
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    QueueRequest(task, block, index);
}

// ---- the active element lists ----

void TVKT7Device::CollectActiveParams(TTagsList& tags, bool clear)
{
    if (clear)
        FActiveParams.clear();
    for (int i = 0; i < tags.Count(); ++i) {
        const auto* tag = dynamic_cast<const TVKT7Tag*>(tags.GetItem(i));
        // Two tags may be bound to one parameter, which must still be selected once. The order of
        // first appearance is kept, and the same list later goes to the decoder.
        if (tag && tag->Param() && std::find(FActiveParams.begin(), FActiveParams.end(), tag->Param()) == FActiveParams.end())
            FActiveParams.push_back(tag->Param());
    }
    // Rebuilt from the whole parameter list, also when that list was extended and not cleared.
    // t1_1, t2_1 and P1_1 give the two entries 57 and 61.
    FPropertiesList.clear();
    for (const TVKT7Param* param : FActiveParams)
        if (std::find(FPropertiesList.begin(), FPropertiesList.end(), param->PropNum()) == FPropertiesList.end())
            FPropertiesList.push_back(param->PropNum());
}

// Drops the parameters that are not in the meter's active list and keeps the order of the rest.
// FPropertiesList is left as it was, since the value selection does not use it.
void TVKT7Device::FilterActiveParams()
{
    std::erase_if(FActiveParams, [this](const TVKT7Param* param) {
        return std::find(FDeviceActiveParams.begin(), FDeviceActiveParams.end(), param) == FDeviceActiveParams.end();
    });
}

void TVKT7Device::FillBlockTags(TVKT7Block& block, TVKT7Block& owner)
{
    // The list is rebuilt from the device's tags, so calling this again adds no duplicates. Tags
    // of another class or without a parameter are passed over.
    block.Tags().Clear();
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TVKT7Tag*>(Tags().GetItem(i));
        if (tag && tag->Param() && tag->Param()->Block() == &owner)
            block.Tags().Add(tag);
    }
}

bool TVKT7Device::FillDueRecordTags(TVKT7Block& block)
{
    // Records are timed per tag, by its own last read and its period on the current channel, while
    // current and integral values are timed per block. Tags that are not due stay out of the list
    // and are not updated by this read.
    const uint64_t now = TickCount64();
    block.Tags().Clear();
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TVKT7Tag*>(Tags().GetItem(i));
        if (tag && tag->Param() && tag->Param()->Block() == &block &&
            PeriodPassed(now, tag->LastReadTime(), tag->GetPeriod(CurrChannel())))
            block.Tags().Add(tag);
    }
    return block.Tags().Count() > 0;
}

// ---- the read step ----

void TVKT7Device::ProcessRead()
{
    // One call either queues a single request or moves the state past a block with nothing to do
    // and returns; the next call goes on from there.
    const uint64_t now = TickCount64();
    // Zero means no pause is running. With the default delay of 30000 a failed session stays
    // silent for that many milliseconds before its opening is sent again.
    if (FFailTime != 0) {
        if (now - FFailTime < FTryDelay)
            return;
        FFailTime = 0;
    }
    if (!EnableTagValue())
        return;
    const int channel = CurrChannel();
    if (Tags().Count() == 0) {
        // Nothing to read: a session is opened only once the session
        // block's period has passed, which keeps the line's state known.
        FCurrentState = vkt7stSeans;
        if (!PeriodPassed(now, FBlocks.StartSeans->LastPollTime(), FBlocks.StartSeans->GetPeriod(channel)))
            return;
        // Stamped before sending, so a failed opening also waits out the period. With no tags the
        // state is set back to the opening on each pass, so the version request never follows.
        FBlocks.StartSeans->SetLastPollTime(now);
    }
    TVKT7Block* chosen = nullptr;
    FCurrentBlock = nullptr;
    switch (FCurrentState) {
    case vkt7stSeans:
        chosen = FBlocks.StartSeans;
        break;
    case vkt7stVersion:
        chosen = FBlocks.Data;
        // The version is read through the data register but carries no tag values, so the block
        // goes out without tags.
        chosen->Tags().Clear();
        break;
    case vkt7stProperties:
        chosen = FBlocks.SetDataType;
        break;
    case vkt7stSetElProp: {
        TVKT7Block& list = *FBlocks.SetActiveElements;
        list.Tags().Clear();
        for (int i = 0; i < Tags().Count(); ++i) {
            auto* tag = dynamic_cast<TVKT7Tag*>(Tags().GetItem(i));
            if (!tag || !tag->Param())
                continue;
            TVKT7Param* param = tag->Param();
            // Decimal places matter for current and integral values alone; record parameters are
            // not part of this selection.
            if (param->Block() != FBlocks.Data && param->Block() != FBlocks.TotalData)
                continue;
            // A parameter such as NS_1 has no property to ask for, so its decimal places are set
            // to zero here.
            if (param->PropNum() == kVKT7NoElement)
                param->SetPoints(0);
            else
                list.Tags().Add(tag);
        }
        FOldState = vkt7stSeans; // the selection is replaced
        // With no property to ask for, both property steps are skipped and the session goes
        // straight to the active elements.
        if (list.Tags().Count() == 0) {
            FCurrentState = vkt7stGetActiveCurrVal;
            return;
        }
        // Fills FActiveParams and FPropertiesList together. The request is built from the property
        // list and the next state's answer is decoded with both, so neither may change in between.
        CollectActiveParams(list.Tags(), true);
        chosen = &list;
        break;
    }
    case vkt7stGetElProp:
        chosen = FBlocks.Data;
        for (TVKT7Block* block : {FBlocks.Data, FBlocks.TotalData}) {
            FillBlockTags(*block, *block);
            // Each value block gets, for both channels, the shortest period among its tags: tags
            // at 10000 and 60000 make the block due after 10000. A block without tags keeps the
            // period it had.
            for (int index = 0; index < 2; ++index) {
                uint32_t period = std::numeric_limits<uint32_t>::max();
                for (int i = 0; i < block->Tags().Count(); ++i)
                    period = std::min(period, block->Tags().GetItem(i)->GetPeriod(index));
                if (block->Tags().Count() > 0)
                    block->SetPeriod(index, period);
            }
        }
        break;
    case vkt7stCurrValues:
    case vkt7stTotalValues: {
        // Both kinds go through the same steps and differ in block, read state and the state that
        // follows.
        const bool current = FCurrentState == vkt7stCurrValues;
        TVKT7Block& values = current ? *FBlocks.Data : *FBlocks.TotalData;
        // The data block carried the integral tags for their read: it takes
        // its own again, or the integral parameters would be read as current values.
        if (current)
            FillBlockTags(values, values);
        const bool due =
            values.Tags().Count() > 0 && PeriodPassed(now, values.LastPollTime(), values.GetPeriod(channel));
        // A block that is not due costs no request: current values hand over to integral values,
        // and those to device information.
        if (!due) {
            FCurrentState = current ? vkt7stTotalValues : vkt7stGetDeviceInfo;
            return;
        }
        const TVKT7State read = current ? vkt7stGetReadCurrVal : vkt7stGetReadTotalVal;
        // FOldState names the last successful read whose selection still stands. If it is this
        // kind, the type and list requests are saved and the read is sent directly.
        if (FOldState == read) {
            FCurrentState = read; // the meter still has this selection
            return;
        }
        // These tags are remembered on the selection block, because the read two states later
        // takes them from there.
        FBlocks.SetActiveElements->Tags().Clear();
        for (int i = 0; i < values.Tags().Count(); ++i)
            FBlocks.SetActiveElements->Tags().Add(values.Tags().GetItem(i));
        CollectActiveParams(FBlocks.SetActiveElements->Tags(), true);
        // Must follow the collection, which fills the list again with parameters the meter may not
        // have active.
        FilterActiveParams();
        // The lists no longer say what the meter has selected, whether or
        // not this selection is sent: no shortcut past it until a read works.
        FOldState = vkt7stSeans;
        // None of the wanted parameters is active in the meter, so the cycle moves on without
        // sending an empty selection.
        if (FActiveParams.empty()) {
            FCurrentState = current ? vkt7stTotalValues : vkt7stGetDeviceInfo;
            return;
        }
        chosen = FBlocks.SetDataType;
        break;
    }
    case vkt7stGetActiveCurrVal:
        chosen = FBlocks.GetActiveElements;
        break;
    case vkt7stSetReadCurrVal:
    case vkt7stSetReadTotalVal:
        chosen = FBlocks.SetActiveElements;
        break;
    case vkt7stGetReadCurrVal:
    case vkt7stGetReadTotalVal:
        // Both kinds are read through the data block, which borrows the tags of the last
        // selection. ProcessAnswer later reports the tags found on it, so they must match what was
        // selected.
        chosen = FBlocks.Data;
        chosen->Tags().Clear();
        for (int i = 0; i < FBlocks.SetActiveElements->Tags().Count(); ++i)
            chosen->Tags().Add(FBlocks.SetActiveElements->Tags().GetItem(i));
        break;
    case vkt7stGetDeviceInfo:
    case vkt7stGetDateInterval:
    case vkt7stGetDateTime: {
        TVKT7Block* record = FCurrentState == vkt7stGetDeviceInfo     ? FBlocks.DeviceInfo
                             : FCurrentState == vkt7stGetDateInterval ? FBlocks.DateInterval
                                                                      : FBlocks.GetDateTime;
        // Nothing due in this record, so the next one is tried on the next call; after the clock
        // the cycle returns to current values.
        if (!FillDueRecordTags(*record)) {
            FCurrentState = FCurrentState == vkt7stGetDeviceInfo     ? vkt7stGetDateInterval
                            : FCurrentState == vkt7stGetDateInterval ? vkt7stGetDateTime
                                                                     : vkt7stCurrValues;
            return;
        }
        chosen = record;
        break;
    }
    }
    FCurrentBlock = chosen;
    // Reset for a new request only. Repeats are queued from ProcessAnswer and do not pass here, so
    // their count is kept.
    chosen->SetTryCounter(0);
    SendRequest(*Task(), *chosen, channel, FCurrentState);
}

// ---- the answer step ----

void TVKT7Device::AnswerError(const std::string& text)
{
    LogMessage(text);
    CountBadPacket();
}

uint16_t TVKT7Device::AcceptAnswer(const TVKT7Answer& answer)
{
    // Returns true when the register differs, and has then already logged and counted the error,
    // so the caller just returns the failure.
    const auto wrongRegister = [&](uint16_t reg) {
        if (answer.Register() == reg)
            return false;
        AnswerError("Несовпадение адреса в запросе и ответе!");
        return true;
    };
    const auto decoded = [&](uint16_t result) {
        if (result == OPC_QUALITY_GOOD)
            return true;
        AnswerError("Ошибка при разборе пакета с данными от вычислителя!");
        return false;
    };
    // Decoders read only what the checked frame holds.
    std::span<const uint8_t> data;
    // Computed for every state but used by those that decode data. In a write answer the third
    // byte belongs to the register, so the result means nothing there.
    const bool whole = answer.ReadData(data);
    const uint64_t now = TickCount64();
    switch (FCurrentState) {
    case vkt7stSeans:
        if (wrongRegister(0x3FFF))
            return OPC_QUALITY_DEVICE_FAILURE;
        // A new session leaves the tags uncertain until their values are read again.
        SetBlockTagsQuality(OPC_QUALITY_UNCERTAIN, nullptr);
        ReportTags(Tags());
        // The new session has no selection yet, so the shortcut to a values read is closed.
        FOldState = vkt7stSeans;
        FCurrentState = vkt7stVersion;
        return OPC_QUALITY_GOOD;
    case vkt7stVersion:
        // Frame comes without its CRC, so 177 bytes here plus 2 make the expected 179. The length
        // is the only check; the content is not decoded.
        if (answer.Frame.size() + 2 != kVersionAnswerSize) {
            AnswerError("Некорректный ответ на запрос получения версии!");
            return OPC_QUALITY_DEVICE_FAILURE;
        }
        FCurrentState = vkt7stProperties;
        return OPC_QUALITY_GOOD;
    case vkt7stProperties:
    case vkt7stCurrValues:
    case vkt7stTotalValues:
        if (wrongRegister(0x3FFD))
            return OPC_QUALITY_DEVICE_FAILURE;
        // The three type selections are answered with the same register, so the state alone tells
        // which list comes next.
        FCurrentState = FCurrentState == vkt7stProperties ? vkt7stSetElProp
                        : FCurrentState == vkt7stCurrValues ? vkt7stSetReadCurrVal
                                                            : vkt7stSetReadTotalVal;
        return OPC_QUALITY_GOOD;
    case vkt7stSetElProp:
    case vkt7stSetReadCurrVal:
    case vkt7stSetReadTotalVal:
        // The same register as the session opening, which is why a matching answer is understood
        // through the current state.
        if (wrongRegister(0x3FFF))
            return OPC_QUALITY_DEVICE_FAILURE;
        FCurrentState = FCurrentState == vkt7stSetElProp      ? vkt7stGetElProp
                        : FCurrentState == vkt7stSetReadCurrVal ? vkt7stGetReadCurrVal
                                                                : vkt7stGetReadTotalVal;
        return OPC_QUALITY_GOOD;
    case vkt7stGetElProp:
        // An incomplete answer never reaches the decoder and fails like a decoding error; the
        // state stays put, so the request can be repeated.
        if (!decoded(whole ? VKT7ParseProperties(data, FPropertiesList, FActiveParams) : OPC_QUALITY_DEVICE_FAILURE))
            return OPC_QUALITY_DEVICE_FAILURE;
        FCurrentState = vkt7stGetActiveCurrVal;
        return OPC_QUALITY_GOOD;
    case vkt7stGetActiveCurrVal:
        // FDeviceActiveParams is what FilterActiveParams checks every later selection against, so
        // this step comes before the first values read.
        if (!decoded(whole ? VKT7ParseActiveElements(data, FParams, FDeviceActiveParams) : OPC_QUALITY_DEVICE_FAILURE))
            return OPC_QUALITY_DEVICE_FAILURE;
        FCurrentState = vkt7stCurrValues;
        return OPC_QUALITY_GOOD;
    case vkt7stGetReadCurrVal:
    case vkt7stGetReadTotalVal: {
        if (!decoded(whole ? VKT7ParseValues(data, FActiveParams, now) : OPC_QUALITY_DEVICE_FAILURE))
            return OPC_QUALITY_DEVICE_FAILURE;
        ReportTags(FCurrentBlock->Tags());
        // Taken before FCurrentState changes below, as the block to stamp and the next state both
        // depend on it.
        const bool current = FCurrentState == vkt7stGetReadCurrVal;
        // Set after a successful decode, so a failed read never opens the shortcut.
        FOldState = FCurrentState;
        (current ? FBlocks.Data : FBlocks.TotalData)->SetLastPollTime(now);
        FCurrentState = current ? vkt7stTotalValues : vkt7stGetDeviceInfo;
        return OPC_QUALITY_GOOD;
    }
    case vkt7stGetDeviceInfo:
    case vkt7stGetDateInterval:
    case vkt7stGetDateTime: {
        TTagsList& tags = FCurrentBlock->Tags();
        // The three records share one path; the state picks the decoder, and the tags are those
        // found due when the request was sent.
        const uint16_t result = !whole                                  ? OPC_QUALITY_DEVICE_FAILURE
                                : FCurrentState == vkt7stGetDeviceInfo   ? VKT7ParseDeviceInfo(data, tags, now)
                                : FCurrentState == vkt7stGetDateInterval ? VKT7ParseDateInterval(data, tags, now)
                                                                         : VKT7ParseDateTime(data, tags, now);
        if (!decoded(result))
            return OPC_QUALITY_DEVICE_FAILURE;
        ReportTags(tags);
        FCurrentState = FCurrentState == vkt7stGetDeviceInfo     ? vkt7stGetDateInterval
                        : FCurrentState == vkt7stGetDateInterval ? vkt7stGetDateTime
                                                                 : vkt7stCurrValues;
        return OPC_QUALITY_GOOD;
    }
    }
    return OPC_QUALITY_DEVICE_FAILURE;
}

void TVKT7Device::ProcessAnswer()
{
    // The cast relies on SendRequest, which queues nothing but blocks of this class.
    auto* block = static_cast<TVKT7Block*>(TakeAnswerBlock());
    if (!block)
        return;
    TChannelTask& task = *Task();
    // This code stands when nothing was received, the CRC failed or another device answered, so
    // those cases count as a communication failure.
    uint16_t code = OPC_QUALITY_COMM_FAILURE;
    if (task.RecSize() > 0) {
        CountReceivedPacket();
        const TVKT7Answer answer =
            CheckVKT7Answer(task.RecBuff(), FAddrType, Address(), ExtAddress(),
                            IsWriteState(FCurrentState) ? kVKT7Write : kVKT7Read);
        if (answer.Fault == vafCRC || answer.Fault == vafForeign) {
            AnswerError(VKT7FaultText(answer.Fault));
        } else {
            // A frame with a good CRC and the right address proves the meter is there, even if it
            // refuses the request.
            SetConnectedTag(true);
            if (answer.Fault == vafException) {
                code = OPC_QUALITY_DEVICE_FAILURE;
                CountBadPacket();
            } else if (answer.Fault == vafFunction) {
                code = OPC_QUALITY_DEVICE_FAILURE;
                AnswerError(VKT7FaultText(answer.Fault));
            } else {
                // AcceptAnswer reports the tags of this block, so it is set first.
                FCurrentBlock = block;
                code = AcceptAnswer(answer);
            }
        }
    }
    if (code == OPC_QUALITY_GOOD) {
        CountGoodPacket();
        SetChannelConnected(CurrChannel(), true);
        return;
    }
    // The first sending is not counted: with the default of 3 a request goes out up to four times
    // before the session is given up.
    if (block->TryCounter() < FTryCount) {
        block->SetTryCounter(block->TryCounter() + 1);
        QueueRequest(task, *block, CurrChannel()); // the same bytes again
        return;
    }
    RequestFailed(code);
}

void TVKT7Device::RequestFailed(uint16_t quality)
{
    // Whatever step failed, the session starts again from the opening.
    FCurrentState = vkt7stSeans;
    bool failTags = true;
    if (IsLineLoss(quality)) {
        // On a lost line the other channel is tried first. If it takes over, the tags keep their
        // quality, the connected tag is untouched and no pause begins.
        failTags = !HandOverLostLine();
        if (failTags)
            SetConnectedTag(false);
    }
    if (failTags) {
        FFailTime = TickCount64();
        for (int i = 0; i < Tags().Count(); ++i) {
            TTag* tag = Tags().GetItem(i);
            if (auto* own = dynamic_cast<TVKT7Tag*>(tag))
                own->SetLastReadTime(0);
            tag->SetQuality(quality);
        }
    }
    ReportTags(Tags());
}

// ---- the ready check and the probe ----

bool TVKT7Device::CheckReady()
{
    // The common check fails blocks and tags with 08h once per loss and
    // ends pending history reads and write tasks as failed.
    return CheckChannelReady();
}

TDevice::TProbeChoice TVKT7Device::ChooseProbe(int)
{
    // The probe uses the session opening's block, once per kProbePeriod, with the same delay after
    // a failure as the main session.
    return {FBlocks.StartSeans, kProbePeriod, FTryDelay};
}

TDevice::TProbeVerdict TVKT7Device::JudgeProbeAnswer(TChannelTask& probe, int)
{
    // Judged as the answer step judges, prefix and all; the meter may
    // refuse the opening with an exception and still be there.
    const TVKT7Answer answer = CheckVKT7Answer(probe.RecBuff(), FAddrType, Address(), ExtAddress(), kVKT7Write);
    // An answer with an unexpected function code also counts, since the question is whether the
    // meter replies on this channel and not what it says.
    const bool answered = probe.RecSize() > 0 && answer.Fault != vafCRC && answer.Fault != vafForeign;
    return answered ? pvAnswered : pvFailed;
}

bool TVKT7Device::SendProbe(TChannelTask& probe, TBlock& block, int other)
{
    // Its own session opening: the main session's state and block stay as they are.
    SendRequest(probe, static_cast<TVKT7Block&>(block), other, vkt7stSeans);
    // The request was built for the channel given by the caller and queued on the probe's own
    // task.
    return true;
}

// ---- system tags ----

void TVKT7Device::ProcessSystemTag(TTag& tag)
{
    // A write to the extended number is taken as a change of setting; the other system tags go to
    // the common handling.
    if (&tag == FExtIDTag) {
        AcceptSettingWrite(tag);
        return;
    }
    TDevice::ProcessSystemTag(tag);
}

} // namespace quarn
