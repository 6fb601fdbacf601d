#include "foundation/PipeServer.h"

#include "foundation/AppLog.h"
#include "platform/Folders.h"
#include "platform/SeqPacketSocket.h"
#include "platform/SystemError.h"
#include "platform/Thread.h"
#include "platform/Wakeup.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace quarn {

namespace {

// Owner and group only: the log may hold what other users must not read.
constexpr unsigned kSocketMode = 0660;
constexpr int kFirstBackoffMs = 100;
constexpr int kLastBackoffMs = 5000;
// Messages read (and dropped) in one go before queued output gets its turn.
constexpr int kReadsPerRound = 64;
// Messages handed to the socket in one call.
constexpr size_t kSendsPerCall = 256;
// Room in the kernel for a client's messages. The default holds a few hundred
// log records: a viewer that reads at full speed would then cost this thread
// and the viewer a wake-up every few hundred records, and a busy log could
// outrun the pair of them.
constexpr size_t kSocketSendBuffer = 1u << 20;

} // namespace

struct TPipeServer::TClient {
    TClient(TPipeId id, TSeqPacketSocket socket, size_t maxBytes, std::shared_ptr<TQueuedBytesBudget> budget)
        : Id(id), Socket(std::move(socket)), Queue(maxBytes, std::move(budget))
    {
    }
    const TPipeId Id;
    TSeqPacketSocket Socket;
    TWriteQueue Queue;
    TWakeup Wake; // new output or the end of the connection
    TWriteBatch Sending; // taken from the queue and on its way; the client's thread only
    std::vector<std::span<const uint8_t>> Messages; // handed to one call, kept for its storage
    std::atomic<bool> Killed{false};
    std::atomic<bool> Dropped{false}; // for not reading what was queued

    void Kill()
    {
        Killed = true;
        Wake.Signal();
    }
    // Ends the connection and frees what waits for it at once.
    void Drop()
    {
        Dropped = true;
        Kill();
        Queue.Clear();
    }
};

// The server's live threads; it outlives the server so that a thread may
// count itself out as its very last step.
class TPipeServer::TThreadCounter {
public:
    void Increment()
    {
        std::lock_guard guard(FLock);
        ++FCount;
    }
    void Decrement()
    {
        std::lock_guard guard(FLock);
        if (FCount > 0)
            --FCount;
    }
    bool Empty() const
    {
        std::lock_guard guard(FLock);
        return FCount == 0;
    }

private:
    mutable std::mutex FLock;
    int FCount = 0;
};

TPipeServer::TPipeServer(TMainThreadQueue& queue)
    : FQueue(queue), FKillEvent(std::make_unique<TWakeup>()), FThreadCount(std::make_shared<TThreadCounter>())
{
}

TPipeServer::~TPipeServer()
{
    FDestroying = true;
    Deactivate();
}

void TPipeServer::SetPipeName(const std::string& name)
{
    if (name == FPipeName)
        return;
    if (FActive)
        throw EPipeException("Cannot change property while server is active!");
    if (name.empty() || name.size() > 256 || name.find_first_of("/\\") != std::string::npos)
        throw EPipeException("Invalid pipe name specified!");
    FPipeName = name;
}

std::string TPipeServer::PipePath() const { return ResolveRuntimeFolder() + "/" + FPipeName; }

void TPipeServer::SetActive(bool active)
{
    if (active)
        Activate();
    else if (FQueue.IsMainThread() && FQueue.InSentCall())
        // A client thread may be waiting for the very event we are in.
        FQueue.Post([this] { Deactivate(); });
    else
        Deactivate();
}

void TPipeServer::StartThread(std::function<void()> body)
{
    // Once the count is down the owner may free the server and its queue at
    // once: what the thread touches after that is shared, never theirs.
    std::shared_ptr<TThreadCounter> counter = FThreadCount;
    std::shared_ptr<const TMainThreadQueue::TWaker> waker = FQueue.Waker();
    counter->Increment();
    try {
        quarn::StartThread([body = std::move(body), counter, waker]() mutable {
            LowerCurrentThreadPriority();
            body();
            body = nullptr; // what it holds goes while the server still stands
            counter->Decrement();
            waker->Wake(); // a deactivation waiting for the count sees it at once
        }).detach();
    } catch (...) {
        counter->Decrement();
        throw;
    }
}

void TPipeServer::Activate()
{
    if (FActive)
        return;
    FKillEvent->Clear();
    FInShutDown = false;
    StartThread([this] { ListenerLoop(); });
    FActive = true;
}

