#pragma once
// The tags of one client write that belong to one device, with one result
// per tag. The requester makes and owns the task, hands it to the device
// under the device lock and waits, outside the lock, until the device sets
// Ready; the device sets every result before Ready (release/acquire).
#include "engine/TagsList.h"
#include "platform/com/HResult.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace quarn {

struct TWriteTaskResult {
    TTag* Tag = nullptr;
    HRESULT Error = E_FAIL;      // E_FAIL until the device wrote the tag
    uint32_t OperationIndex = 0; // the item's index in the client's request
};

class TDeviceWriteTask {
public:
    // CancelFlag: the requester's flag, or nullptr.
    explicit TDeviceWriteTask(const std::atomic<bool>* cancelFlag = nullptr) : FCancelFlag(cancelFlag) {}
    TDeviceWriteTask(const TDeviceWriteTask&) = delete;
    TDeviceWriteTask& operator=(const TDeviceWriteTask&) = delete;

    // Appends a result (the tag, E_FAIL, OperationIndex) and the tag to Tags.
    void AddTag(TTag* tag, uint32_t operationIndex);
    // The requester's flag; false when the task has none.
    bool Canceled() const { return FCancelFlag && FCancelFlag->load(std::memory_order_acquire); }

    int ResultsCount() const { return static_cast<int>(FResults.size()); }
    // nullptr out of range.
    TWriteTaskResult* GetWriteTask(int index);
    const TWriteTaskResult* GetWriteTask(int index) const;
    // The first result of the tag; -1 when none.
    int IndexOfTag(const TTag* tag) const;
    void SetResultForAll(HRESULT result);

    bool Ready() const { return FReady.load(std::memory_order_acquire); }
    void SetReady(bool value) { FReady.store(value, std::memory_order_release); }
    // The tags the device has not yet taken.
    TTagsList& Tags() { return FTags; }

private:
    std::vector<TWriteTaskResult> FResults;
    TTagsList FTags{false};
    std::atomic<bool> FReady{false};
    const std::atomic<bool>* FCancelFlag;
};

} // namespace quarn
