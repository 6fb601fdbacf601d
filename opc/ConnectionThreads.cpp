/*
 * Hands out strands, one shared thread per connection name, and sees their threads to the end.
 * Attach reuses a strand that has not ended, or makes one and starts its thread; Detach gives a
 * lane back; the thread's body asks EndIfIdle whether it may return, and its handle then goes to
 * FToJoin for JoinEnded. Where locks nest, the order is registry, strand, count; taking them
 * otherwise can deadlock.
 */
#include "opc/ConnectionThreads.h"

#include "platform/Thread.h"

#include <chrono>
#include <utility>

namespace quarn {

TConnectionThreads::TConnectionThreads(std::string threadName, TMake make, TBody body)
    : FThreadName(std::move(threadName)), FMake(std::move(make)), FBody(std::move(body))
{
}

void TConnectionThreads::CountEnding(int change)
{
    std::lock_guard lock(FCountLock);
    FEnding = static_cast<size_t>(static_cast<long>(FEnding) + change);
}

std::shared_ptr<TConnectionStrand> TConnectionThreads::Attach(const std::string& connection)
{
    // Done before the registry lock is taken, so that a join does not hold up other callers.
    JoinEnded();
    std::lock_guard registry(FRegistryLock);
    if (!connection.empty()) {
        const auto it = FByConnection.find(connection);
        if (it != FByConnection.end())
            if (std::shared_ptr<TConnectionStrand> strand = it->second.lock()) {
                std::lock_guard lock(strand->Lock);
                if (!strand->Ended) {
                    // A strand whose lanes had all gone is in use again, so its count among the
                    // ending is taken back.
                    if (strand->LiveLanes++ == 0 && std::exchange(strand->FCountedEnding, false))
                        CountEnding(-1);
                    return strand;
                }
            }
    }
    std::shared_ptr<TConnectionStrand> strand = FMake();
    strand->Connection = connection;
    strand->LiveLanes = 1;
    if (!connection.empty())
        FByConnection[connection] = strand;
    Start(strand);
    return strand;
}

void TConnectionThreads::Detach(TConnectionStrand& strand)
{
    // Once the thread has set Ended it looks at FCountedEnding no more; counting the strand then
    // would leave FEnding raised for good.
    if (--strand.LiveLanes == 0 && !strand.Ended) {
        strand.FCountedEnding = true;
        CountEnding(+1);
    }
}

bool TConnectionThreads::EndIfIdle(const std::shared_ptr<TConnectionStrand>& strand)
{
    // Both locks are held from the test to the erase, so Attach cannot add a lane to a strand that
    // is about to end.
    std::lock_guard registry(FRegistryLock);
    std::lock_guard lock(strand->Lock);
    if (strand->LiveLanes != 0 || strand->HasWork())
        return false;
    strand->Ended = true;
    if (!strand->Connection.empty()) {
        const auto it = FByConnection.find(strand->Connection);
        if (it != FByConnection.end() && it->second.lock() == strand)
            FByConnection.erase(it);
    }
    return true;
}

void TConnectionThreads::Start(const std::shared_ptr<TConnectionStrand>& strand)
{
    // The handle is stored under the count lock, which the thread's end
    // takes too: it always finds its handle to hand over for joining.
    std::lock_guard lock(FCountLock);
    ++FRunning;
    strand->FThread = StartThread([this, strand] {
        SetCurrentThreadName(FThreadName);
        FBody(strand);
        bool ending = false;
        {
            std::lock_guard strandLock(strand->Lock);
            strand->Ended = true; // none can join a thread that has returned
            ending = std::exchange(strand->FCountedEnding, false);
        }
        {
            std::lock_guard count(FCountLock);
            --FRunning;
            if (ending)
                --FEnding;
            // Moved out before the lambda lets go of the strand: destroying a std::thread that is
            // still joinable terminates the process. It shares one lock with the lowered FEnding,
            // so WaitEnded finds the handle once it sees zero.
            FToJoin.push_back(std::move(strand->FThread));
        }
        FEnded.notify_all();
    });
}

void TConnectionThreads::JoinEnded()
{
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(FCountLock);
        ended.swap(FToJoin);
    }
    // Each has left its body: the join waits only for its last few steps.
    for (std::thread& thread : ended)
        if (thread.joinable())
            thread.join();
}

bool TConnectionThreads::WaitEnded(int timeoutMs)
{
    bool none = false;
    {
        std::unique_lock lock(FCountLock);
        none = FEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FEnding == 0; });
    }
    JoinEnded();
    return none;
}

size_t TConnectionThreads::Running()
{
    std::lock_guard lock(FCountLock);
    return FRunning;
}

} // namespace quarn