void TPipeServer::Deactivate()
{
    if (!FActive || FInShutDown)
        return;
    if (!FQueue.IsMainThread()) {
        FQueue.Send([this] { Deactivate(); });
        return;
    }
    FInShutDown = true;
    FKillEvent->Signal();
    {
        std::lock_guard guard(FClientsLock);
        for (auto& [id, client] : FClients)
            client->Kill();
    }
    // Threads still hand their events to the main thread, which is us.
    std::shared_ptr<TThreadCounter> counter = FThreadCount;
    FQueue.WaitServing([&] { return counter->Empty(); });
    {
        std::lock_guard guard(FClientsLock);
        FClients.clear();
    }
    FActive = false;
    FInShutDown = false;
}

void TPipeServer::ReportError(TPipeId pipe, TPipeContext context, int errorCode)
{
    try {
        FQueue.Send([&] {
            if (OnPipeError && !FDestroying)
                OnPipeError(*this, pipe, context, errorCode);
        });
    } catch (...) {
        // An error handler's own failure, or a main thread that has gone:
        // nothing more to tell.
    }
}

void TPipeServer::ListenerLoop()
{
    SetCurrentThreadName("PipeListener");
    TSeqPacketListener listener;
    int backoffMs = kFirstBackoffMs;
    auto backOff = [&] {
        FKillEvent->Wait(backoffMs);
        backoffMs = std::min(backoffMs * 2, kLastBackoffMs);
    };
    // Out of descriptors (or threads): said once until a client is taken
    // again; meanwhile tried again at growing intervals, never in a spin.
    bool shortOfResources = false;
    auto shortOf = [&](const std::string& reason) {
        if (!shortOfResources)
            AddAppLog(FPipeName + ": не удалось принять клиента (" + reason + "), приём отложен");
        shortOfResources = true;
        backOff();
    };
    while (!FInShutDown) {
        if (!listener.IsListening()) {
            const std::string path = PipePath();
            ForceFolder(ResolveRuntimeFolder());
            if (listener.Listen(path, kSocketMode) != TSeqPacketListener::TListenResult::Listening) {
                ReportError(0, pcListener, listener.ErrorCode());
                if (IsDescriptorLimitError(listener.ErrorCode()))
                    shortOf(SysErrorMessage(listener.ErrorCode()));
                else
                    backOff();
                continue;
            }
        }
        TSeqPacketSocket socket = listener.Accept(FKillEvent.get(), -1);
        if (!socket.IsOpen()) {
            if (listener.ErrorCode() != 0) {
                ReportError(0, pcListener, listener.ErrorCode());
                if (IsDescriptorLimitError(listener.ErrorCode()))
                    shortOf(SysErrorMessage(listener.ErrorCode()));
                else
                    backOff();
            }
            continue;
        }
        // A client that came and went at once is no client.
        if (socket.PeerClosed())
            continue;
        const std::string failure = HandOver(std::move(socket));
        if (!failure.empty()) {
            shortOf(failure);
            continue;
        }
        backoffMs = kFirstBackoffMs;
        shortOfResources = false;
    }
    listener.Close();
}

std::string TPipeServer::HandOver(TSeqPacketSocket socket)
{
    std::shared_ptr<TClient> client;
    bool refused = false;
    std::string failure;
    try {
        FQueue.Send([&] {
            if (FInShutDown)
                return;
            std::lock_guard guard(FClientsLock);
            if (static_cast<int>(FClients.size()) >= FMaxClients) {
                refused = true;
                return;
            }
            try {
                client = std::make_shared<TClient>(FNextId, std::move(socket), FMaxQueuedBytes, FQueuedBytes);
            } catch (const std::exception& e) {
                failure = e.what(); // its wake-up handle could not be made
                return;
            }
            ++FNextId;
            FClients.emplace(client->Id, client);
        });
    } catch (...) {
        return {}; // the main thread takes no more calls: the socket closes
    }
    if (refused && !FRefusing)
        AddAppLog(FPipeName + ": уже подключено наибольшее число клиентов (" + std::to_string(FMaxClients) +
                  "), новые подключения отклоняются");
    FRefusing = refused;
    if (!client)
        return failure;
    client->Socket.SetSendBuffer(kSocketSendBuffer); // the default when refused
    try {
        StartThread([this, client] { ClientLoop(client); });
    } catch (const std::exception& e) {
        std::lock_guard guard(FClientsLock);
        FClients.erase(client->Id);
        return e.what();
    }
    return {};
}

