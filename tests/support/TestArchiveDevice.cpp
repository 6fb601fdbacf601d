/*
 * Serves history reads from samples held in memory. AddSample fills FSamples from any thread, and
 * ProcessHistory walks the queued operations, dropping, delaying, failing or serving each. The
 * samples have their own lock, which Serve takes while ProcessHistory holds the device lock, so
 * code holding FSamplesLock must not ask for the device lock.
 */
#include "tests/support/TestArchiveDevice.h"

#include "engine/DeviceLock.h"
#include "platform/Clock.h"

namespace quarn::test {

// Stored as a Modbus device, whose driver the engine tests do not have.
TTestArchiveDevice::TTestArchiveDevice() { SetDeviceType(TDeviceKindId{1, "modbus"}); }

void TTestArchiveDevice::Init()
{
    TDevice::Init();
    auto* group = new THistoryGroup;
    group->SetName("Архив");
    Groups().Add(group);
    // AddArchiveTag puts its tags into this group, so Init has to run first.
    FArchive = group;
}

THistoryTag* TTestArchiveDevice::AddArchiveTag(const std::string& name, const std::string& description, VARTYPE type)
{
    auto* tag = new THistoryTag;
    tag->SetName(name);
    tag->SetDescription(description);
    tag->SetGroup(FArchive);
    tag->SetvType(type);
    tag->SetReadOnly(true);
    tag->SetOwner(this);
    HistoryTags().Add(tag);
    return tag;
}

void TTestArchiveDevice::AddSample(const std::string& tag, TDateTime time, const Variant& value, uint32_t quality)
{
    std::lock_guard lock(FSamplesLock);
    FSamples[tag].push_back({value, time, quality});
}

void TTestArchiveDevice::Start(bool manual)
{
    TDevice::Start(manual);
    FSeen.clear(); // reads of the last run were finished by its stop
}

std::unique_ptr<TTag> TTestArchiveDevice::CreateTag() const { return std::make_unique<TSimpleTag>(); }

void TTestArchiveDevice::Serve(THistoryOperation& operation)
{
    // A read with no span and no count is an advise read: it gets only samples newer than the
    // set's advise time, which then moves to the last value returned. With samples at 1, 2 and 3
    // and an advise time of 2 it returns 3, and the next read returns nothing until a newer sample
    // is added.
    const bool advise = operation.StartTime() == 0 && operation.EndTime() == 0 && operation.Count() == 0;
    std::lock_guard lock(FSamplesLock);
    for (int i = 0; i < operation.ItemsCount(); ++i) {
        THistoryValuesSet& set = *operation.GetItems(i);
        ++SetsServed;
        for (const THistoryValue& sample : FSamples[std::string(set.Tag()->Name())])
            if (!advise || sample.TimeStamp > set.AdwiseTime())
                set.Add(sample.Value, sample.Quality, sample.TimeStamp);
        // An end before the start asks for the values in reverse order; an end of 0 is an open end
        // and does not count as reversed.
        const bool backwards = operation.EndTime() != 0 && operation.EndTime() < operation.StartTime();
        set.Sort(!backwards);
        if (advise) {
            if (set.ValuesCount() > 0)
                set.SetAdwiseTime(set.GetValue(set.ValuesCount() - 1)->TimeStamp);
        } else {
            set.ProcessBounds(operation);
        }
    }
}

int TTestArchiveDevice::Waiting()
{
    TDeviceLockGuard lock;
    return HistOperations().Count();
}

void TTestArchiveDevice::ProcessHistory()
{
    TDeviceLockGuard lock;
    THistoryOperationsList& queue = HistOperations();
    const uint64_t now = TickCount64();
    for (int i = 0; i < queue.Count();) {
        THistoryOperation* operation = queue.GetOperation(i);
        // emplace keeps an existing entry, so the time of the first pass that saw the read stays.
        // With DelayMs 100 and a first pass at 1000, the read waits at 1050 and is served at 1100.
        const uint64_t arrived = FSeen.emplace(operation, now).first->second;
        if (operation->Canceled()) {
            ++Dropped;
        } else if (now - arrived < DelayMs.load()) {
            // Only a waiting read moves the index on; after a Delete the next read has taken
            // position i.
            ++i;
            continue;
        } else if (Fail.load()) {
            operation->SetSuccess(false);
            ++Served;
        } else {
            Serve(*operation);
            ++Served;
        }
        // The key is an address that a later operation may reuse, and a stale entry would give
        // that one an old arrival time.
        FSeen.erase(operation);
        queue.Delete(i);
        // Set last, so that whoever waits for the read finds its result complete.
        operation->SetReady(true);
    }
}

} // namespace quarn::test
