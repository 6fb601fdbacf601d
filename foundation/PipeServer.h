#pragma once
// A local message-socket server: listens on one name in the run-time
// folder, gives every client its own thread and write queue, discards what
// clients send, and reports connections and disconnections on the main
// thread (through the main-thread queue) while the client's thread waits.
#include "foundation/PipeWriteQueue.h"
#include "platform/Exception.h"
#include "platform/MainThreadQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quarn {

class EPipeException : public Exception {
public:
    using Exception::Exception;
};

// A connection's id: unique for the server's life, never reused.
using TPipeId = uint64_t;

enum TPipeContext { pcListener, pcWorker };

class TPipeServer {
public:
    using TOnPipeConnect = std::function<void(TPipeServer& sender, TPipeId pipe)>;
    using TOnPipeDisconnect = std::function<void(TPipeServer& sender, TPipeId pipe)>;
    using TOnPipeError = std::function<void(TPipeServer& sender, TPipeId pipe, TPipeContext context, int errorCode)>;

    // The most bytes waiting for one client before it is dropped.
    static constexpr size_t kDefaultMaxQueuedBytes = 16u << 20;
    // The most bytes waiting for all clients together: when a write finds
    // it spent, the client with the most waiting is dropped.
    static constexpr size_t kDefaultMaxTotalQueuedBytes = 64u << 20;
    // The most clients at once; the next one is refused (with one log line
    // until a place is free again).
    static constexpr int kDefaultMaxClients = 64;

    explicit TPipeServer(TMainThreadQueue& queue);
    // Deactivates; must not be called from inside one of its own events.
    ~TPipeServer();
    TPipeServer(const TPipeServer&) = delete;
    TPipeServer& operator=(const TPipeServer&) = delete;

    const std::string& PipeName() const { return FPipeName; }
    // EPipeException while active, or for an empty name, a name longer
    // than 256 characters or one holding "/" or "\".
    void SetPipeName(const std::string& name);
    // The socket's path: the run-time folder and the name.
    std::string PipePath() const;

    bool Active() const { return FActive; }
    // Deactivation asked for inside an event that a client thread waits
    // for is done later, after that event.
    void SetActive(bool active);

    void SetMaxQueuedBytes(size_t bytes) { FMaxQueuedBytes = bytes; }
    void SetMaxTotalQueuedBytes(size_t bytes) { FQueuedBytes->SetMaxBytes(bytes); }
    size_t TotalQueuedBytes() const { return FQueuedBytes->Used(); }
    void SetMaxClients(int count) { FMaxClients = count; }

    // Queues a copy of the bytes for the client; never waits. False when
    // there is no such client, or its queue is full (it is then dropped).
    bool Write(TPipeId pipe, const void* data, size_t size);
    // Ends one client's connection, or every one for 0; false when there
    // is no such client.
    bool Disconnect(TPipeId pipe);
    int ClientCount() const;

    // Set before activation; called on the main thread.
    TOnPipeConnect OnPipeConnect;
    TOnPipeDisconnect OnPipeDisconnect;
    TOnPipeError OnPipeError;

private:
    struct TClient;
    class TThreadCounter;

    void Activate();
    void Deactivate();
    void ListenerLoop();
    void ClientLoop(const std::shared_ptr<TClient>& client);
    // Makes the socket a client; the reason when it could not (out of
    // descriptors or threads), empty otherwise.
    std::string HandOver(class TSeqPacketSocket socket);
    bool Enqueue(TClient& client, const void* data, size_t size);
    TClient* LargestQueue() const;
    void RemoveClient(TPipeId pipe);
    void ReportError(TPipeId pipe, TPipeContext context, int errorCode);
    bool ServeClient(TClient& client);
    void StartThread(std::function<void()> body);

    TMainThreadQueue& FQueue;
    std::string FPipeName = "PipeServer";
    std::atomic<bool> FActive{false};
    std::atomic<bool> FInShutDown{false};
    // Both are set on the owner's thread and read on the main thread.
    std::atomic<bool> FDestroying{false};
    std::atomic<size_t> FMaxQueuedBytes{kDefaultMaxQueuedBytes};
    std::atomic<int> FMaxClients{kDefaultMaxClients};
    const std::shared_ptr<TQueuedBytesBudget> FQueuedBytes =
        std::make_shared<TQueuedBytesBudget>(kDefaultMaxTotalQueuedBytes);
    // Set while clients are refused for their number, so that a run of
    // refusals is logged once; touched on the listener's thread only.
    bool FRefusing = false;

    std::unique_ptr<class TWakeup> FKillEvent;
    std::shared_ptr<TThreadCounter> FThreadCount;
    mutable std::mutex FClientsLock;
    std::map<TPipeId, std::shared_ptr<TClient>> FClients;
    TPipeId FNextId = 1;
};

} // namespace quarn
