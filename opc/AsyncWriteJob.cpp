#include "opc/AsyncWriteJob.h"

#include "foundation/AppLog.h"
#include "opc/OpcItemServer.h"
#include "platform/com/ComPtr.h"
#include "platform/com/GlobalInterfaceTable.h"
#include "platform/opc/OpcDataCallback.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quarn {

TAsyncWriteJob::TAsyncWriteJob(uint32_t cookie, OPCHANDLE clientGroup, uint32_t transactionId, uint32_t cancelId)
    : FCookie(cookie), FClientGroup(clientGroup), FTransactionID(transactionId), FCancelID(cancelId)
{
}

void TAsyncWriteJob::AddValue(int32_t itemHandle, OPCHANDLE clientHandle, Variant value)
{
    FItemHandles.push_back(itemHandle);
    FClientHandles.push_back(clientHandle);
    FValues.push_back(std::move(value));
    FErrors.push_back(S_OK);
}

void TAsyncWriteJob::Cancel()
{
    if (!FFinished)
        FCanceled = true;
}

void TAsyncWriteJob::Run()
{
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
            for (HRESULT& error : FErrors)
                if (error == S_OK)
                    error = E_FAIL;
        }
    }
    const bool canceled = FCanceled;
    FFinished = true;
    if (FDropped)
        return;
    const char* callback = canceled ? "OnCancelComplete" : "OnWriteComplete";
    try {
        TComPtr<IOPCDataCallback> sink;
        if (FAILED(GlobalInterfaceTable().GetInterfaceFromGlobal(FCookie, IOPCDataCallback::IID,
                                                                 reinterpret_cast<void**>(sink.Put()))) ||
            !sink)
            return; // the client withdrew its callback
        if (canceled)
            sink->OnCancelComplete(FTransactionID, FClientGroup);
        else
            sink->OnWriteComplete(FTransactionID, FClientGroup, answer, Count(), FClientHandles.data(), FErrors.data());
    } catch (const std::exception& e) {
        AddAppLog(std::string("Ошибка при вызове callback функции ") + callback + " " + e.what());
    }
}

namespace {

class TWritePool {
public:
    TWritePool()
    {
        for (int i = 0; i < kAsyncWriteThreads; ++i)
            FThreads.emplace_back([this] { Serve(); });
    }
    ~TWritePool()
    {
        {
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
            job->Run();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::shared_ptr<TAsyncWriteJob>> FJobs;
    bool FStopping = false;
    std::vector<std::thread> FThreads;
};

} // namespace

void StartAsyncWrite(std::shared_ptr<TAsyncWriteJob> job)
{
    static TWritePool pool;
    pool.Add(std::move(job));
}

} // namespace quarn
