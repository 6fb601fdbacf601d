#pragma once
// A client's callback thread: groups package every data-change notice and
// every asynchronous read result as an operation and hand it here; the
// thread calls the client's IOPCDataCallback in the order of Invoke, so
// the main thread never waits for a client. A slow client delays only its
// own notices.
//
// One thread serves each client connection: the server objects that one
// process activated share it (a client cannot make the server start a
// thread per object), each with a queue of its own that the thread serves
// in turn. A client in this process has a thread of its own.
//
// The client's sink reaches the thread through the process's global
// interface table: the group registers it when the client advises and each
// operation carries the cookie.
//
// The queue is bounded. A data change of an item replaces that item's
// change still queued for the same group and sink (the client has not
// taken it yet, and the newer value is the one that matters); a queue that
// still grows past its limits means the client does not take its
// callbacks, and the client is forced off like a client whose callback
// fails. After the first failure the client's remaining and later
// operations are dropped: it is on its way off.
#include "opc/interfaces/OpcDa.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "platform/com/HResult.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

class IOPCDataCallback;
class TClientInfo;

// The cookie of an operation that must not be delivered.
constexpr uint32_t kNoInterfaceCookie = 0xFFFFFFFF;

class TAsyncCallbackOperation {
public:
    explicit TAsyncCallbackOperation(uint32_t cookie) : InterfaceCookie(cookie) {}
    virtual ~TAsyncCallbackOperation() = default;
    TAsyncCallbackOperation(const TAsyncCallbackOperation&) = delete;
    TAsyncCallbackOperation& operator=(const TAsyncCallbackOperation&) = delete;

    // The global-interface-table cookie of the client's IOPCDataCallback.
    uint32_t InterfaceCookie;

    // Delivers the notice; the sink's answer.
    virtual HRESULT Run(IOPCDataCallback& sink) = 0;
    // For the failure report: a read result rather than a data change.
    virtual bool ReadComplete() const { return false; }
    // A failing data change or read result forces the client off; other
    // notices only fail themselves.
    virtual bool ForcesOffOnFailure() const { return true; }
};

// The arguments of OnDataChange and OnReadComplete, filled by the group.
class TAsyncCallbackGroup : public TAsyncCallbackOperation {
public:
    TAsyncCallbackGroup(uint32_t cookie, OPCHANDLE clientGroup, uint32_t transactionId)
        : TAsyncCallbackOperation(cookie), TransactionID(transactionId), hClientGroup(clientGroup)
    {
    }

    uint32_t TransactionID; // 0: a change of subscribed items
    OPCHANDLE hClientGroup;
    HRESULT MasterQuality = S_OK; // S_FALSE once an added quality is not Good
    HRESULT MasterError = S_OK;   // S_FALSE once an added error is not S_OK

    // One entry per item, in the same order. ServerHandles are the group's
    // own handles of the items; they stay here (the client gets its handles)
    // and say which queued entries a newer change replaces.
    std::vector<OPCHANDLE> ServerHandles;
    std::vector<OPCHANDLE> ClientHandles;
    std::vector<Variant> Values;
    std::vector<uint16_t> Qualities;
    std::vector<FILETIME> Timestamps;
    std::vector<HRESULT> Errors;

    uint32_t Count() const { return static_cast<uint32_t>(ClientHandles.size()); }
    void Reserve(size_t count);
    // Appends one item and updates the master quality and error.
    void Add(OPCHANDLE serverHandle, OPCHANDLE clientHandle, Variant value, uint16_t quality, FILETIME timeStamp,
             HRESULT error = S_OK);
    // Drops the entries at the positions where Keep is false.
    void Retain(const std::vector<bool>& keep);
};

class TAsyncCallbackOnDataChange final : public TAsyncCallbackGroup {
public:
    using TAsyncCallbackGroup::TAsyncCallbackGroup;
    HRESULT Run(IOPCDataCallback& sink) override;
};

class TAsyncCallbackOnReadComplete final : public TAsyncCallbackGroup {
public:
    using TAsyncCallbackGroup::TAsyncCallbackGroup;
    HRESULT Run(IOPCDataCallback& sink) override;
    bool ReadComplete() const override { return true; }
};

// A queued read or refresh that the client cancelled before it ran.
class TAsyncCallbackOnCancelComplete final : public TAsyncCallbackOperation {
public:
    TAsyncCallbackOnCancelComplete(uint32_t cookie, OPCHANDLE clientGroup, uint32_t transactionId)
        : TAsyncCallbackOperation(cookie), TransactionID(transactionId), hClientGroup(clientGroup)
    {
    }
    HRESULT Run(IOPCDataCallback& sink) override;

    uint32_t TransactionID;
    OPCHANDLE hClientGroup;
};

class TAsyncCallbackThread {
public:
    // Beyond these the client counts as not taking its callbacks.
    static constexpr size_t kMaxQueuedOperations = 10'000;
    static constexpr size_t kMaxQueuedValues = 2'000'000;

    // Starts serving at once. Client is the receiver: failures are reported
    // to the item server's DataCallbackFailed with it (while it can be
    // held). Connection names the client's bus connection, whose thread it
    // shares; "" for a client in this process, which gets a thread of its own.
    TAsyncCallbackThread(TClientInfo& client, const std::string& connection = {});
    // Terminate; the thread ends by itself once none of its clients is
    // left (a callback under way finishes within its time limit first).
    ~TAsyncCallbackThread();
    TAsyncCallbackThread(const TAsyncCallbackThread&) = delete;
    TAsyncCallbackThread& operator=(const TAsyncCallbackThread&) = delete;

    // Any thread: queues the operation (or drops it after a failure or the
    // end, or when its cookie is kNoInterfaceCookie).
    void Invoke(std::unique_ptr<TAsyncCallbackOperation> operation);
    // Any thread: runs Call on the thread ahead of the queued notices (a
    // request the client must hear before its data); false, and Call is
    // dropped unrun, once the client has ended.
    bool CallFirst(std::function<void()> call);
    // Removes every queued operation with that cookie; a group calls it when
    // its sink is withdrawn, so nothing reaches a released sink.
    void ClearOperationsOnInterface(uint32_t cookie);
    // Drops the queue and forgets the client; nothing is delivered any more.
    void Terminate();

    // Operations waiting (tests, diagnostics).
    size_t QueuedOperations() const;

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

// Waits until every callback thread whose clients have all ended has
// ended (at most TimeoutMs); true when none is left. Called before the bus
// goes away.
bool WaitForCallbackThreads(int timeoutMs);
// Callback threads running now (tests, diagnostics).
size_t CallbackThreadCount();

} // namespace quarn