void TPipeServer::ClientLoop(const std::shared_ptr<TClient>& client)
{
    SetCurrentThreadName("PipeClient");
    bool connected = false;
    try {
        // Nothing may go out before the connect handler has queued its frames.
        FQueue.Send([&] {
            if (!FInShutDown && !client->Killed) {
                connected = true;
                if (OnPipeConnect)
                    OnPipeConnect(*this, client->Id);
            }
        });
    } catch (...) {
        // The handler failed (or the main thread has gone): end the connection.
    }
    if (connected)
        while (!client->Killed && ServeClient(*client)) {
        }
    client->Socket.Close();
    client->Queue.Clear();
    if (client->Dropped)
        AddAppLog(FPipeName + ": клиент " + std::to_string(client->Id) +
                  " не успевает принимать данные и отключён");
    try {
        FQueue.Send([&] {
            RemoveClient(client->Id);
            if (connected && OnPipeDisconnect && !FDestroying)
                OnPipeDisconnect(*this, client->Id);
        });
    } catch (...) {
        RemoveClient(client->Id);
    }
}

bool TPipeServer::ServeClient(TClient& client)
{
    client.Wake.Clear();
    if (client.Killed)
        return false;
    const bool haveOutput = !client.Sending.Empty() || !client.Queue.Empty();
    const unsigned events = client.Socket.Wait(true, haveOutput, &client.Wake, -1);
    if (client.Killed)
        return false;
    if ((events & seWoken) && !haveOutput)
        // New output after a pause: let a little more gather, so that a busy
        // log wakes this thread (and its logging threads pay for a wake-up)
        // about once a millisecond rather than once a record. A thread that
        // still has output waits for nothing more.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (events & seReadable) {
        // What a client writes has no meaning here: read and dropped, so
        // its socket buffer never fills, and never collected.
        for (int i = 0; i < kReadsPerRound; ++i) {
            const TSocketIo result = client.Socket.Discard();
            if (result == TSocketIo::WouldBlock)
                break;
            if (result == TSocketIo::Closed)
                return false;
            if (result == TSocketIo::Failed) {
                ReportError(client.Id, pcWorker, client.Socket.ErrorCode());
                return false;
            }
        }
    }
    if (events & seWritable) {
        std::vector<std::span<const uint8_t>>& messages = client.Messages;
        while (!client.Sending.Empty() || client.Queue.Take(client.Sending)) {
            client.Sending.Peek(messages, kSendsPerCall);
            size_t sent = 0;
            const TSocketIo result = client.Socket.SendMany(messages, sent);
            if (result == TSocketIo::Closed)
                return false;
            if (result == TSocketIo::Failed) {
                ReportError(client.Id, pcWorker, client.Socket.ErrorCode());
                return false;
            }
            client.Queue.Sent(client.Sending.Advance(sent));
            if (sent < messages.size())
                break; // no room: wait until the client reads
        }
    }
    if ((events & seHangup) && !(events & seReadable))
        return false;
    return true;
}

bool TPipeServer::Write(TPipeId pipe, const void* data, size_t size)
{
    std::lock_guard guard(FClientsLock);
    const auto it = FClients.find(pipe);
    if (it == FClients.end() || it->second->Killed)
        return false;
    return Enqueue(*it->second, data, size);
}

bool TPipeServer::Enqueue(TClient& client, const void* data, size_t size)
{
    // A client that does not read is dropped rather than kept in memory;
    // when all of them together hold too much, the one holding the most goes
    // first, which is never one that keeps up.
    for (;;) {
        switch (client.Queue.Enqueue(data, size)) {
        case TWriteQueue::TEnqueueResult::QueuedToEmpty:
            client.Wake.Signal();
            return true;
        case TWriteQueue::TEnqueueResult::Queued:
            return true; // the client's thread is already busy with the queue
        case TWriteQueue::TEnqueueResult::Full:
            client.Drop();
            return false;
        case TWriteQueue::TEnqueueResult::BudgetFull:
            break;
        }
        TClient* largest = LargestQueue();
        if (!largest || largest == &client || largest->Queue.DataSize() == 0) {
            client.Drop();
            return false;
        }
        largest->Drop();
    }
}

TPipeServer::TClient* TPipeServer::LargestQueue() const
{
    TClient* largest = nullptr;
    size_t largestSize = 0;
    for (const auto& [id, client] : FClients) {
        const size_t size = client->Queue.DataSize();
        if (!client->Killed && (!largest || size > largestSize)) {
            largest = client.get();
            largestSize = size;
        }
    }
    return largest;
}

bool TPipeServer::Disconnect(TPipeId pipe)
{
    std::lock_guard guard(FClientsLock);
    if (pipe == 0) {
        for (auto& [id, client] : FClients)
            client->Kill();
        return true;
    }
    const auto it = FClients.find(pipe);
    if (it == FClients.end())
        return false;
    it->second->Kill();
    return true;
}

int TPipeServer::ClientCount() const
{
    std::lock_guard guard(FClientsLock);
    return static_cast<int>(FClients.size());
}

void TPipeServer::RemoveClient(TPipeId pipe)
{
    std::lock_guard guard(FClientsLock);
    FClients.erase(pipe);
}

} // namespace quarn
