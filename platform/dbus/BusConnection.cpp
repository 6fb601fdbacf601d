#include "platform/dbus/BusConnection.h"

#include "platform/HeapMemory.h"
#include "platform/MainThreadQueue.h"
#include "platform/Thread.h"
#include "platform/Wakeup.h"
#include "platform/dbus/BusMessage.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <time.h>
#include <utility>
#include <vector>

namespace quarn {

TBusReply TBusReply::Error(std::string name, std::string text)
{
    TBusReply reply;
    reply.ErrorName = std::move(name);
    reply.ErrorText = std::move(text);
    return reply;
}

TBusReply TBusReply::Good(TBusValues values)
{
    TBusReply reply;
    reply.Values = std::move(values);
    return reply;
}

std::string BusAddressFor(TBusKind kind)
{
    if (const char* own = std::getenv("QUARN_DBUS_ADDRESS"); own && *own)
        return own;
    if (kind == TBusKind::System) {
        const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        return system && *system ? system : "unix:path=/run/dbus/system_bus_socket";
    }
    if (const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS"); session && *session)
        return session;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime ? std::string("unix:path=") + runtime + "/bus" : std::string();
}

namespace {

// The process's main-thread queue when there is one.
TMainThreadQueue* ProcessQueue()
{
    try {
        return &MainThreadQueue();
    } catch (const Exception&) {
        return nullptr;
    }
}

struct TPendingCall {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    TBusReply Reply;
};

uint64_t MonotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// Accepted: the signatures a good answer may have (any when empty); another
// answer is refused before anything of it is read.
TBusReply ReplyFromMessage(sd_bus_message* m, const std::vector<std::string>& accepted)
{
    if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(m);
        return TBusReply::Error(error && error->name ? error->name : BusErrorFailed,
                                error && error->message ? error->message : "");
    }
    if (!accepted.empty()) {
        const char* signature = sd_bus_message_get_signature(m, true);
        const std::string got = signature ? signature : "";
        if (std::find(accepted.begin(), accepted.end(), got) == accepted.end())
            return TBusReply::Error(BusErrorUnexpectedAnswer, "an answer (" + got + ") of another form than expected");
    }
    TBusReply reply;
    if (!ReadBusValues(m, reply.Values))
        return TBusReply::Error(BusErrorInvalidArgs, "unreadable answer");
    return reply;
}

} // namespace

struct TBusConnection::TImpl : std::enable_shared_from_this<TBusConnection::TImpl> {
    sd_bus* Bus = nullptr;
    std::string Unique;
    TWakeup Wake;
    std::thread Thread;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Broken{false};

    // Whoever uses the connection holds this: the bus thread while it
    // dispatches, other threads while they send (they need no hand-over).
    std::mutex BusLock;
    // The thread that reads the connection itself while it waits for its own
    // answer (guarded by BusLock); the bus thread keeps off it meanwhile, so
    // the answer needs no hand-over from thread to thread.
    std::thread::id Reader;
    // Tells the reading caller to look again at what to wait for.
    TWakeup ReaderWake;
    // The bus thread waits for the reading caller to be done (nobody else
    // reads meanwhile).
    std::atomic<bool> WantsReaderDone{false};
    // The main-thread queue that watches the connection, when there is one.
    TMainThreadQueue* Watcher = nullptr;
    std::mutex Lock; // guards everything below
    std::vector<std::function<void()>> Jobs;
    std::map<uint64_t, std::shared_ptr<TPendingCall>> Pending;
    uint64_t NextPending = 1;
    // What each sender has waiting for the main thread.
    struct TWaiting {
        size_t Calls = 0;
        uint64_t Bytes = 0; // BusValueCost of their arguments
    };
    std::map<std::string, TWaiting> WaitingPerSender;
    TCallHandler Handler;
    TCallCheck Check;
    TPeerHandler PeerGone;
    std::function<void()> Lost;

    // Incoming calls whose jobs were dropped unrun (the main-thread queue
    // closed): let go with the connection, as sd-bus counts its references
    // on one thread at a time.
    std::vector<sd_bus_message*> DroppedCalls;

    ~TImpl()
    {
        for (sd_bus_message* m : DroppedCalls)
            sd_bus_message_unref(m);
        if (Bus)
            sd_bus_flush_close_unref(Bus);
    }

