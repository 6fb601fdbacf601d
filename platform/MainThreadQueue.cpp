/*
 * Hands work from other threads to one main thread and runs that thread's timers and descriptor
 * watches. Calls wait in a deque under FLock; an eventfd and a timerfd, both in one epoll set,
 * make the poll handle readable when there is work. Run and WaitServing alternate a wait with one
 * round, and each round goes in a fixed order: watches, queued calls, timers. User functions run
 * with FLock released, so they may post, set timers or serve the queue again. Close refuses what
 * is still queued and wakes the blocked senders.
 */
#include "platform/MainThreadQueue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace quarn {

namespace {

// The same clock as FTimerHandle, so a due time computed here can be armed as an absolute time.
// Fractions are cut: 2 s and 999,999 ns give 2000.
uint64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
}

uint64_t MonotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

[[noreturn]] void RaiseSystemError(const char* what)
{
    throw Exception(std::string(what) + ": " + std::strerror(errno));
}

// Guards only the pointer below. It is not held while a call runs, or a sent call that asks for
// MainThreadQueue() would deadlock with its sender.
std::mutex gProcessQueueLock;
std::unique_ptr<TMainThreadQueue> gProcessQueue;

} // namespace

// Shared by the blocked sender and the main thread. Call points at the sender's own function,
// which stays valid because the sender does not return before Done or Refused is set under FLock.
struct TMainThreadQueue::TSentCall {
    const TCall* Call = nullptr;
    bool Done = false;
    bool Refused = false;
    std::exception_ptr Error;
};

TMainThreadQueue::TMainThreadQueue() : FMainThread(std::this_thread::get_id())
{
    FPollHandle = epoll_create1(EPOLL_CLOEXEC);
    FWakeHandle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FTimerHandle = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    FBusyHandle = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (FPollHandle < 0 || FWakeHandle < 0 || FTimerHandle < 0 || FBusyHandle < 0) {
        // The destructor does not run when a constructor throws, so the handles are closed here.
        // errno is kept because close may change it before the message is made.
        const int error = errno;
        for (int handle : {FPollHandle, FWakeHandle, FTimerHandle, FBusyHandle})
            if (handle >= 0)
                close(handle);
        errno = error;
        RaiseSystemError("main-thread queue");
    }
    // From here the waker owns the eventfd, which closes with the last holder of the pointer,
    // possibly after the queue is gone.
    FWaker = std::make_shared<const TWaker>(FWakeHandle);
    // The busy timer stays out of the set: it is meant for other threads and must not end the main
    // thread's waits.
    for (int handle : {FWakeHandle, FTimerHandle}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = handle;
        epoll_ctl(FPollHandle, EPOLL_CTL_ADD, handle, &event);
    }
    // Busy from the start: nobody waits yet.
    itimerspec expired{};
    expired.it_value.tv_nsec = 1;
    timerfd_settime(FBusyHandle, 0, &expired, nullptr);
}

TMainThreadQueue::~TMainThreadQueue()
{
    // Close comes first because it still wakes through the handles. FWakeHandle is not closed
    // here, since the waker does that.
    Close();
    close(FBusyHandle);
    close(FTimerHandle);
    close(FPollHandle);
}

TMainThreadQueue::TWaker::~TWaker() { close(FHandle); }

void TMainThreadQueue::TWaker::Wake() const
{
    // The eventfd adds up its writes, so many wakes before one read cost a single round. A write
    // that fails because the counter is full loses nothing: the handle is readable already.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(FHandle, &one, sizeof(one));
}

void TMainThreadQueue::CheckMainThread(const char* what) const
{
    if (!IsMainThread())
        throw Exception(std::string(what) + " must run on the main thread");
}

void TMainThreadQueue::Wake() { FWaker->Wake(); }

bool TMainThreadQueue::Post(TCall call)
{
    {
        std::lock_guard guard(FLock);
        if (FClosed)
            return false;
        FCalls.push_back(TEntry{std::move(call), nullptr});
    }
    // What a watch posts runs in the same round: no wake-up needed.
    if (!(FInWatches && IsMainThread()))
        Wake();
    return true;
}

// The busy timer is set when a wait ends, and only when it would fire too
// soon: back-to-back rounds cost no system call. Its firing during a wait
// is a false alarm that MainThreadBusy clears.
void TMainThreadQueue::NoteWaiting(bool waiting)
{
    FWaiting = waiting;
    if (waiting)
        return;
    // Re-set at most once in half the delay.
    const uint64_t now = MonotonicUs();
    // With a delay of 4000 us, a wait ending at 10000 sets the due time to 14000. One ending at
    // 11500 leaves it, as 14000 > 13500; one ending at 12500 moves it to 16500. A timer that has
    // already fired is past due and so gets set again.
    constexpr uint64_t kDelayUs = kBusyAfterMs * 1000u;
    if (FBusyDueUs > now + kDelayUs / 2)
        return;
    FBusyDueUs = now + kDelayUs;
    itimerspec spec{};
    spec.it_value.tv_nsec = static_cast<long>(kDelayUs * 1000u);
    timerfd_settime(FBusyHandle, 0, &spec, nullptr);
}

