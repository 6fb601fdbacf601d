#pragma once
// The main thread's queue of calls: what other threads hand to the main
// thread (posted or sent calls) and the main thread's timers. It has its
// own event loop (Run); a GUI event loop can drive it instead by watching
// Handle() and calling ProcessPending() when it becomes readable.
#include "platform/Exception.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarn {

// Raised by Send when the queue was closed before the call could run.
class EQueueClosed : public Exception {
public:
    using Exception::Exception;
};

class TMainThreadQueue {
public:
    using TCall = std::function<void()>;
    using TTimerId = uint64_t;
    using TErrorHandler = std::function<void(const std::string& text)>;

    // The creating thread becomes the queue's main thread.
    TMainThreadQueue();
    ~TMainThreadQueue();
    TMainThreadQueue(const TMainThreadQueue&) = delete;
    TMainThreadQueue& operator=(const TMainThreadQueue&) = delete;

    bool IsMainThread() const { return std::this_thread::get_id() == FMainThread; }

    // Queues Call to run later on the main thread. False once closed.
    bool Post(TCall call);
    // Runs Call on the main thread and waits for it; on the main thread it
    // runs inline. An exception that Call raises is raised again here.
    // Raises EQueueClosed when the queue closes before Call ran.
    void Send(const TCall& call);
    // True while the main thread runs a call that another thread sent and
    // is waiting for.
    bool InSentCall() const { return FSentDepth > 0; }

    // A timer that runs Call on the main thread every IntervalMs (at least 1),
    // the first time after FirstMs (by default one interval).
    TTimerId SetTimer(uint32_t intervalMs, TCall call, std::optional<uint32_t> firstMs = std::nullopt);
    void KillTimer(TTimerId id);
    // When the timer runs next (NowMs's clock); 0 for none.
    uint64_t TimerDue(TTimerId id) const;
    // The clock the timers run by: monotonic milliseconds.
    static uint64_t NowMs();

    // Main thread: runs queued calls and timers until Quit.
    void Run();
    void Quit();
    // Main thread: runs every call and timer that is due now, never waits.
    void ProcessPending();
    // Main thread: waits until Done is true or TimeoutMs passed (negative:
    // no limit), serving calls and timers meanwhile; elsewhere only waits.
    // A worker that changes what Done looks at may call Wake to be seen at
    // once; otherwise Done is looked at every few milliseconds.
    bool WaitServing(const std::function<bool()>& done, int timeoutMs = -1);
    void Wake();

    // The queue's wake-up, for a thread that may still want to wake the
    // main thread after the queue's owner has destroyed it: waking through
    // a waker whose queue is gone reaches nobody and harms nothing.
    class TWaker {
    public:
        explicit TWaker(int handle) : FHandle(handle) {}
        ~TWaker();
        TWaker(const TWaker&) = delete;
        TWaker& operator=(const TWaker&) = delete;
        void Wake() const;
        int Handle() const { return FHandle; }

    private:
        const int FHandle;
    };
    std::shared_ptr<const TWaker> Waker() const { return FWaker; }

    // Runs OnReadable on the main thread whenever Handle (a descriptor) has
    // something to read, before the queued calls of the same round; one
    // watch per descriptor. Unwatch may be called from any thread.
    void Watch(int handle, TCall onReadable);
    void Unwatch(int handle);

    // Readable while calls or timers are due: for an outside event loop.
    int Handle() const { return FPollHandle; }

    // Whether the main thread has been away from its waits (for work, or
    // for the answer of a call of its own) for longer than kBusyAfterMs: a
    // thread that stands in for it reads what it watches only then, so that
    // nothing passes through two threads while the main thread is there to
    // take it itself. Busy until Run first waits. BusyHandle becomes
    // readable when it may have become busy (ask MainThreadBusy then).
    static constexpr int kBusyAfterMs = 4;
    int BusyHandle() const { return FBusyHandle; }
    bool MainThreadBusy();
    // Main thread: it starts (true) or ends (false) a wait of its own.
    void NoteWaiting(bool waiting);

    // Refuses further calls; waiting senders get EQueueClosed.
    void Close();
    bool Closed() const { return FClosed; }

    // Where errors raised by posted calls and timers go (standard error
    // until set).
    void SetErrorHandler(TErrorHandler handler);

private:
    struct TSentCall;
    struct TEntry {
        TCall Call;                      // a posted call, or
        std::shared_ptr<TSentCall> Sent; // a sent one that someone waits for
    };
    struct TTimer {
        uint32_t Interval;
        uint64_t Due; // monotonic ms
        std::shared_ptr<TCall> Call;
    };

    // What one wait found ready; Known false: not looked at (an outside
    // event loop calls ProcessPending), so everything is looked at.
    struct TReady {
        bool Known = false;
        bool Wake = false;
        bool Timer = false;
        std::vector<int> Watches;
    };

    void CheckMainThread(const char* what) const;
    void WaitForWork(int timeoutMs, TReady& ready);
    void ProcessReady(const TReady& ready);
    void RunWatches(const TReady& ready);
    void RunCalls();
    void RunSent(TSentCall& sent);
    void RunTimers();
    void ArmTimer();
    void Report(const std::exception_ptr& error);

    std::thread::id FMainThread;
    int FPollHandle = -1;
    int FWakeHandle = -1; // FWaker's, which closes it
    std::shared_ptr<const TWaker> FWaker;
    int FTimerHandle = -1;
    int FBusyHandle = -1;
    std::atomic<bool> FWaiting{false};
    uint64_t FBusyDueUs = 0;  // main thread only: when the busy timer fires
    uint64_t FArmedDueMs = 0; // under FLock: when the timers' timer fires (0: not armed)
    bool FInWatches = false;  // main thread only

    mutable std::mutex FLock;
    std::deque<TEntry> FCalls;
    std::map<TTimerId, TTimer> FTimers;
    std::map<int, std::shared_ptr<TCall>> FWatches;
    TTimerId FNextTimer = 1;
    std::condition_variable FSentDone;
    std::atomic<bool> FClosed{false};
    std::atomic<bool> FQuit{false};
    std::atomic<int> FSentDepth{0};
    TErrorHandler FErrorHandler;
};

// The process's queue: made once by the program's entry on its main thread.
TMainThreadQueue& CreateMainThreadQueue();
// The process's queue; raises Exception when none was made.
TMainThreadQueue& MainThreadQueue();

// Runs Call on the process's main thread and waits for it: inline on the
// main thread or when there is no queue (the caller is the only thread),
// else sent through the queue. False when the queue closed before Call ran.
bool RunOnMainThread(const std::function<void()>& call);

} // namespace quarn