    // An incoming call's message while its job waits in the main-thread
    // queue; the job lets it go under the bus lock once answered.
    struct THeldCall {
        THeldCall(std::shared_ptr<TImpl> impl, sd_bus_message* message) : Impl(std::move(impl)), Message(message) {}
        ~THeldCall()
        {
            if (!Message)
                return;
            std::lock_guard guard(Impl->Lock);
            Impl->DroppedCalls.push_back(Message);
        }
        std::shared_ptr<TImpl> Impl;
        sd_bus_message* Message;
    };

    // Runs Job on the calling thread with the connection to itself, then
    // lets the bus thread look again at what to wait for.
    // Only what is left unwritten needs another thread: an answer or a
    // notice that the socket took whole waits for nothing.
    template <class F>
    void RunLocked(F&& job)
    {
        bool otherReader = false;
        bool unwritten = false;
        {
            std::lock_guard guard(BusLock);
            job();
            otherReader = Reader != std::thread::id() && Reader != std::this_thread::get_id();
            unwritten = !Broken && (sd_bus_get_events(Bus) & POLLOUT) != 0;
        }
        if (!unwritten)
            return;
        if (otherReader)
            ReaderWake.Signal();
        else
            Wake.Signal();
    }

    void Post(std::function<void()> job)
    {
        {
            std::lock_guard guard(Lock);
            Jobs.push_back(std::move(job));
        }
        Wake.Signal();
    }

    void Finish(uint64_t id, TBusReply reply)
    {
        std::shared_ptr<TPendingCall> call;
        {
            std::lock_guard guard(Lock);
            const auto it = Pending.find(id);
            if (it == Pending.end())
                return;
            call = std::move(it->second);
            Pending.erase(it);
        }
        {
            std::lock_guard guard(call->Lock);
            call->Reply = std::move(reply);
            call->Finished = true;
        }
        call->Done.notify_all();
        if (TMainThreadQueue* queue = ProcessQueue())
            queue->Wake();
        // Runs under BusLock: a thread that reads for its own answer learns
        // that another one read something for it.
        if (Reader != std::thread::id() && Reader != std::this_thread::get_id())
            ReaderWake.Signal();
    }

    // The main thread reads what arrived while it served its queue: a call
    // for it is queued and runs in the same round, so no other thread has to
    // wake it. The bus thread reads as well (while the main thread is busy).
    void ReadOnMainThread()
    {
        std::lock_guard guard(BusLock);
        if (Broken)
            return;
        int r = 0;
        while ((r = sd_bus_process(Bus, nullptr)) > 0) {
        }
        if (r < 0)
            Break();
        else if (sd_bus_get_events(Bus) & POLLOUT)
            Wake.Signal(); // the bus thread writes the rest
    }

