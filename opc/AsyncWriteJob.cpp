/*
 * Carries a group's asynchronous write from the item server to the client's data callback.
 * StartAsyncWrite first offers the job to the server's StartItemsValues: a job that gets a pending
 * write goes to one watcher thread that polls it, any other goes to a fixed pool whose threads run
 * the blocking SetItemsValues. Both paths end in Complete, which wraps the job in a TWriteAnswer
 * and hands it to the client's callback thread, or runs it in place when there is none. Shared
 * pointers keep the job alive along the way, since the group may be gone before the answer is.
 */
#include "opc/AsyncWriteJob.h"

#include "foundation/AppLog.h"
#include "opc/AsyncCallbackThread.h"
#include "opc/OpcItemServer.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "platform/Thread.h"
#include "platform/com/ComPtr.h"
#include "platform/com/GlobalInterfaceTable.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quarn {

// The client's answer to one write: OnWriteComplete, or OnCancelComplete
// for a write cancelled while the devices still worked. A failing answer
// fails only itself.
class TWriteAnswer final : public TAsyncCallbackOperation {
public:
    // The base class is initialised before the members, so the cookie is read while job still
    // points to something; FJob takes the pointer over only afterwards.
    TWriteAnswer(std::shared_ptr<const TAsyncWriteJob> job, bool canceled, HRESULT answer)
        : TAsyncCallbackOperation(job->FCookie), FJob(std::move(job)), FCanceled(canceled), FAnswer(answer)
    {
    }

    HRESULT Run(IOPCDataCallback& sink) override
    {
        const TAsyncWriteJob& job = *FJob;
        try {
            if (FCanceled)
                return sink.OnCancelComplete(job.FTransactionID, job.FClientGroup);
            // The arrays passed here belong to the job, which FJob keeps alive for the whole call.
            return sink.OnWriteComplete(job.FTransactionID, job.FClientGroup, FAnswer, job.Count(),
                                        job.FClientHandles.data(), job.FErrors.data());
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка при вызове callback функции ") +
                      (FCanceled ? "OnCancelComplete" : "OnWriteComplete") + " " + e.what());
            // An exception from the sink becomes a plain failure here, so it does not unwind
            // through the thread that delivers the answer.
            return E_FAIL;
        }
    }
    bool ForcesOffOnFailure() const override { return false; }

private:
    const std::shared_ptr<const TAsyncWriteJob> FJob;
    const bool FCanceled;
    const HRESULT FAnswer;
};

TAsyncWriteJob::TAsyncWriteJob(uint32_t cookie, OPCHANDLE clientGroup, uint32_t transactionId, uint32_t cancelId,
                               std::shared_ptr<TAsyncCallbackThread> callbacks)
    : FCookie(cookie), FClientGroup(clientGroup), FTransactionID(transactionId), FCancelID(cancelId),
      FCallbacks(std::move(callbacks))
{
}

TAsyncWriteJob::~TAsyncWriteJob() = default;

// The four arrays stay parallel: index i is the same item in each. An error starts as S_OK, which
// later also means that nothing more specific was recorded for that item.
void TAsyncWriteJob::AddValue(int32_t itemHandle, OPCHANDLE clientHandle, Variant value)
{
    FItemHandles.push_back(itemHandle);
    FClientHandles.push_back(clientHandle);
    FValues.push_back(std::move(value));
    FErrors.push_back(S_OK);
}

// The item server was given the address of FCanceled, so setting it can reach a write already
// under way. Once Complete has set FFinished the call changes nothing.
void TAsyncWriteJob::Cancel()
{
    if (!FFinished)
        FCanceled = true;
}

void TAsyncWriteJob::Run()
{
    // Stays E_FAIL when the write throws, so the client still gets an answer.
    HRESULT answer = E_FAIL;
    {
        // Held for the write: the server is not destroyed under it.
        const TItemServerUse server;
        try {
            if (!server.Get())
                throw EOpcServer("OPCSERV: No item server");
            answer = server.Get()->SetItemsValues(Count(), FItemHandles.data(), FValues.data(), FErrors.data(),
                                                  &FCanceled);
        } catch (const std::exception& e) {
            if (server.Get())
                server.Get()->HandleException(e);
            // Items that already have an error of their own keep it: {S_OK, E_INVALIDARG, S_OK}
            // becomes {E_FAIL, E_INVALIDARG, E_FAIL}.
            for (HRESULT& error : FErrors)
                if (error == S_OK)
                    error = E_FAIL;
        }
    }
    // Called after the block has let go of the item server, so a client callback made directly
    // from Complete does not hold it.
    Complete(answer);
}

void TAsyncWriteJob::Complete(HRESULT answer)
{
    // Read once, so the kind of answer is settled here and a later Cancel cannot change it.
    // FFinished is set even for a dropped job, which then ends without a callback.
    const bool canceled = FCanceled;
    FFinished = true;
    if (FDropped)
        return;
    auto operation = std::make_unique<TWriteAnswer>(shared_from_this(), canceled, answer);
    if (FCallbacks) {
        FCallbacks->Invoke(std::move(operation));
        return;
    }
    // Without a callback thread the sink is fetched from the global interface table and called on
    // the current thread; the result of that call is not used.
    TComPtr<IOPCDataCallback> sink;
    if (FAILED(GlobalInterfaceTable().GetInterfaceFromGlobal(FCookie, IOPCDataCallback::IID,
                                                             reinterpret_cast<void**>(sink.Put()))) ||
        !sink)
        return; // the client withdrew its callback
    operation->Run(*sink);
}

