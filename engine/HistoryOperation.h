#pragma once
// One OPC HDA read handed to one device: the requested span, the most
// samples per item, the bound rule, and one set of samples per history tag.
// The requester makes and owns it; the device fills the sets and sets Ready
// last (release/acquire); the requester reads the samples after that.
#include "foundation/ObjLists.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "platform/com/HResult.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarn {

class THistoryTag;
class THistoryOperation;

struct THistoryValue {
    Variant Value;
    TDateTime TimeStamp = 0; // local time
    uint32_t Quality = 0;    // OPC quality of the sample
};

class THistoryValuesSet {
public:
    THistoryValuesSet() = default;
    THistoryValuesSet(const THistoryValuesSet&) = delete;
    THistoryValuesSet& operator=(const THistoryValuesSet&) = delete;

    THistoryTag* Tag() const { return FTag; }
    void SetTag(THistoryTag* tag) { FTag = tag; }
    // For advise reads: the time of the last sample delivered.
    TDateTime AdwiseTime() const { return FAdwiseTime; }
    void SetAdwiseTime(TDateTime time) { FAdwiseTime = time; }
    uint32_t hClient() const { return FhClient; }
    void SethClient(uint32_t handle) { FhClient = handle; }
    uint32_t hServer() const { return FhServer; }
    void SethServer(uint32_t handle) { FhServer = handle; }
    // The item's result code; 0 when created.
    HRESULT Quality() const { return FQuality; }
    void SetQuality(HRESULT result) { FQuality = result; }

    // Appends a sample; returns its index.
    int Add(const Variant& value, uint32_t quality, TDateTime timeStamp);
    void ClearResults() { FValues.clear(); }
    int ValuesCount() const { return static_cast<int>(FValues.size()); }
    // nullptr past the end.
    const THistoryValue* GetValue(int index) const;
    // Orders the samples by time stamp; samples with equal stamps keep their order.
    void Sort(bool ascending);
    // Trims the samples to the operation's span, count and bound rule.
    void ProcessBounds(const THistoryOperation& operation);

private:
    THistoryTag* FTag = nullptr;
    TDateTime FAdwiseTime = 0;
    uint32_t FhClient = 0;
    uint32_t FhServer = 0;
    std::vector<THistoryValue> FValues;
    HRESULT FQuality = 0;
};

class THistoryOperation {
public:
    THistoryOperation() = default;
    THistoryOperation(const THistoryOperation&) = delete;
    THistoryOperation& operator=(const THistoryOperation&) = delete;

    // Appends a set for Tag with that server handle; returns its index.
    int AddValuesSet(uint32_t hServer, THistoryTag* tag);
    void ClearResults();
    // nullptr past the end.
    THistoryValuesSet* GetItems(int index) const;
    int ItemsCount() const { return static_cast<int>(FSets.size()); }
    // The first set of the tag; nullptr when none.
    THistoryValuesSet* GetValuesSetByTag(const THistoryTag* tag) const;

    // Local times; 0 means not given.
    TDateTime StartTime() const { return FStartTime; }
    void SetStartTime(TDateTime time) { FStartTime = time; }
    TDateTime EndTime() const { return FEndTime; }
    void SetEndTime(TDateTime time) { FEndTime = time; }
    // The most samples per item; 0: no limit.
    uint32_t Count() const { return FCount; }
    void SetCount(uint32_t count) { FCount = count; }
    // Samples lying exactly on the end time are included.
    bool Bound() const { return FBound; }
    void SetBound(bool value) { FBound = value; }
    // False when the device cannot serve the read.
    bool Success() const { return FSuccess; }
    void SetSuccess(bool value) { FSuccess = value; }
    bool DataPresent() const { return FDataPresent; }
    void SetDataPresent(bool value) { FDataPresent = value; }
    bool Ready() const { return FReady.load(std::memory_order_acquire); }
    void SetReady(bool value) { FReady.store(value, std::memory_order_release); }
    // The requester's cancel flag, or nullptr.
    void SetCancelFlag(const std::atomic<bool>* flag) { FCanceled = flag; }
    bool Canceled() const { return FCanceled && FCanceled->load(std::memory_order_acquire); }

private:
    std::vector<std::unique_ptr<THistoryValuesSet>> FSets;
    bool FSuccess = true;
    TDateTime FStartTime = 0;
    TDateTime FEndTime = 0;
    uint32_t FCount = 0;
    bool FBound = false;
    std::atomic<bool> FReady{false};
    bool FDataPresent = false;
    const std::atomic<bool>* FCanceled = nullptr;
};

// The requester's list (owning) or a device's queue (not owning).
class THistoryOperationsList {
public:
    explicit THistoryOperationsList(bool ownObjects) : FOperations(ownObjects) {}

    int Add(THistoryOperation* operation) { return FOperations.Add(operation); }
    void Clear() { FOperations.Clear(); }
    // Out of range is ignored.
    void Delete(int index)
    {
        if (index >= 0 && index < Count())
            FOperations.Delete(index);
    }
    void Remove(THistoryOperation* operation) { FOperations.Remove(operation); }
    // nullptr past the end.
    THistoryOperation* GetOperation(int index) const
    {
        return index >= 0 && index < Count() ? FOperations[index] : nullptr;
    }
    int Count() const { return FOperations.Count(); }

private:
    TObjList<THistoryOperation> FOperations;
};

} // namespace quarn