    // Runs on the bus thread for every method call below the served prefix.
    static int OnCall(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<TImpl*>(userdata);
        if (!sd_bus_message_is_method_call(m, nullptr, nullptr))
            return 0;
        TBusCall call;
        const char* text = sd_bus_message_get_sender(m);
        call.Sender = text ? text : "";
        text = sd_bus_message_get_path(m);
        call.Path = text ? text : "";
        text = sd_bus_message_get_interface(m);
        call.Interface = text ? text : "";
        text = sd_bus_message_get_member(m);
        call.Member = text ? text : "";
        text = sd_bus_message_get_signature(m, true);
        call.Signature = text ? text : "";
        // The header decides first: a call that cannot be served is refused
        // before its arguments cost anything.
        TArgumentLimits limits;
        if (const TCallCheck check = self->CurrentCheck()) {
            TBusReply refusal;
            try {
                refusal = check(call, limits);
            } catch (const std::exception& e) {
                refusal = TBusReply::Error(BusErrorFailed, e.what());
            }
            if (!refusal.Ok()) {
                sd_bus_reply_method_errorf(m, refusal.ErrorName.c_str(), "%s", refusal.ErrorText.c_str());
                return 1;
            }
        }
        // What the sender has waiting already bounds what this call may hold.
        {
            std::lock_guard guard(self->Lock);
            if (!self->Handler) {
                sd_bus_reply_method_errorf(m, BusErrorUnknownObject, "no objects served");
                return 1;
            }
            const auto waiting = self->WaitingPerSender.find(call.Sender);
            const uint64_t queuedBytes = waiting == self->WaitingPerSender.end() ? 0 : waiting->second.Bytes;
            if (waiting != self->WaitingPerSender.end() && waiting->second.Calls >= MaxPendingPerSender) {
                sd_bus_reply_method_errorf(m, BusErrorLimitsExceeded, "too many calls waiting");
                return 1;
            }
            limits.MaxBytes = std::min(limits.MaxBytes, MaxPendingBytesPerSender - std::min(queuedBytes, MaxPendingBytesPerSender));
        }
        uint64_t cost = 0;
        if (!ReadBusValues(m, call.Args, &limits, &cost)) {
            call.Args.clear();
            if (cost > limits.MaxBytes)
                sd_bus_reply_method_errorf(m, BusErrorLimitsExceeded, "the calls waiting would hold more than %llu MB",
                                           static_cast<unsigned long long>(MaxPendingBytesPerSender >> 20));
            else
                sd_bus_reply_method_errorf(m, BusErrorInvalidArgs,
                                           "unreadable arguments, or an array longer than %s takes", call.Member.c_str());
            return 1;
        }
        {
            std::lock_guard guard(self->Lock);
            TWaiting& waiting = self->WaitingPerSender[call.Sender];
            ++waiting.Calls;
            waiting.Bytes += cost;
        }
        TMainThreadQueue* queue = ProcessQueue();
        const auto held = std::make_shared<THeldCall>(self->shared_from_this(), sd_bus_message_ref(m));
        const std::string sender = call.Sender;
        // The handler is looked up when the call runs: whoever served the
        // objects may have stopped meanwhile.
        const bool posted = queue && queue->Post([self = self->shared_from_this(), held, cost,
                                                  call = std::move(call)]() mutable {
            TBusReply reply = TBusReply::Error(BusErrorUnknownObject, "no objects served");
            if (const TCallHandler handler = self->CurrentHandler()) {
                try {
                    reply = handler(call);
                } catch (const std::exception& e) {
                    reply = TBusReply::Error(BusErrorFailed, e.what());
                }
            }
            TBusValues().swap(call.Args); // what the sender's budget counted goes now
            self->RunLocked([self = self.get(), &held, cost, sender = call.Sender, reply = std::move(reply)] {
                self->Answer(held->Message, reply);
                sd_bus_message_unref(std::exchange(held->Message, nullptr));
                self->Served(sender, cost);
            });
        });
        if (!posted) {
            sd_bus_reply_method_errorf(m, BusErrorDisconnected, "the program is stopping");
            sd_bus_message_unref(std::exchange(held->Message, nullptr));
            self->Served(sender, cost);
        }
        return 1;
    }

    TCallHandler CurrentHandler()
    {
        std::lock_guard guard(Lock);
        return Handler;
    }

    TCallCheck CurrentCheck()
    {
        std::lock_guard guard(Lock);
        return Check;
    }

    void Served(const std::string& sender, uint64_t cost)
    {
        std::lock_guard guard(Lock);
        const auto it = WaitingPerSender.find(sender);
        if (it == WaitingPerSender.end())
            return;
        it->second.Bytes -= std::min(cost, it->second.Bytes);
        if (--it->second.Calls == 0)
            WaitingPerSender.erase(it);
    }

    void Answer(sd_bus_message* call, const TBusReply& reply)
    {
        if (Broken)
            return;
        if (!reply.Ok()) {
            sd_bus_reply_method_errorf(call, reply.ErrorName.c_str(), "%s", reply.ErrorText.c_str());
            return;
        }
        sd_bus_message* answer = nullptr;
        if (sd_bus_message_new_method_return(call, &answer) < 0)
            return;
        if (AppendBusValues(answer, reply.Values))
            sd_bus_send(Bus, answer, nullptr);
        else
            sd_bus_reply_method_errorf(call, BusErrorFailed, "answer could not be written");
        sd_bus_message_unref(answer);
    }