namespace {

// Runs the jobs of item servers that write by waiting.
class TWritePool {
public:
    TWritePool()
    {
        for (int i = 0; i < kAsyncWriteThreads; ++i)
            FThreads.push_back(StartThread([this] {
                SetCurrentThreadName("OPC writes");
                Serve();
            }));
    }
    ~TWritePool()
    {
        {
            // The flag is set under the lock so that a thread between testing its condition and
            // going to sleep cannot miss the wake-up. The joins then wait for writes already
            // running.
            std::lock_guard lock(FLock);
            FStopping = true;
        }
        FWake.notify_all();
        for (std::thread& thread : FThreads)
            thread.join();
    }
    void Add(std::shared_ptr<TAsyncWriteJob> job)
    {
        {
            std::lock_guard lock(FLock);
            FJobs.push_back(std::move(job));
        }
        FWake.notify_one();
    }

private:
    void Serve()
    {
        for (;;) {
            std::shared_ptr<TAsyncWriteJob> job;
            {
                std::unique_lock lock(FLock);
                FWake.wait(lock, [this] { return FStopping || !FJobs.empty(); });
                if (FStopping)
                    return; // writes not started are dropped with the process
                job = std::move(FJobs.front());
                FJobs.pop_front();
            }
            // Runs outside the lock, so one slow write holds up neither Add nor the other threads
            // of the pool.
            job->Run();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::shared_ptr<TAsyncWriteJob>> FJobs;
    bool FStopping = false;
    std::vector<std::thread> FThreads;
};

TWritePool& Pool()
{
    static TWritePool pool;
    return pool;
}

} // namespace

// Looks at the writes handed to the devices every millisecond, as any
// requester of a device does, and answers each once its devices have.
class TWriteWatcher {
public:
    TWriteWatcher()
        : FThread(StartThread([this] {
              SetCurrentThreadName("OPC write end");
              Watch();
          }))
    {
    }
    ~TWriteWatcher()
    {
        {
            std::lock_guard lock(FLock);
            FStopping = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    void Add(std::shared_ptr<TAsyncWriteJob> job)
    {
        {
            std::lock_guard lock(FLock);
            FJobs.push_back(std::move(job));
        }
        FWake.notify_one();
    }

private:
    void Watch()
    {
        std::vector<std::shared_ptr<TAsyncWriteJob>> watched;
        for (;;) {
            {
                std::unique_lock lock(FLock);
                // Blocks only when nothing is being watched. With writes pending it just collects
                // new jobs and goes on to poll, so a job added meanwhile joins at the next round.
                if (watched.empty())
                    FWake.wait(lock, [this] { return FStopping || !FJobs.empty(); });
                if (FStopping)
                    return; // the devices are gone with the process
                for (auto& job : FJobs)
                    watched.push_back(std::move(job));
                FJobs.clear();
            }
            std::erase_if(watched, [](const std::shared_ptr<TAsyncWriteJob>& job) {
                if (!job->FPending->Done())
                    return false;
                // Finish fills in the errors of the items, so it has to come before Complete,
                // which passes those errors to the client. Returning true then takes the job off
                // the list.
                const HRESULT answer = job->FPending->Finish(job->FErrors.data());
                job->FPending.reset();
                job->Complete(answer);
                return true;
            });
            if (!watched.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::vector<std::shared_ptr<TAsyncWriteJob>> FJobs;
    bool FStopping = false;
    // Declared last because the thread starts in the initialiser list and uses the lock, the queue
    // and the flag at once; they must be constructed before it.
    std::thread FThread;
};

namespace {

TWriteWatcher& Watcher()
{
    static TWriteWatcher watcher;
    return watcher;
}

} // namespace

void StartAsyncWrite(std::shared_ptr<TAsyncWriteJob> job)
{
    {
        const TItemServerUse server;
        if (server.Get()) {
            try {
                // The server receives pointers into the job's arrays, so AddValue must not be
                // called from here on: growing an array could move it.
                job->FPending = server.Get()->StartItemsValues(job->Count(), job->FItemHandles.data(),
                                                               job->FValues.data(), job->FErrors.data(),
                                                               &job->FCanceled);
            } catch (const std::exception& e) {
                server.Get()->HandleException(e);
                for (HRESULT& error : job->FErrors)
                    if (error == S_OK)
                        error = E_FAIL;
                // The failed start is answered right away with S_FALSE and the errors of the
                // items; the job reaches neither the watcher nor the pool.
                job->Complete(S_FALSE);
                return;
            }
        }
    }
    // A job without a pending write goes to the pool. That includes the case of no item server,
    // which Run turns into E_FAIL if there is still none by then.
    if (job->FPending)
        Watcher().Add(std::move(job));
    else
        Pool().Add(std::move(job));
}

} // namespace quarn