bool TMainThreadQueue::MainThreadBusy()
{
    pollfd busy{FBusyHandle, POLLIN, 0};
    if (poll(&busy, 1, 0) <= 0)
        return false;
    // Still busy: the handle is left unread, so it stays readable for whoever asks next.
    if (!FWaiting)
        return true;
    uint64_t ticks = 0;
    [[maybe_unused]] const ssize_t n = read(FBusyHandle, &ticks, sizeof(ticks));
    return false;
}

void TMainThreadQueue::Send(const TCall& call)
{
    // Queueing here would deadlock: the main thread would wait for a call that only it can run.
    if (IsMainThread()) {
        call();
        return;
    }
    auto sent = std::make_shared<TSentCall>();
    sent->Call = &call;
    {
        std::lock_guard guard(FLock);
        if (FClosed)
            throw EQueueClosed("the main thread no longer takes calls");
        FCalls.push_back(TEntry{{}, sent});
    }
    Wake();
    std::unique_lock lock(FLock);
    // Done and Refused change under FLock, so no notification slips in between the test and the
    // sleep. A call already taken from the queue when Close comes still finishes, and its sender
    // gets the result.
    FSentDone.wait(lock, [&] { return sent->Done || sent->Refused; });
    if (sent->Refused)
        throw EQueueClosed("the main thread no longer takes calls");
    if (sent->Error)
        std::rethrow_exception(sent->Error);
}

void TMainThreadQueue::RunSent(TSentCall& sent)
{
    // A counter, not a flag: a sent call may serve the queue through WaitServing and so run
    // another sent call inside itself.
    ++FSentDepth;
    try {
        (*sent.Call)();
    } catch (...) {
        sent.Error = std::current_exception();
    }
    --FSentDepth;
    {
        // Error is written before Done is set under the lock, so the sender that sees Done also
        // sees the exception.
        std::lock_guard guard(FLock);
        sent.Done = true;
    }
    // Senders share one condition variable, so all are woken and each checks its own record.
    FSentDone.notify_all();
}

TMainThreadQueue::TTimerId TMainThreadQueue::SetTimer(uint32_t intervalMs, TCall call, std::optional<uint32_t> firstMs)
{
    if (intervalMs == 0)
        intervalMs = 1;
    const uint64_t due = MonotonicMs() + firstMs.value_or(intervalMs);
    TTimerId id;
    {
        std::lock_guard guard(FLock);
        id = FNextTimer++;
        FTimers[id] = TTimer{intervalMs, due, std::make_shared<TCall>(std::move(call))};
    }
    // After the lock is released, because ArmTimer takes FLock itself.
    ArmTimer();
    return id;
}

uint64_t TMainThreadQueue::TimerDue(TTimerId id) const
{
    std::lock_guard guard(FLock);
    const auto found = FTimers.find(id);
    return found == FTimers.end() ? 0 : found->second.Due;
}

uint64_t TMainThreadQueue::NowMs() { return MonotonicMs(); }

// Does not wait for a call that RunTimers has already picked up; that one still runs to its end.
void TMainThreadQueue::KillTimer(TTimerId id)
{
    {
        std::lock_guard guard(FLock);
        FTimers.erase(id);
    }
    ArmTimer();
}