    static int OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<TImpl*>(userdata);
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || !name || name[0] != ':' ||
            (newOwner && *newOwner))
            return 0;
        if (TMainThreadQueue* queue = ProcessQueue())
            queue->Post([self = self->shared_from_this(), gone = std::string(name)] {
                TPeerHandler handler;
                {
                    std::lock_guard guard(self->Lock);
                    handler = self->PeerGone;
                }
                if (handler)
                    handler(gone);
            });
        return 0;
    }

    bool RunJobs()
    {
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard guard(Lock);
            jobs.swap(Jobs);
        }
        for (auto& job : jobs)
            job();
        return !jobs.empty();
    }

    // Calls still waiting for an answer end with Disconnected: no one reads
    // their answers any more.
    void FailPending(const char* why)
    {
        std::map<uint64_t, std::shared_ptr<TPendingCall>> pending;
        {
            std::lock_guard guard(Lock);
            pending.swap(Pending);
        }
        for (auto& [id, call] : pending) {
            {
                std::lock_guard guard(call->Lock);
                call->Reply = TBusReply::Error(BusErrorDisconnected, why);
                call->Finished = true;
            }
            call->Done.notify_all();
        }
    }

    void Break()
    {
        if (Broken.exchange(true))
            return;
        Wake.Signal(); // the bus thread only takes jobs from now on
        if (Watcher)
            Watcher->Unwatch(sd_bus_get_fd(Bus));
        FailPending("the bus connection is lost");
        if (TMainThreadQueue* queue = ProcessQueue()) {
            queue->Post([self = shared_from_this()] {
                std::function<void()> lost;
                {
                    std::lock_guard guard(self->Lock);
                    lost = self->Lost;
                }
                if (lost)
                    lost();
            });
            queue->Wake();
        }
    }

    // Whether the main thread has been away from its waits for a while
    // (its busy signal is up): only then does this thread read for it.
    bool MainThreadBusy() const
    {
        if (!Watcher)
            return true;
        pollfd busy{Watcher->BusyHandle(), POLLIN, 0};
        return poll(&busy, 1, 0) > 0;
    }

    // The connection broke: calls made from now on are answered at once;
    // this thread only takes jobs until it stops.
    void TakeJobsUntilStopped()
    {
        while (!Stopping) {
            Wake.Wait(-1);
            Wake.Clear();
            if (Stopping)
                break;
            std::lock_guard again(BusLock);
            RunJobs();
        }
    }

    // The bus thread reads the connection only when no other thread does:
    // a caller waiting for its answer reads it itself, and the main thread
    // reads whatever arrives while it waits for work. Left to this thread
    // are writes the socket did not take at once, time-outs, and reading
    // while the main thread is busy (or where there is none).
    void Loop()
    {
        bool timedOut = false;
        while (!Stopping) {
            std::unique_lock bus(BusLock);
            // Cleared before anything is looked at: a signal from now on
            // (a job, a stop, a sender's new time-out) ends the wait below.
            Wake.Clear();
            // A stop signalled just before the clear would be lost otherwise.
            if (Stopping)
                break;
            const bool ranJobs = RunJobs();
            if (Broken) {
                bus.unlock();
                TakeJobsUntilStopped();
                return;
            }
            const bool readerActive = Reader != std::thread::id();
            if (readerActive && ranJobs)
                ReaderWake.Signal();
            const bool mainReads = !MainThreadBusy();
            const bool unwritten = (sd_bus_get_events(Bus) & POLLOUT) != 0;
            if (!readerActive && (!mainReads || unwritten || timedOut)) {
                int r = 0;
                while ((r = sd_bus_process(Bus, nullptr)) > 0) {
                }
                if (r < 0) {
                    Break();
                    bus.unlock();
                    TakeJobsUntilStopped();
                    return;
                }
            }
            const bool othersRead = readerActive || mainReads;
            // A caller that reads tells us when it is done only when nobody else watches the connection meanwhile.
            WantsReaderDone = readerActive && !mainReads;
            short events = static_cast<short>(sd_bus_get_events(Bus));
            if (othersRead)
                events &= POLLOUT;
            pollfd fds[3] = {{sd_bus_get_fd(Bus), events, 0}, {Wake.Handle(), POLLIN, 0}, {-1, POLLIN, 0}};
            nfds_t count = 2;
            if (mainReads && Watcher)
                fds[count++].fd = Watcher->BusyHandle();
            uint64_t until = UINT64_MAX;
            int timeoutMs = -1;
            if (!readerActive && sd_bus_get_timeout(Bus, &until) > 0 && until != UINT64_MAX) {
                const uint64_t nowUs = MonotonicUs();
                timeoutMs = until <= nowUs ? 0 : static_cast<int>(std::min<uint64_t>((until - nowUs + 999) / 1000, 60000));
            }
            bus.unlock();
            timedOut = poll(fds, count, timeoutMs) == 0;
        }
    }

    struct TReplySlot {
        TImpl* Impl;
        uint64_t Id;
        std::vector<std::string> Accepted;
    };

    static int OnCallReply(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        const auto* slot = static_cast<const TReplySlot*>(userdata); // freed with its sd-bus slot
        // A closing connection ends its waiting calls with "no reply"; the
        // caller must learn that the bus is gone, not that the peer was slow.
        if (sd_bus_is_open(slot->Impl->Bus) <= 0) {
            slot->Impl->Finish(slot->Id, TBusReply::Error(BusErrorDisconnected, "the bus connection is lost"));
            return 0;
        }
        slot->Impl->Finish(slot->Id, ReplyFromMessage(m, slot->Accepted));
        return 0;
    }

    // Sends a call whose answer goes to Finish(Id). Runs under BusLock.
    void Send(uint64_t id, const std::string& destination, const std::string& path, const std::string& interface,
              const std::string& member, const TBusValues& args, int timeoutMs, std::vector<std::string> accepted)
    {
        if (Broken) {
            Finish(id, TBusReply::Error(BusErrorDisconnected, "the bus connection is lost"));
            return;
        }
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(Bus, &m, destination.c_str(), path.c_str(), interface.c_str(),
                                               member.c_str());
        if (r >= 0 && !AppendBusValues(m, args))
            r = -EINVAL;
        if (r >= 0) {
            // The bus owns the slot and frees what it carries with it: after
            // the reply, and also when the connection closes unanswered.
            auto reply = std::make_unique<TReplySlot>(TReplySlot{this, id, std::move(accepted)});
            sd_bus_slot* slot = nullptr;
            r = sd_bus_call_async(Bus, &slot, m, &TImpl::OnCallReply, reply.get(),
                                  static_cast<uint64_t>(timeoutMs) * 1000);
            if (r >= 0) {
                sd_bus_slot_set_destroy_callback(slot, [](void* data) { delete static_cast<TReplySlot*>(data); });
                reply.release();
                sd_bus_slot_set_floating(slot, 1);
                sd_bus_slot_unref(slot);
            }
        }
        sd_bus_message_unref(m);
        if (r < 0 && sd_bus_is_open(Bus) <= 0)
            Finish(id, TBusReply::Error(BusErrorDisconnected, "the bus connection is lost"));
        else if (r < 0)
            Finish(id, TBusReply::Error(BusErrorFailed, std::string("the call cannot be sent: ") + std::strerror(-r)));
    }

    // Reads the connection on the calling thread until Call is answered or
    // DeadlineUs passes, dispatching whatever else arrives meanwhile (calls
    // to our objects go to the main-thread queue as always). Serves Queue
    // while it waits when given. Runs under Bus, which it lets go while it
    // waits.
    void ReadUntilAnswered(std::unique_lock<std::mutex>& bus, TPendingCall& call, uint64_t deadlineUs,
                           TMainThreadQueue* queue)
    {
        // The same thread when a call of a callback nests in a waiting call.
        const std::thread::id outer = Reader;
        Reader = std::this_thread::get_id();
        const bool mainThread = Watcher && Watcher->IsMainThread();
        const auto answered = [&] {
            std::lock_guard guard(call.Lock);
            return call.Finished;
        };
        bool queueReady = false;
        while (!answered() && !Broken) {
            ReaderWake.Clear();
            int r = 0;
            while ((r = sd_bus_process(Bus, nullptr)) > 0 && !answered()) {
            }
            if (r >= 0 && sd_bus_is_open(Bus) <= 0) {
                // Closing: end every waiting call now, and tell who listens.
                while ((r = sd_bus_process(Bus, nullptr)) > 0) {
                }
            }
            if (r < 0) {
                Break();
                break;
            }
            const uint64_t now = MonotonicUs();
            if (answered() || now >= deadlineUs)
                break;
            // The queue is served once our own answer is known not to be
            // what woke it (the queue watches this connection too).
            if (std::exchange(queueReady, false)) {
                bus.unlock();
                queue->ProcessPending();
                bus.lock();
                continue;
            }
            uint64_t until = deadlineUs;
            if (uint64_t busUntil = UINT64_MAX; sd_bus_get_timeout(Bus, &busUntil) > 0)
                until = std::min(until, busUntil);
            const int waitMs = until <= now ? 0 : static_cast<int>(std::min<uint64_t>((until - now + 999) / 1000, 60000));
            pollfd fds[3] = {{sd_bus_get_fd(Bus), static_cast<short>(sd_bus_get_events(Bus)), 0},
                             {ReaderWake.Handle(), POLLIN, 0},
                             {queue ? queue->Handle() : -1, POLLIN, 0}};
            bus.unlock();
            // The main thread reading for its answer counts as waiting: the
            // bus thread need not stand in for it.
            if (mainThread)
                Watcher->NoteWaiting(true);
            poll(fds, queue ? 3 : 2, waitMs);
            if (mainThread)
                Watcher->NoteWaiting(false);
            queueReady = queue && fds[2].revents != 0;
            bus.lock();
        }
        Reader = outer;
        if (outer == std::thread::id() && WantsReaderDone)
            Wake.Signal(); // the bus thread reads again
    }

    uint64_t AddPending(const std::shared_ptr<TPendingCall>& call)
    {
        std::lock_guard guard(Lock);
        const uint64_t id = NextPending++;
        Pending.emplace(id, call);
        return id;
    }
};

