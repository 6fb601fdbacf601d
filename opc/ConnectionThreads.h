#pragma once
// Threads shared by the clients of one bus connection. A client cannot make
// the server start a thread per object it makes: each kind of work (data
// callbacks, history reads) has one thread per connection, which serves the
// lanes (one per server object) attached to it. A client in this process
// gets a thread of its own.
//
// A thread ends once no lane is left and it has nothing queued; a
// connection that comes back meanwhile gets a new one. Ended threads are
// joined by the next start or by WaitEnded, never left detached.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn {

// One thread and what its lanes share; a kind of work adds its queues.
struct TConnectionStrand {
    virtual ~TConnectionStrand() = default;

    std::mutex Lock;
    std::condition_variable Trigger;
    size_t LiveLanes = 0; // under Lock
    bool Ended = false;   // under Lock; no lane joins an ended strand
    std::string Connection; // "" for a client in this process

    // Under Lock: work left that the thread must finish (or drop) before
    // it may end, though no lane is live any more.
    virtual bool HasWork() const = 0;

private:
    friend class TConnectionThreads;
    std::thread FThread;         // under the registry's count lock
    bool FCountedEnding = false; // under Lock: counted among the ending
};

class TConnectionThreads {
public:
    using TMake = std::function<std::shared_ptr<TConnectionStrand>()>;
    // Runs on the thread until it returns (after EndIfIdle said true, or
    // on a failure it has logged).
    using TBody = std::function<void(const std::shared_ptr<TConnectionStrand>&)>;

    TConnectionThreads(std::string threadName, TMake make, TBody body);
    // Registries live as long as the process: threads may still be ending
    // while it exits.
    TConnectionThreads(const TConnectionThreads&) = delete;
    TConnectionThreads& operator=(const TConnectionThreads&) = delete;

    // The strand of Connection with one more live lane; made, with its
    // thread, when there is none.
    std::shared_ptr<TConnectionStrand> Attach(const std::string& connection);
    // One live lane less; the caller holds the strand's lock.
    void Detach(TConnectionStrand& strand);
    // On the thread, without the strand's lock: true when no lane is live
    // and nothing is left, so the thread may return (the strand has ended).
    bool EndIfIdle(const std::shared_ptr<TConnectionStrand>& strand);

    // Waits until every thread whose lanes have all gone has ended (at most
    // TimeoutMs) and joins those that have; true when none is left.
    bool WaitEnded(int timeoutMs);
    // Threads running now.
    size_t Running();

private:
    void Start(const std::shared_ptr<TConnectionStrand>& strand);
    void CountEnding(int change);
    void JoinEnded();

    const std::string FThreadName;
    const TMake FMake;
    const TBody FBody;
    std::mutex FRegistryLock;
    std::map<std::string, std::weak_ptr<TConnectionStrand>> FByConnection;
    std::mutex FCountLock;
    std::condition_variable FEnded;
    size_t FRunning = 0;
    size_t FEnding = 0; // running, with no lane left
    std::vector<std::thread> FToJoin; // threads past their body
};

} // namespace quarn