void TMainThreadQueue::ArmTimer()
{
    // Held until the timer is set: a thread that read the list before
    // another one changed it must not arm the older time last.
    std::lock_guard guard(FLock);
    uint64_t due = 0;
    for (const auto& [id, timer] : FTimers)
        if (due == 0 || timer.Due < due)
            due = timer.Due;
    // Already set for that time: no system call.
    if (due == FArmedDueMs && (due == 0 || due > MonotonicMs()))
        return;
    // A due time that has passed is set again even if unchanged, since its expiry may have been
    // read already. The time is absolute: 12345 becomes 12 s and 345,000,000 ns, a past time fires
    // at once, and zero disarms the timer.
    FArmedDueMs = due;
    itimerspec spec{};
    if (due != 0) {
        due = std::max<uint64_t>(due, 1);
        spec.it_value.tv_sec = static_cast<time_t>(due / 1000u);
        spec.it_value.tv_nsec = static_cast<long>((due % 1000u) * 1'000'000u);
    }
    timerfd_settime(FTimerHandle, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void TMainThreadQueue::Watch(int handle, TCall onReadable)
{
    {
        // Stored before the descriptor joins the epoll set, so an event finds its call. Watching
        // the same descriptor again replaces the call, which is why EEXIST is accepted below.
        std::lock_guard guard(FLock);
        FWatches[handle] = std::make_shared<TCall>(std::move(onReadable));
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = handle;
    if (epoll_ctl(FPollHandle, EPOLL_CTL_ADD, handle, &event) < 0 && errno != EEXIST)
        RaiseSystemError("main-thread queue watch");
}

// A call that RunWatches has already collected may still run after this returns.
void TMainThreadQueue::Unwatch(int handle)
{
    epoll_ctl(FPollHandle, EPOLL_CTL_DEL, handle, nullptr);
    std::lock_guard guard(FLock);
    FWatches.erase(handle);
}

void TMainThreadQueue::RunWatches(const TReady& found)
{
    // Shared pointers keep the calls alive when one of them unwatches itself or another while the
    // list is being run.
    std::vector<std::shared_ptr<TCall>> ready;
    {
        std::lock_guard guard(FLock);
        if (FWatches.empty())
            return;
        if (found.Known) {
            for (const int handle : found.Watches)
                if (const auto it = FWatches.find(handle); it != FWatches.end())
                    ready.push_back(it->second);
        } else {
            // Takes at most eight without waiting. Readiness is level-triggered, so the rest are
            // reported again next time. The queue's own two handles may show up too, but have no
            // entry in FWatches and drop out.
            epoll_event events[8];
            const int count = epoll_wait(FPollHandle, events, 8, 0);
            for (int i = 0; i < count; ++i)
                if (const auto it = FWatches.find(events[i].data.fd); it != FWatches.end())
                    ready.push_back(it->second);
        }
    }
    FInWatches = true;
    for (const auto& call : ready) {
        try {
            (*call)();
        } catch (...) {
            Report(std::current_exception());
        }
    }
    FInWatches = false;
}

void TMainThreadQueue::WaitForWork(int timeoutMs, TReady& ready)
{
    epoll_event events[16];
    NoteWaiting(true);
    int count = 0;
    while ((count = epoll_wait(FPollHandle, events, 16, timeoutMs)) < 0 && errno == EINTR) {
    }
    NoteWaiting(false);
    // A timeout gives a known result with nothing set, so the round skips the reads; a failed wait
    // leaves Known false and everything is looked at.
    ready = TReady();
    // Sixteen at once are all there is; more: look at everything.
    ready.Known = count >= 0 && count < 16;
    for (int i = 0; i < std::max(count, 0); ++i) {
        const int handle = events[i].data.fd;
        if (handle == FWakeHandle)
            ready.Wake = true;
        else if (handle == FTimerHandle)
            ready.Timer = true;
        else
            ready.Watches.push_back(handle);
    }
}

void TMainThreadQueue::ProcessPending() { ProcessReady(TReady()); }

void TMainThreadQueue::ProcessReady(const TReady& ready)
{
    CheckMainThread("ProcessPending");
    // First: what a watched descriptor brings may post calls for this round.
    RunWatches(ready);
    // The wake-up is read before the calls are run. A call posted after the read makes the handle
    // readable again, while reading last could swallow its wake-up. Both handles are non-blocking,
    // so reading an idle one returns at once.
    uint64_t value = 0;
    if (!ready.Known || ready.Wake)
        [[maybe_unused]] const ssize_t n = read(FWakeHandle, &value, sizeof(value));
    if (!ready.Known || ready.Timer)
        [[maybe_unused]] const ssize_t n = read(FTimerHandle, &value, sizeof(value));
    RunCalls();
    RunTimers();
}

void TMainThreadQueue::RunCalls()
{
    // One call at a time, so that a call that serves the queue again
    // (WaitServing) keeps the order of what is still queued.
    size_t budget;
    {
        std::lock_guard guard(FLock);
        // Limits the round to what is queued now, so calls that keep posting cannot starve the
        // timers. With three queued and the first posting a fourth, three run and the fourth waits
        // for the next round.
        budget = FCalls.size();
    }
    while (budget-- > 0) {
        TEntry entry;
        {
            std::lock_guard guard(FLock);
            // A call that served the queue itself may have taken the rest.
            if (FCalls.empty())
                return;
            entry = std::move(FCalls.front());
            FCalls.pop_front();
        }
        if (entry.Sent) {
            RunSent(*entry.Sent);
            continue;
        }
        try {
            entry.Call();
        } catch (...) {
            Report(std::current_exception());
        }
    }
    std::lock_guard guard(FLock);
    if (!FCalls.empty())
        Wake(); // posted meanwhile: the next round takes them
}

// Due times move on before the call runs. With interval 100 and due 1000, a round at 1003 gives
// 1100, so small delays do not add up; a round at 1350 gives 1351, not three firings in a row.
void TMainThreadQueue::RunTimers()
{
    const uint64_t now = MonotonicMs();
    std::vector<TTimerId> due;
    {
        std::lock_guard guard(FLock);
        for (const auto& [id, timer] : FTimers)
            if (timer.Due <= now)
                due.push_back(id);
    }
    for (TTimerId id : due) {
        std::shared_ptr<TCall> call;
        {
            std::lock_guard guard(FLock);
            const auto it = FTimers.find(id); // an earlier timer may have killed it
            if (it == FTimers.end())
                continue;
            // A timer that fell behind fires once, not once per missed tick.
            it->second.Due = std::max(it->second.Due + it->second.Interval, now + 1);
            // The copy keeps the function alive if it kills its own timer while running.
            call = it->second.Call;
        }
        try {
            (*call)();
        } catch (...) {
            Report(std::current_exception());
        }
    }
    ArmTimer();
}

void TMainThreadQueue::Run()
{
    CheckMainThread("Run");
    TReady ready;
    while (!FQuit) {
        WaitForWork(-1, ready);
        ProcessReady(ready);
    }
    // Reset so that Run can be called again. A Quit made before Run starts makes that Run return
    // at once.
    FQuit = false;
}

void TMainThreadQueue::Quit()
{
    // Set before the wake-up, so the woken loop sees it; a round in progress is finished first.
    FQuit = true;
    Wake();
}

bool TMainThreadQueue::WaitServing(const std::function<bool()>& done, int timeoutMs)
{
    constexpr int kSliceMs = 5;
    const uint64_t deadline = timeoutMs < 0 ? 0 : MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    const bool serve = IsMainThread();
    for (;;) {
        // Asked before the deadline is checked, so a timeout of 0 still gets one look and the last
        // slice is followed by another. A timeout of 12 ms waits in slices of at most 5, 5 and 2
        // ms.
        if (done())
            return true;
        int slice = kSliceMs;
        if (timeoutMs >= 0) {
            const uint64_t now = MonotonicMs();
            if (now >= deadline)
                return false;
            slice = static_cast<int>(std::min<uint64_t>(kSliceMs, deadline - now));
        }
        if (serve) {
            TReady ready;
            WaitForWork(slice, ready);
            ProcessReady(ready);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
    }
}

void TMainThreadQueue::Close()
{
    // Declared outside the locked block, so the dropped calls are destroyed after FLock is
    // released.
    std::deque<TEntry> dropped;
    {
        std::lock_guard guard(FLock);
        if (FClosed)
            return;
        // Post and Send test this under the same lock, so nothing enters the queue after the swap.
        FClosed = true;
        dropped.swap(FCalls);
        for (TEntry& entry : dropped)
            if (entry.Sent)
                entry.Sent->Refused = true;
        FTimers.clear();
    }
    FSentDone.notify_all();
    Wake();
}

void TMainThreadQueue::SetErrorHandler(TErrorHandler handler)
{
    std::lock_guard guard(FLock);
    FErrorHandler = std::move(handler);
}

void TMainThreadQueue::Report(const std::exception_ptr& error)
{
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown error";
    }
    TErrorHandler handler;
    {
        std::lock_guard guard(FLock);
        // Copied so that the handler runs without the lock and may use the queue. If it throws,
        // the text goes to standard error instead.
        handler = FErrorHandler;
    }
    if (handler) {
        try {
            handler(text);
            return;
        } catch (...) {
        }
    }
    std::fprintf(stderr, "Ошибка в главном потоке: %s\n", text.c_str());
}

// The first caller's thread becomes the main thread; later calls return the same queue.
TMainThreadQueue& CreateMainThreadQueue()
{
    std::lock_guard guard(gProcessQueueLock);
    if (!gProcessQueue)
        gProcessQueue = std::make_unique<TMainThreadQueue>();
    return *gProcessQueue;
}

TMainThreadQueue& MainThreadQueue()
{
    std::lock_guard guard(gProcessQueueLock);
    if (!gProcessQueue)
        throw Exception("the main-thread queue has not been made");
    return *gProcessQueue;
}

bool RunOnMainThread(const std::function<void()>& call)
{
    TMainThreadQueue* queue = nullptr;
    {
        // Only the pointer is read under the lock; Send may block for long.
        std::lock_guard guard(gProcessQueueLock);
        queue = gProcessQueue.get();
    }
    if (!queue || queue->IsMainThread()) {
        call();
        return true;
    }
    try {
        queue->Send(call);
        return true;
    } catch (const EQueueClosed&) {
        return false;
    }
}

} // namespace quarn
