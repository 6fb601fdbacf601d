// TDevice: the system tags, their step and the packet statistics.
#include "engine/Device.h"

#include "engine/TagQuality.h"

#include "foundation/AppLog.h"
#include "platform/Exception.h"

#include <bit>
#include <functional>
#include <map>
#include <mutex>

namespace quarn {

namespace {

bool AsFlag(const Variant& value) { return !value.IsNull() && !value.IsEmpty() && value.AsBoolean(); }

// Every device names and describes its system tags with the same few texts
// of the drivers: each is kept once for the process, not once per tag.
TSharedText SystemTagText(const std::string& text)
{
    static std::mutex lock;
    static std::map<std::string, TSharedText, std::less<>> texts;
    std::lock_guard guard(lock);
    auto found = texts.find(text);
    if (found == texts.end())
        found = texts.emplace(text, TSharedText(text)).first;
    return found->second;
}

} // namespace

TSystemTag* TDevice::AddSystemTag(const std::string& name, VARTYPE type, const Variant& initial, bool writable,
                                  const std::string& description)
{
    auto tag = std::make_unique<TSystemTag>();
    tag->SetSystemIndex(FSystemTags.Count());
    tag->SetSharedName(SystemTagText(name));
    tag->SetSharedDescription(SystemTagText(description));
    tag->SetGroup(FSystemGroup);
    tag->SetvType(type);
    tag->SetReadOnly(!writable);
    tag->SetOwner(this);
    SetCommandTagValue(tag.get(), initial);
    tag->SetQuality(OPC_QUALITY_GOOD);
    TSystemTag* added = tag.release();
    FSystemTags.Add(added);
    return added;
}

void TDevice::RemoveSystemTag(const std::string& name)
{
    for (int i = 0; i < FSystemTags.Count(); ++i) {
        TTag* tag = FSystemTags.GetItem(i);
        if (tag->Name() != name)
            continue;
        for (TSystemTag** reference :
             {&FConnectedTag, &FMainConnectedTag, &FResConnectedTag, &FPollTag, &FDescTag, &FChannNumTag,
              &FChangeChannelTag, &FEnableTag, &FResetTag, &FIDTag, &FSentPacketsTag, &FReceivedPacketsTag,
              &FBadPacketsTag, &FGoodPacketsTag})
            if (*reference == tag)
                *reference = nullptr;
        FSystemTags.Delete(i);
        // The ones after it moved up: their marks follow their new places.
        for (int j = i; j < FSystemTags.Count(); ++j)
            if (auto* system = dynamic_cast<TSystemTag*>(FSystemTags.GetItem(j)))
                system->SetSystemIndex(j);
        SystemTagTouched();
        return;
    }
}

void TDevice::RemoveChannelSystemTags()
{
    for (const char* name : {"MainConnected", "ResConnected", "CurrChannel", "ChangeChannel"})
        RemoveSystemTag(name);
}

void TDevice::CreateStatisticsTags(const TStatisticsTags& choice)
{
    const Variant zero(0u);
    FSentPacketsTag = AddSystemTag("SentPackets", VT_UI4, zero, false, "Количество отправленных пакетов");
    FReceivedPacketsTag = AddSystemTag("ReceivedPackets", VT_UI4, zero, false, "Количество принятых пакетов");
    FBadPacketsTag = AddSystemTag("BadPackets", VT_UI4, zero, false, "Нераспознанные пакеты");
    FGoodPacketsTag = AddSystemTag("GoodPackets", VT_UI4, zero, false, "Пакеты с достоверной информацией");
    FResetTag = AddSystemTag("Reset", VT_BOOL, Variant(false), true, "Команда сброса статистики");
    if (choice.Enable)
        FEnableTag = AddSystemTag("Enable", VT_BOOL, Variant(false), true, choice.EnableDescription);
    if (choice.ID)
        FIDTag = AddSystemTag("ID", choice.IDType, Variant(0).ChangeType(choice.IDType), true, choice.IDDescription);
}

void TDevice::SetCommandTagValue(TSystemTag* tag, const Variant& value)
{
    if (!tag)
        return;
    tag->SetValue(value);
    tag->SetOldValue(tag->Value());
    tag->SettleWriteValue();
}

Variant TDevice::TakeSystemTagWrite(TTag& tag)
{
    const Variant written = tag.WriteValue();
    try {
        if (written.IsNull() || written.IsEmpty())
            throw EConvertError("нет значения");
        return written.ChangeType(tag.vType());
    } catch (const std::exception&) {
        try {
            tag.SetWriteValue(tag.Value());
        } catch (const std::exception&) {
            tag.SetWriteValue(Variant::Null());
        }
        throw;
    }
}

bool TDevice::TakeWrittenValue(TTag& tag, Variant& written)
{
    if (tag.CommandSettled())
        return false;
    written = TakeSystemTagWrite(tag);
    tag.SetValue(written);
    return true;
}

bool TDevice::AcceptSettingWrite(TTag& tag, const std::function<bool(const Variant&)>& allowed)
{
    if (tag.CommandSettled())
        return false;
    const Variant written = TakeSystemTagWrite(tag);
    if (allowed) {
        bool taken = false;
        try {
            taken = allowed(written);
        } catch (const std::exception&) {
            tag.SetWriteValue(tag.Value());
            throw;
        }
        if (!taken) {
            tag.SetWriteValue(tag.Value());
            return false;
        }
    }
    tag.SetValue(written);
    tag.UpdateEventProc(written);
    return true;
}

bool TDevice::AcceptCommandWrite(TTag& tag)
{
    Variant written;
    if (!TakeWrittenValue(tag, written))
        return false;
    const bool command = AsFlag(tag.Value());
    tag.UpdateEventProc(Variant(false));
    return command;
}

void TDevice::SetStatisticsTag(TSystemTag* tag, uint32_t value)
{
    if (tag)
        tag->SetValue(Variant(value));
}

void TDevice::CountSentPacket() { SetStatisticsTag(FSentPacketsTag, ++FSentPackets); }
void TDevice::CountReceivedPacket() { SetStatisticsTag(FReceivedPacketsTag, ++FReceivedPackets); }
void TDevice::CountBadPacket() { SetStatisticsTag(FBadPacketsTag, ++FBadPackets); }
void TDevice::CountGoodPacket() { SetStatisticsTag(FGoodPacketsTag, ++FGoodPackets); }

void TDevice::ResetStatistics()
{
    FSentPackets = FReceivedPackets = FBadPackets = FGoodPackets = 0;
    for (TSystemTag* tag : {FSentPacketsTag, FReceivedPacketsTag, FBadPacketsTag, FGoodPacketsTag})
        SetStatisticsTag(tag, 0);
}

void TDevice::ProcessSystemTags()
{
    // Drivers whose writes fail while "Enable" is off look at it on every pass.
    if (FPollingOff && EnableOffFailsWrites())
        SystemTagTouched();
    // Cleared before the walk: a tag touched during it brings the next pass here again.
    if (!FSystemTagsTouched.load(std::memory_order_acquire) ||
        !FSystemTagsTouched.exchange(false, std::memory_order_acq_rel))
        return;
    // A statistics counter moves with every request: the others stay unvisited.
    const bool all = FAllSystemTagsDue.exchange(false, std::memory_order_acq_rel);
    const uint64_t pending = FPendingSystemTags.exchange(0, std::memory_order_acq_rel);
    if (all) {
        for (int i = 0; i < FSystemTags.Count(); ++i)
            ProcessSystemTagAt(i);
        return;
    }
    for (uint64_t marks = pending; marks != 0; marks &= marks - 1) {
        const int i = std::countr_zero(marks);
        if (i >= FSystemTags.Count())
            break;
        ProcessSystemTagAt(i);
    }
}

void TDevice::ReportMovedCounters(const TSystemTagsMark& before)
{
    // Most steps touch nothing, and every tag due is the next step's whole
    // walk: neither needs the counters' tags looked at.
    const uint64_t added = FPendingSystemTags.load(std::memory_order_acquire) & ~before.Pending;
    if (added == 0 || FAllSystemTagsDue.load(std::memory_order_acquire))
        return;
    uint64_t counters = 0;
    for (const TSystemTag* tag : {FSentPacketsTag, FReceivedPacketsTag, FBadPacketsTag, FGoodPacketsTag})
        if (tag && tag->SystemIndex() >= 0 && tag->SystemIndex() < kPendingBits)
            counters |= uint64_t{1} << tag->SystemIndex();
    const uint64_t moved = added & counters;
    if (moved == 0)
        return;
    FPendingSystemTags.fetch_and(~moved, std::memory_order_acq_rel);
    for (uint64_t marks = moved; marks != 0; marks &= marks - 1)
        ProcessSystemTagAt(std::countr_zero(marks));
    // Nothing else touched since the step began: no step needs to come for
    // the marks. Cleared before the marks are read again, as the
    // system-tag step does, so that a tag touched meanwhile keeps its step.
    if (!before.Touched && FSystemTagsTouched.exchange(false, std::memory_order_acq_rel) &&
        (FPendingSystemTags.fetch_or(0, std::memory_order_acq_rel) != 0 ||
         FAllSystemTagsDue.load(std::memory_order_acquire)))
        FSystemTagsTouched.store(true, std::memory_order_release);
}

void TDevice::ProcessSystemTagAt(int index)
{
    TTag* tag = FSystemTags.GetItem(index);
    try {
        ProcessSystemTag(*tag);
    } catch (const std::exception& e) {
        AddAppLog("Ошибка обработки системного тега \"" + std::string(tag->FullName()) + "\": " + e.what());
    }
}

void TDevice::ProcessSystemTag(TTag& tag)
{
    if (&tag == FPollTag) {
        ProcessPollCommand();
        return;
    }
    // Commands act once: the value follows the write, which falls back to false.
    if (&tag == FChangeChannelTag) {
        if (AcceptCommandWrite(tag))
            SetChangeChannel(true);
        return;
    }
    if (&tag == FResetTag) {
        if (AcceptCommandWrite(tag))
            ResetStatistics();
        return;
    }
    if (&tag == FEnableTag) {
        ProcessEnableTag(tag);
        return;
    }
    // Settings keep the written value.
    if (&tag == FIDTag) {
        AcceptSettingWrite(tag);
        return;
    }
    // Everything else reports what the device set since the last pass.
    tag.UpdateEventProc();
}

void TDevice::ProcessPollCommand()
{
    if (!FPollTag || !AcceptCommandWrite(*FPollTag))
        return;
    SetPollFlags();
    for (TBlock* block : FReadBlocks) {
        if (block->Temporary())
            continue;
        block->SetLastPollTime(0);
        block->SetPolledOnce(false);
    }
}

} // namespace quarn
