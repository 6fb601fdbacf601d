// TElectricCounter: the link every meter of the base keeps the same way:
// the session's system tags and settings, the answer step with its retries
// and link states, the read step with the automatic clock correction and
// the fix command, and what probes the other channel. The meters build the
// requests and judge the answers.
#include "drivers/electricity/ElectricCounter.h"

#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"
#include "foundation/Xml.h"
#include "platform/Clock.h"

#include <algorithm>
#include <functional>

namespace quarn {

namespace {

// The task's untyped Data holds the block whose request is in flight. The cast is unchecked, so
// nothing but a TMercuryBlock may be stored there for these meters.
TMercuryBlock* BlockOf(const TChannelTask& task) { return static_cast<TMercuryBlock*>(task.Data()); }

} // namespace

// ---- settings and system tags ----

void TElectricCounter::SetCorrectionTime(uint8_t hour, uint8_t minute, uint8_t second)
{
    // Nothing is checked against the clock here. A value such as minute 75 is kept, but it can
    // never equal the current time in AutoCorrectionDue, so the automatic correction would not
    // start.
    FHourCorr = hour;
    FMinCorr = minute;
    FSecondCorr = second;
}

TGroup* TElectricCounter::AddSystemSubGroup(const std::string& name)
{
    auto* group = new TGroup;
    group->SetName(name);
    group->SetParent(SystemGroup());
    SystemGroups().Add(group);
    return group;
}

// Must run before StartLink and SetStatus, which use FCorrState without a null check. The tags
// created here with true are the ones ProcessSystemTag handles itself; SessionOpened, FixTime and
// Status are set by the link alone.
void TElectricCounter::CreateSessionTags(VARTYPE idType, const Variant& idZero)
{
    TStatisticsTags choice;
    choice.ID = false; // comes after the session tags
    CreateStatisticsTags(choice);
    FSessionOpenedTag = AddSystemTag("SessionOpened", VT_BOOL, Variant(false), false, "Сессия открыта");
    FFix = AddSystemTag("Fix", VT_BOOL, Variant(false), true, "Команда фиксации данных в счетчике");
    FFixTime = AddSystemTag("FixTime", VT_DATE, Variant::FromDateTime(0), false,
                            "Дата и время фиксации данных в счетчике");
    FLineIDTag = AddSystemTag("ID", idType, idZero, true, "Сетевой номер устройства");

    TGroup* correction = AddSystemSubGroup("Time Correction");
    const unsigned char zero = 0;
    FCorrSecond = AddSystemTag("Second", VT_UI1, Variant(zero), true, "Секунда для коррекции времени счетчика");
    FCorrMinute = AddSystemTag("Minute", VT_UI1, Variant(zero), true, "Минута для коррекции времени счетчика");
    FCorrHour = AddSystemTag("Hour", VT_UI1, Variant(zero), true, "Час для коррекции времени счетчика");
    FCorrCmd = AddSystemTag("Correct", VT_BOOL, Variant(false), true, "Команда коррекции времени счетчика");
    FCorrState = AddSystemTag("Status", VT_BSTR, Variant(""), false, "Результат по последней коррекции");
    FAutoCorrectTimeTag = AddSystemTag("Auto", VT_BOOL, Variant(false), true, "Автоматическая коррекция времени");
    for (TSystemTag* tag : {FCorrSecond, FCorrMinute, FCorrHour, FCorrCmd, FCorrState, FAutoCorrectTimeTag})
        tag->SetGroup(correction);
}

void TElectricCounter::AssignLink(const TElectricCounter& source)
{
    FTryDelay = source.FTryDelay;
    FTryCount = source.FTryCount;
    FTestPeriod = source.FTestPeriod;
    FAutoCorrectTime = source.FAutoCorrectTime;
    FHourCorr = source.FHourCorr;
    FMinCorr = source.FMinCorr;
    FSecondCorr = source.FSecondCorr;
    // The groups of this device must be in place before this point: each copied tag is attached to
    // the group here that has the same full name, and a tag whose group is missing or invisible is
    // dropped.
    Tags().Clear();
    for (int i = 0; i < source.Tags().Count(); ++i) {
        const TTag* tag = source.Tags().GetItem(i);
        if (!tag->Group() || !tag->Group()->Visible())
            continue;
        const int group = Groups().FindGroupByFullName(tag->Group()->FullName());
        if (group < 0)
            continue;
        std::unique_ptr<TTag> copy = CreateTag();
        copy->Assign(*tag);
        copy->SetGroup(Groups().GetItem(group));
        // The copy is attached to this device's own group and owner after Assign, so that whatever
        // Assign took from the source tag cannot leave it tied to the other meter.
        copy->SetOwner(this);
        Tags().Add(copy.release());
    }
}

void TElectricCounter::SaveLinkSettings(TXmlNode node) const
{
    SetNodeAttribute(node, "trydelay", FTryDelay);
    SetNodeAttribute(node, "trycount", FTryCount);
    SetNodeAttribute(node, "testperiod", FTestPeriod);
    // The attribute is spelled this way in LoadLinkSettings too. Changing only one of them would
    // make a saved setting fall back to false on loading.
    SetNodeAttribute(node, "autocorrectime", FAutoCorrectTime);
    SetNodeAttribute(node, "correcthour", static_cast<int>(FHourCorr));
    SetNodeAttribute(node, "correctminute", static_cast<int>(FMinCorr));
    SetNodeAttribute(node, "correctsecond", static_cast<int>(FSecondCorr));
    SetNodeAttribute(node, "maxinsize", static_cast<int>(MaxInSize()));
}

void TElectricCounter::LoadLinkSettings(TXmlNode node)
{
    const auto byte = [&](const char* name) {
        // Clamped before the narrowing cast, which would otherwise wrap: 256 becomes 255 instead
        // of 0, and -1 becomes 0 instead of 255.
        return static_cast<uint8_t>(std::clamp(GetNodeAttribute(node, name, 0), 0, 255));
    };
    FTryDelay = GetNodeAttribute(node, "trydelay", uint32_t{1000});
    FTryCount = GetNodeAttribute(node, "trycount", uint32_t{3});
    FTestPeriod = GetNodeAttribute(node, "testperiod", uint32_t{20000});
    FAutoCorrectTime = GetNodeAttribute(node, "autocorrectime", false);
    FHourCorr = byte("correcthour");
    FMinCorr = byte("correctminute");
    FSecondCorr = byte("correctsecond");
}

void TElectricCounter::StartLink()
{
    Task()->SetMaxRecSize(MaxReceiveSize());
    CheckTask()->SetMaxRecSize(MaxReceiveSize());
    ResetStatistics();
    SetSessionOpened(false);
    // Each start begins with the test request. With the session flag just cleared, a good answer
    // to it leads to opening the session and only then to polling.
    FState = msTest;
    FBlockIndex = 0;
    SetCommandTagValue(EnableTag(), Variant(IsPollEnabled()));
    SetConnectedTag(false);
    SetCommandTagValue(FAutoCorrectTimeTag, Variant(FAutoCorrectTime));
    // Commands left over from the previous run are dropped together with their flags, so a restart
    // does not set the clock or fix the data unasked.
    FCorrCmdFlag = false;
    FWasCorrection = false;
    SetCommandTagValue(FCorrCmd, Variant(false));
    FCorrState->SetValue(Variant(""));
    FFixFlag = false;
    for (TBlock* block : ReadBlocks())
        block->CheckPollOnce();
}

// A Link block is only disabled and its periods stay as they are. Blocks are expected to have
// received their tags' periods already, since the minimum is taken from them.
std::array<uint32_t, 2> TElectricCounter::ActivateSweep(bool enable, bool energyUsed,
                                                         const std::function<TSweepRole(const TMercuryBlock&)>& roleOf)
{
    std::array<uint32_t, 2> minPeriod{TMercuryBlock::kUnsetPeriod, TMercuryBlock::kUnsetPeriod};
    for (TBlock* block : ReadBlocks()) {
        auto* meterBlock = static_cast<TMercuryBlock*>(block);
        const TSweepRole role = roleOf(*meterBlock);
        if (role != TSweepRole::Polled) {
            block->SetEnable(false);
            if (role == TSweepRole::Idle) {
                // With a zero period, BlockDue finds the block due as soon as a history read
                // enables it, however recently it was polled.
                block->SetPeriod(0, 0);
                block->SetPeriod(1, 0);
            }
            continue;
        }
        block->SetEnable(enable);
        // Taken separately for both channels and regardless of Enable. Energy blocks with periods
        // of 5000 and 1000 on channel 0 give 1000 there; without any energy block the entry stays
        // kUnsetPeriod.
        if (energyUsed && meterBlock->Energy())
            for (int channel = 0; channel < 2; ++channel)
                minPeriod[channel] = std::min(minPeriod[channel], block->GetPeriod(channel));
    }
    return minPeriod;
}

void TElectricCounter::SetSessionOpened(bool value)
{
    if (FSessionOpenedTag)
        FSessionOpenedTag->SetValue(Variant(value));
}

void TElectricCounter::SetStatus(const std::string& text)
{
    FCorrState->SetValue(Variant(text));
    FCorrState->UpdateOnChange();
}

void TElectricCounter::ProcessSystemTag(TTag& tag)
{
    // A correction field outside its range is refused without a log line.
    const auto ranged = [&](int highest) {
        // The exception is swallowed on purpose: a written value that cannot be accepted must not
        // break off the handling of system tags.
        try {
            AcceptSettingWrite(tag, [&](const Variant& written) { return written.AsInteger() <= highest; });
        } catch (const std::exception&) {
        }
    };

    if (&tag == FCorrSecond || &tag == FCorrMinute) {
        ranged(59);
    } else if (&tag == FCorrHour) {
        ranged(23);
    } else if (&tag == FCorrCmd) {
        // Only a flag is raised here. ProcessRead acts on it in the poll state, so a command
        // written while the session is still being opened waits until polling starts.
        if (AcceptCommandWrite(tag))
            FCorrCmdFlag = true;
    } else if (&tag == FFix) {
        if (AcceptCommandWrite(tag))
            FFixFlag = true;
    } else if (&tag == FAutoCorrectTimeTag || &tag == FLineIDTag) {
        AcceptSettingWrite(tag);
    } else {
        TDevice::ProcessSystemTag(tag);
    }
}

void TElectricCounter::ProcessWrite()
{
    // Every parameter of the meter is read-only: nothing is ever sent.
    while (WriteTags().Count() > 0) {
        TTag* tag = WriteTags().GetItem(0);
        // Removing the tag before its result is set is what ends the loop: each pass takes the
        // first tag off the list.
        WriteTags().Remove(tag);
        SetWriteResult(tag, E_FAIL);
    }
}

std::unique_ptr<TChannelTask> TElectricCounter::CreateChannelTask() const { return std::make_unique<TModbusTask>(); }

TModbusTask& TElectricCounter::MainTask() const { return static_cast<TModbusTask&>(*Task()); }
TModbusTask& TElectricCounter::ProbeTask() const { return static_cast<TModbusTask&>(*CheckTask()); }

// ---- the answer step ----

void TElectricCounter::ProcessAnswer()
{
    TModbusTask& task = MainTask();
    // Data doubles as the mark that an exchange awaits its result: an idle task without it has
    // nothing to judge.
    if (task.Active() || !task.Data())
        return;
    if (!EnableTagValue()) {
        task.SetData(nullptr);
        return;
    }
    TMercuryBlock& block = *BlockOf(task);
    // Cleared before FinishExchange, because a retry there puts the same task to work again and
    // its new state must not be wiped afterwards.
    task.SetData(nullptr);
    // An empty receive buffer keeps this quality, so silence is handled as a failed exchange
    // without counting a received packet or asking JudgeAnswer.
    uint16_t quality = OPC_QUALITY_COMM_FAILURE;
    bool errorAnswer = false;
    const std::span<const uint8_t> answer = task.RecBuff();
    if (!answer.empty()) {
        CountReceivedPacket();
        quality = JudgeAnswer(block, answer);
        errorAnswer = quality == OPC_QUALITY_DEVICE_FAILURE;
    }
    FinishExchange(block, quality, errorAnswer);
}

uint16_t TElectricCounter::RefuseRequest(TMercuryBlock& block, uint8_t code, const std::string& text)
{
    LogMessage(text);
    if (code == 1)
        block.SetEnable(false); // not asked again in this run
    // With the flag off, the test that follows a refusal goes on to msOpenSession instead of
    // straight back to polling.
    if (code == 5)
        SetSessionOpened(false);
    if (&block == FCorrectTimeBlock)
        SetStatus(text);
    // Spends the tries at once: with FTryCount 3 the counter becomes 3, FinishExchange finds 3 < 3
    // false, and the refused request is not repeated.
    block.SetTryCounter(FTryCount);
    CountBadPacket();
    return OPC_QUALITY_DEVICE_FAILURE;
}

// Advances FState as a side effect, so it may be called only once per answer. In the fix,
// correction and power states a bad answer leaves the state alone; the retries are then judged in
// the same state, and FinishExchange falls back to the test once they are spent.
uint16_t TElectricCounter::JudgeLinkAnswer(bool status)
{
    uint16_t quality = OPC_QUALITY_COMM_FAILURE;
    switch (FState) {
    case msTest:
        if (status) {
            quality = OPC_QUALITY_GOOD;
            // A session still marked open is not opened again; this is how a keep-alive test in
            // the middle of polling returns directly to the sweep.
            FState = FSessionOpenedTag->HoldsFlag(true) ? msPoll : msOpenSession;
        }
        break;
    case msOpenSession:
        if (status) {
            SetSessionOpened(true);
            for (TBlock* each : ReadBlocks())
                if (!each->Temporary()) {
                    // A zero time makes BlockDue ignore the period, and the cleared mark lets
                    // poll-once blocks be read again, so a new session starts by refreshing all
                    // but the temporary blocks.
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
            // The time comes from this computer's clock at the moment of the answer, not from the
            // meter.
            FFixTime->SetValue(Variant::FromDateTime(Now()));
            FFixTime->UpdateOnChange();
            for (TBlock* each : ReadBlocks()) {
                const auto* meterBlock = static_cast<TMercuryBlock*>(each);
                // Blocks with this request are made due at once, so that their values are read
                // again after the fix instead of waiting out their periods.
                if (meterBlock->Cmd() == 0x08 && meterBlock->Param() == 0x14) {
                    each->SetLastPollTime(0);
                    each->SetPolledOnce(false);
                }
            }
            quality = OPC_QUALITY_GOOD;
        }
        break;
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
    case msPoll:
        break;
    }
    if (quality != OPC_QUALITY_GOOD)
        CountBadPacket();
    return quality;
}

void TElectricCounter::FinishExchange(TMercuryBlock& block, uint16_t quality, bool errorAnswer)
{
    const uint64_t now = TickCount64();
    if (quality == OPC_QUALITY_GOOD) {
        // Any good exchange, not just a test, restarts the test period that LinkExpired measures.
        FLastPollTime = now;
        block.SetQuality(OPC_QUALITY_GOOD);
        block.SetLastPollTime(now);
        block.SetTryCounter(0);
        SetBlockTagsQuality(OPC_QUALITY_GOOD, &block);
        ReportTags(block.Tags());
        SetConnectedTag(true);
        AuxBlockOutcome(block, true);
        CountGoodPacket();
        block.SetFail(false);
        // Only a poll-once block gets the mark; for the others it stays false and BlockDue goes on
        // by the period.
        block.SetPolledOnce(block.PollOnce());
        SetChannelConnected(CurrChannel(), true);
        ++FBlockIndex;
        return;
    }
    // Starting from a counter of 0 and an FTryCount of 3, the request goes out once and is
    // repeated three times. The counter returns to 0 only on the good path above, and the state
    // and FBlockIndex do not move while tries remain.
    if (block.TryCounter() < FTryCount) {
        block.SetTryCounter(block.TryCounter() + 1);
        Resend(MainTask(), block);
        return;
    }
    AuxBlockOutcome(block, false);
    // Noted before the blocks are failed, so the decision below rests on the read that was in work
    // when the exchange failed.
    const bool readInWork = FHistOperation != choNone;
    bool channelChange = false;
    if (IsLineLoss(quality)) {
        // When the other channel takes over, the connected tag and the block's tags are left as
        // they are, since the device may still be reachable there.
        channelChange = HandOverLostLine();
        if (!channelChange) {
            SetConnectedTag(false);
            // A lost test request concerns the whole link, so no single block is named; in other
            // states only the block that went unanswered is.
            SetBlocksFail(FState == msTest ? nullptr : &block, OPC_QUALITY_COMM_FAILURE);
        }
    } else {
        SetBlocksFail(&block, quality);
    }
    if (readInWork && FailEndsHistoryRead(block, quality, channelChange))
        FailHistOperation(false);
    AuxBlockFailed(block);
    // A refusal while polling sends the link back through the test, with FBlockIndex left for the
    // next good exchange to advance. A silent block is merely passed over so that it cannot hold
    // up the sweep.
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

bool TElectricCounter::AutoCorrectionDue()
{
    if (!FAutoCorrectTimeTag->HoldsFlag(true))
        return false;
    const TDateTimeParts time = DecodeDateTime(Now());
    if (time.Hour != FHourCorr || time.Minute != FMinCorr || time.Second != FSecondCorr) {
        // Rearms the correction once the set second has passed. For 03:00:10 the first step within
        // that second returns true, further steps in it return false, and a step at 03:00:11
        // clears the flag for the next day.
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

bool TElectricCounter::BlockDue(TMercuryBlock& block, uint64_t now)
{
    if (!block.Enable() || (block.PollOnce() && block.PolledOnce()))
        return false;
    if (block.Fail()) {
        // The delay only holds back a failed block; the period check below still applies. With
        // LastPollTime 10000, a delay of 1000 and a period of 5000, the mark is cleared from 11000
        // on but the block is due only from 15000.
        if (now - block.LastPollTime() < FTryDelay)
            return false;
        block.SetFail(false);
    }
    const uint32_t period = block.GetPeriod(CurrChannel());
    // A time of 0 means due now, whatever the period. A block still at kUnsetPeriod is therefore
    // read once and then not again for about 49 days.
    if (block.LastPollTime() != 0 && now - block.LastPollTime() < period)
        return false;
    return !BlockWaitsForValues(block);
}

// FBlockIndex stays on the block returned; FinishExchange moves it on when the exchange is over.
// At the end of the list one step sends nothing and the next one starts a new sweep.
TMercuryBlock* TElectricCounter::NextDueBlock(uint64_t now)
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

TMercuryBlock* TElectricCounter::StateBlock(TMeterState state) const
{
    switch (state) {
    case msOpenSession:
        return FOpenBlock;
    case msFix:
        return FFixBlock;
    case msCorrectTime:
        return FCorrectTimeBlock;
    default:
        return nullptr;
    }
}

// Each call sends at most one request or makes one state change. A command found in the poll state
// only switches FState, and its request goes out on a later step through StateBlock.
void TElectricCounter::ProcessRead()
{
    PrepareRead();
    const uint64_t now = TickCount64();
    const bool expired = LinkExpired(now);
    if (!EnableTagValue()) {
        if (expired)
            SetSessionOpened(false);
        return;
    }
    // An expired link that is still connected keeps its session flag, so the test is followed by
    // polling. Without a connection the flag is dropped, and the session has to be opened again.
    if (expired && !(ConnectedTag() && ConnectedTag()->HoldsFlag(true)))
        SetSessionOpened(false);
    if (FState == msTest) {
        if (FTestBlock->Fail() && now - FTestBlock->LastPollTime() < FTryDelay)
            return;
        FTestBlock->SetFail(false);
        SendRequest(MainTask(), *FTestBlock, CurrChannel());
        return;
    }
    if (FState != msPoll) {
        // The pointer is dereferenced unchecked. The base StateBlock knows no block for msPower,
        // so a meter that enters that state must override it, and the run must have made the
        // blocks for the other states.
        SendRequest(MainTask(), *StateBlock(FState), CurrChannel());
        return;
    }
    if (expired) {
        FState = msTest;
        return;
    }
    // AutoCorrectionDue must stay on the left: it also rearms FWasCorrection, and a pending
    // command would otherwise short-circuit it. If both apply, one correction serves them; a
    // waiting fix command keeps its flag for a later step.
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
    if (StartOwnCommand())
        return;
    if (TMercuryBlock* block = NextDueBlock(now))
        SendRequest(MainTask(), *block, CurrChannel());
}

// ---- the probe of the other channel ----

TDevice::TProbeChoice TElectricCounter::ChooseProbe(int)
{
    return {FTestBlock, FTestPeriod, FTryDelay};
}

TDevice::TProbeVerdict TElectricCounter::JudgeProbeAnswer(TChannelTask& probe, int)
{
    // Unlike ProcessAnswer, this makes no check for an empty buffer, so ProbeAnswerGood has to
    // cope with an empty span itself.
    return ProbeAnswerGood(probe.RecBuff()) ? pvAnswered : pvFailed;
}

bool TElectricCounter::SendProbe(TChannelTask&, TBlock& block, int other)
{
    // The cast relies on ChooseProbe, which offers FTestBlock and nothing else. The probe uses its
    // own task, so the request buffer of the main exchange is not touched.
    SendRequest(ProbeTask(), static_cast<TMercuryBlock&>(block), other);
    return true;
}

} // namespace quarn