TBusConnection::TBusConnection(const std::string& address) : FImpl(std::make_shared<TImpl>())
{
    // A call of a thousand items allocates and frees a few megabytes; given
    // back at every call, the heap's page-table flushes took two thirds of
    // a synchronous read's time.
    KeepFreedHeapUpTo(16u << 20);
    if (address.empty())
        throw EBusError("no message bus address is known");
    int r = sd_bus_new(&FImpl->Bus);
    if (r >= 0)
        r = sd_bus_set_address(FImpl->Bus, address.c_str());
    if (r >= 0)
        r = sd_bus_set_bus_client(FImpl->Bus, 1);
    if (r >= 0)
        r = sd_bus_start(FImpl->Bus);
    const char* unique = nullptr;
    if (r >= 0)
        r = sd_bus_get_unique_name(FImpl->Bus, &unique);
    if (r < 0)
        throw EBusError("the message bus " + address + " cannot be reached: " + std::strerror(-r));
    FImpl->Unique = unique;
    r = sd_bus_add_match(FImpl->Bus, nullptr,
                         "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                         "member='NameOwnerChanged',arg2=''",
                         &TImpl::OnNameOwnerChanged, FImpl.get());
    if (r < 0)
        throw EBusError(std::string("the message bus refused to report ended connections: ") + std::strerror(-r));
    if (TMainThreadQueue* queue = ProcessQueue()) {
        FImpl->Watcher = queue;
        queue->Watch(sd_bus_get_fd(FImpl->Bus), [weak = std::weak_ptr<TImpl>(FImpl)] {
            if (const auto impl = weak.lock())
                impl->ReadOnMainThread();
        });
    }
    FImpl->Thread = StartThread([impl = FImpl.get()] {
        SetCurrentThreadName("bus");
        impl->Loop();
    });
}

