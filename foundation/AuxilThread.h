#pragma once
// The base of the long-lived workers: a thread that waits on its event,
// does its work and ends when its stop flag is set. An exception that
// escapes the work is reported and ends the thread, never the process.
#include "foundation/Event.h"
#include "foundation/Locks.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quarn {

// Where errors that escape a worker go. The log broker installs itself here;
// until then they go to standard error.
using TThreadErrorSink = std::function<void(const std::string& text)>;
void SetThreadErrorSink(TThreadErrorSink sink);
void ReportThreadError(const std::string& threadName, const std::string& what);

class TAuxilThread {
public:
    // Workers run one step below normal priority unless told otherwise
    // (the channel threads keep normal priority for the line's timing).
    explicit TAuxilThread(std::string name, bool lowerPriority = true);
    // Subclasses call StopThread() in their own destructor, before their
    // members go; this one only stops a thread that is still running.
    virtual ~TAuxilThread();
    TAuxilThread(const TAuxilThread&) = delete;
    TAuxilThread& operator=(const TAuxilThread&) = delete;

    // Threads are made suspended; Start runs Execute on a new thread once.
    void Start();
    // Terminate, signal the event, wait until the thread has ended. Returns
    // at once for a thread that was never started.
    virtual void StopThread();
    void Terminate() { FTerminated.store(true, std::memory_order_release); }
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    void SignalEvent() { FEvent.SetEvent(); }
    const std::string& Name() const { return FName; }

protected:
    virtual void Execute() = 0;
    // Waits for the event (or TimeoutMs) and resets it; true when it was set.
    bool WaitForEvent(int timeoutMs);

    TEvent FEvent;
    TCriticalSection FCritSection;

private:
    void Run();

    std::string FName;
    bool FLowerPriority;
    std::mutex FStartStopLock;
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
};

} // namespace quarn
