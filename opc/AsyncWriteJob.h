#pragma once
// An asynchronous write of a group. It holds its own copies of the item
// handles, values and client handles, so a group removed meanwhile is never
// touched. The client's answer goes to its data callback through the
// client's callback thread.
//
// A write waits only for its own devices: the item server hands it to
// them at once (where each device's limit of pending writes counts it) and
// one watcher notices when they have answered. An item server that can
// only write by waiting gets the write on one of a fixed set of threads
// instead: a client cannot make the server start threads without limit.
#include "opc/interfaces/OpcDa.h"
#include "platform/Variant.h"
#include "platform/com/HResult.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarn {

class TAsyncCallbackThread;
class TPendingWrite;

class TAsyncWriteJob : public std::enable_shared_from_this<TAsyncWriteJob> {
public:
    // Cookie: the client's IOPCDataCallback in the global interface table;
    // Callbacks: the client's callback thread, which delivers the answer
    // (none: the answer is given on the thread that saw the write end).
    TAsyncWriteJob(uint32_t cookie, OPCHANDLE clientGroup, uint32_t transactionId, uint32_t cancelId,
                   std::shared_ptr<TAsyncCallbackThread> callbacks = {});
    ~TAsyncWriteJob();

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

    // On a write thread: the write, waited for, then the client's answer.
    void Run();

private:
    friend class TWriteWatcher;
    friend class TWriteAnswer;
    friend void StartAsyncWrite(std::shared_ptr<TAsyncWriteJob> job);

    // The devices have answered with Answer: the client hears of it.
    void Complete(HRESULT answer);

    const uint32_t FCookie;
    const OPCHANDLE FClientGroup;
    const uint32_t FTransactionID;
    const uint32_t FCancelID;
    const std::shared_ptr<TAsyncCallbackThread> FCallbacks;
    std::vector<int32_t> FItemHandles;
    std::vector<OPCHANDLE> FClientHandles;
    std::vector<Variant> FValues;
    std::vector<HRESULT> FErrors;
    std::unique_ptr<TPendingWrite> FPending; // handed to the devices, not yet answered
    std::atomic<bool> FCanceled{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FDropped{false};
};

// Hands the job to the item server's devices, or queues it for the next
// free write thread.
void StartAsyncWrite(std::shared_ptr<TAsyncWriteJob> job);

// The write threads shared by every group (for item servers that write by waiting).
constexpr int kAsyncWriteThreads = 4;

} // namespace quarn