TBusConnection::~TBusConnection()
{
    if (FImpl->Watcher)
        FImpl->Watcher->Unwatch(sd_bus_get_fd(FImpl->Bus));
    FImpl->Stopping = true;
    FImpl->Wake.Signal();
    if (FImpl->Thread.joinable())
        FImpl->Thread.join();
    FImpl->FailPending("the bus connection is closed");
    FImpl->ReaderWake.Signal(); // a caller reading for its own answer
    std::lock_guard guard(FImpl->Lock);
    FImpl->Jobs.clear();
    FImpl->Handler = nullptr;
    FImpl->Check = nullptr;
    FImpl->PeerGone = nullptr;
    FImpl->Lost = nullptr;
}

const std::string& TBusConnection::UniqueName() const { return FImpl->Unique; }

bool TBusConnection::Connected() const { return !FImpl->Broken; }

void TBusConnection::RequestName(const std::string& name)
{
    auto result = std::make_shared<std::pair<int, bool>>(0, false);
    auto done = std::make_shared<TPendingCall>();
    FImpl->Post([this, name, done] {
        const int r = sd_bus_request_name(FImpl->Bus, name.c_str(), 0);
        std::lock_guard guard(done->Lock);
        if (r < 0)
            done->Reply = TBusReply::Error(BusErrorFailed, std::strerror(-r));
        done->Finished = true;
        done->Done.notify_all();
    });
    std::unique_lock lock(done->Lock);
    if (!done->Done.wait_for(lock, std::chrono::seconds(30), [&] { return done->Finished; }))
        throw EBusError("the message bus did not answer the request for the name " + name);
    if (!done->Reply.Ok())
        throw EBusError("the bus name " + name + " cannot be owned: " + done->Reply.ErrorText);
}

