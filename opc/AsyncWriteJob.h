#pragma once
// An asynchronous write of a group. It holds its own copies of the item
// handles, values and client handles, so a group removed meanwhile is never
// touched; the client's answer goes straight to its data callback from the
// thread that wrote. The jobs share a fixed set of threads: a client cannot
// make the server start threads without limit.
#include "platform/Variant.h"
#include "platform/com/HResult.h"
#include "platform/opc/OpcDa.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarn {

class TAsyncWriteJob {
public:
    // Cookie: the client's IOPCDataCallback in the global interface table.
    TAsyncWriteJob(uint32_t cookie, OPCHANDLE clientGroup, uint32_t transactionId, uint32_t cancelId);

    // One item that passed the checks: its tag index and the value in the
    // item's canonical type.
    void AddValue(int32_t itemHandle, OPCHANDLE clientHandle, Variant value);
    uint32_t Count() const { return static_cast<uint32_t>(FItemHandles.size()); }
    uint32_t CancelID() const { return FCancelID; }

    // The devices drop what they did not start; the client gets
    // OnCancelComplete instead of OnWriteComplete. Nothing once finished.
    void Cancel();
    // The group is going: no callback at all.
    void Finish() { FDropped = true; }
    bool Finished() const { return FFinished; }

    // On a write thread: the write, then the client's callback.
    void Run();

private:
    const uint32_t FCookie;
    const OPCHANDLE FClientGroup;
    const uint32_t FTransactionID;
    const uint32_t FCancelID;
    std::vector<int32_t> FItemHandles;
    std::vector<OPCHANDLE> FClientHandles;
    std::vector<Variant> FValues;
    std::vector<HRESULT> FErrors;
    std::atomic<bool> FCanceled{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FDropped{false};
};

// Queues the job for the next free write thread.
void StartAsyncWrite(std::shared_ptr<TAsyncWriteJob> job);

// The write threads shared by every group.
constexpr int kAsyncWriteThreads = 4;

} // namespace quarn