void TBusConnection::Serve(const std::string& prefix, TCallHandler handler, TCallCheck check)
{
    {
        std::lock_guard guard(FImpl->Lock);
        FImpl->Handler = std::move(handler);
        FImpl->Check = std::move(check);
    }
    auto done = std::make_shared<TPendingCall>();
    FImpl->Post([this, prefix, done] {
        const int r = sd_bus_add_fallback(FImpl->Bus, nullptr, prefix.c_str(), &TImpl::OnCall, FImpl.get());
        std::lock_guard guard(done->Lock);
        if (r < 0)
            done->Reply = TBusReply::Error(BusErrorFailed, std::strerror(-r));
        done->Finished = true;
        done->Done.notify_all();
    });
    std::unique_lock lock(done->Lock);
    done->Done.wait_for(lock, std::chrono::seconds(30), [&] { return done->Finished; });
    if (!done->Finished || !done->Reply.Ok())
        throw EBusError("objects cannot be served below " + prefix);
}

void TBusConnection::StopServing()
{
    std::lock_guard guard(FImpl->Lock);
    FImpl->Handler = nullptr;
    FImpl->Check = nullptr;
    FImpl->PeerGone = nullptr;
}

void TBusConnection::OnPeerGone(TPeerHandler handler)
{
    std::lock_guard guard(FImpl->Lock);
    FImpl->PeerGone = std::move(handler);
}

void TBusConnection::OnLost(std::function<void()> handler)
{
    std::lock_guard guard(FImpl->Lock);
    FImpl->Lost = std::move(handler);
}

TBusReply TBusConnection::Call(const std::string& destination, const std::string& path, const std::string& interface,
                               const std::string& member, const TBusValues& args, int timeoutMs, bool serveQueue,
                               std::vector<std::string> accepted)
{
    // Held for the whole call: the connection may be closed on another
    // thread while this one waits (a stop with a sink that does not answer).
    const std::shared_ptr<TImpl> impl = FImpl;
    if (impl->Broken)
        return TBusReply::Error(BusErrorDisconnected, "the bus connection is lost");
    auto call = std::make_shared<TPendingCall>();
    const uint64_t id = impl->AddPending(call);
    // The bus answers a call it timed out itself; the margin only guards
    // against a reader that no longer runs.
    const int waitMs = timeoutMs + 5000;
    TMainThreadQueue* queue = ProcessQueue();
    const bool serving = serveQueue && queue && queue->IsMainThread() && !queue->Closed();
    std::unique_lock bus(impl->BusLock);
    impl->Send(id, destination, path, interface, member, args, timeoutMs, std::move(accepted));
    if (impl->Reader == std::thread::id() || impl->Reader == std::this_thread::get_id()) {
        impl->ReadUntilAnswered(bus, *call, MonotonicUs() + static_cast<uint64_t>(waitMs) * 1000,
                                serving ? queue : nullptr);
        bus.unlock();
    } else {
        // Another thread reads the connection: it hands the answer over.
        bus.unlock();
        impl->ReaderWake.Signal();
        const auto done = [&] {
            std::lock_guard guard(call->Lock);
            return call->Finished;
        };
        if (serving) {
            queue->WaitServing(done, waitMs);
        } else {
            std::unique_lock lock(call->Lock);
            call->Done.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return call->Finished; });
        }
    }
    std::lock_guard guard(call->Lock);
    if (!call->Finished) {
        std::lock_guard implGuard(impl->Lock);
        impl->Pending.erase(id);
        return TBusReply::Error(BusErrorNoReply, "no answer in time");
    }
    return std::move(call->Reply);
}

void TBusConnection::Notify(const std::string& destination, const std::string& path, const std::string& interface,
                            const std::string& member, TBusValues args)
{
    if (FImpl->Broken)
        return;
    TImpl* impl = FImpl.get();
    impl->RunLocked([impl, destination, path, interface, member, args = std::move(args)] {
        if (impl->Broken)
            return;
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(impl->Bus, &m, destination.c_str(), path.c_str(), interface.c_str(),
                                           member.c_str()) >= 0 &&
            sd_bus_message_set_expect_reply(m, 0) >= 0 && AppendBusValues(m, args))
            sd_bus_send(impl->Bus, m, nullptr);
        sd_bus_message_unref(m);
    });
}

} // namespace quarn
