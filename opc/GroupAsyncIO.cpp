// The group's asynchronous reads, writes, refreshes and cancels.
#include "opc/GroupImpl.h"
#include "opc/LogLimits.h"

#include "opc/AsyncCallbackThread.h"
#include "opc/AsyncWriteJob.h"
#include "opc/GroupTask.h"
#include "opc/OpcError.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcMemory.h"
#include "opc/ServerImpl.h"
#include "platform/opc/OpcErrors.h"

#include <algorithm>
#include <atomic>

namespace quarn {

// Zero is skipped when the counter wraps: after 4294967295 the fetch yields 0 and the loop takes
// 1. Reads, refreshes and writes draw from this one counter, so Cancel2 can search both lists by
// ID alone.
uint32_t NewCancelID()
{
    static std::atomic<uint32_t> next{1};
    for (;;)
        if (const uint32_t id = next.fetch_add(1, std::memory_order_relaxed); id != 0)
            return id;
}

HRESULT TGroupImpl::CheckAsyncCall() const
{
    if (FDeleted)
        return E_FAIL;
    return HasDataCallback() ? S_OK : CONNECT_E_NOCONNECTION;
}

// The queue holds its own reference to each task, so emptying FTaskList does not stop one: the
// Deleted mark does, when RunTask comes to it. Called when the group is destroyed and when its
// server goes away.
void TGroupImpl::FinishAsyncWork()
{
    for (const auto& task : FTaskList)
        task->Deleted = true;
    FTaskList.clear();
    for (const auto& job : FWriteJobs)
        job->Finish();
    FWriteJobs.clear();
}

// The list and the queued call share one task object. That is how a mark set through FTaskList
// reaches RunTask later, and how Cancel2 finds a request that has not run yet.
uint32_t TGroupImpl::Enqueue(std::shared_ptr<TGroupTask> task)
{
    task->CancelID = NewCancelID();
    FTaskList.push_back(task);
    // The group is held until the task has run or been dropped.
    GetItemServer().Queue().Post(
        [group = TComPtr<TGroupImpl>(this), task] { group->RunGuarded([&] { group->RunTask(task); }); });
    return task->CancelID;
}

void TGroupImpl::RunTask(const std::shared_ptr<TGroupTask>& task)
{
    // Whoever sets the mark also takes the task off FTaskList, so nothing is left to erase here.
    if (task->Deleted)
        return;
    // Off the list before the work starts: from here on Cancel2 no longer finds the ID and answers
    // E_FAIL.
    std::erase(FTaskList, task);
    if (task->BlockProcess || FDeleted || !FServer)
        return;
    if (task->Kind == TGroupTask::Refresh || task->Kind == TGroupTask::RefreshMaxAge) {
        // Items removed since the request are left out.
        std::vector<TGroupItemImpl*> items;
        for (OPCHANDLE handle : task->ServerHandles)
            if (TGroupItemImpl* item = FindItem(handle))
                items.push_back(item);
        if (task->Kind == TGroupTask::Refresh)
            SendDataChange(task->Source, task->TransactionID, items);
        else
            SendDataChangeMaxAge(task->MaxAges.front(), task->RequestTime, task->TransactionID, items);
        return;
    }
    auto complete =
        std::make_unique<TAsyncCallbackOnReadComplete>(FDataCallbackCookie, FState.ClientGroup, task->TransactionID);
    complete->Reserve(task->ServerHandles.size());
    for (size_t i = 0; i < task->ServerHandles.size(); ++i) {
        const OPCHANDLE handle = task->ServerHandles[i];
        TItemVQT vqt;
        // Stays 0 for a handle that is no longer valid. It is set before the read, so an item
        // whose read fails is still reported under its client handle, with the error beside it.
        OPCHANDLE client = 0;
        const HRESULT error = OpcCall([&] {
            TGroupItemImpl& item = CheckItemHandle(handle);
            client = item.ClientHandle();
            vqt = task->Kind == TGroupTask::ReadMaxAge ? item.ReadMaxAge(task->MaxAges[i], task->RequestTime)
                                                       : item.ReadDevice();
            return S_OK;
        });
        complete->Add(handle, client, std::move(vqt.Value), vqt.Quality, vqt.TimeStamp, error);
    }
    if (!HasDataCallback())
        return;
    if (TAsyncCallbackThread* thread = FServer->CallbackThread())
        thread->Invoke(std::move(complete));
}

HRESULT TGroupImpl::Read(uint32_t count, const OPCHANDLE* serverHandles, uint32_t transactionId, uint32_t* cancelId,
                         HRESULT** errors)
{
    return QueueRead(count, serverHandles, nullptr, transactionId, cancelId, errors);
}

// The ages are checked here because QueueRead takes a null pointer to mean a plain device read.
HRESULT TGroupImpl::ReadMaxAge(uint32_t count, const OPCHANDLE* serverHandles, const uint32_t* maxAges,
                               uint32_t transactionId, uint32_t* cancelId, HRESULT** errors)
{
    if (!maxAges) {
        if (errors)
            *errors = nullptr;
        return E_INVALIDARG;
    }
    return QueueRead(count, serverHandles, maxAges, transactionId, cancelId, errors);
}

// Checks the handles at once and leaves the reading to RunTask. With three handles of which the
// second is unknown, codes holds S_OK, OPC_E_INVALIDHANDLE, S_OK, the task gets the first and
// third with their ages, if given, and the call returns S_FALSE. The callback then reports two
// items.
HRESULT TGroupImpl::QueueRead(uint32_t count, const OPCHANDLE* serverHandles, const uint32_t* maxAges,
                              uint32_t transactionId, uint32_t* cancelId, HRESULT** errors)
{
    if (!errors || !cancelId)
        return E_INVALIDARG;
    *errors = nullptr;
    if (count == 0 || !serverHandles)
        return E_INVALIDARG;
    if (const HRESULT hr = CheckAsyncCall(); FAILED(hr))
        return hr;
    return OpcCall([&] {
        auto* codes = static_cast<HRESULT*>(TaskMemAllocZero(sizeof(HRESULT) * size_t{count}));
        if (!codes)
            return E_OUTOFMEMORY;
        auto task = std::make_shared<TGroupTask>();
        task->TransactionID = transactionId;
        if (maxAges) {
            task->Kind = TGroupTask::ReadMaxAge;
            // Taken at the call and kept with the task, so time spent in the queue does not shift
            // the moment the ages refer to.
            task->RequestTime = GetItemServer().GetCurrentTime();
        }
        bool failed = false;
        for (uint32_t i = 0; i < count; ++i) {
            codes[i] = FindItem(serverHandles[i]) ? S_OK : OPC_E_INVALIDHANDLE;
            if (SUCCEEDED(codes[i])) {
                task->ServerHandles.push_back(serverHandles[i]);
                if (maxAges)
                    task->MaxAges.push_back(maxAges[i]);
            }
            failed = failed || FAILED(codes[i]);
        }
        // Queued all the same, to send nothing.
        task->BlockProcess = task->ServerHandles.empty();
        *cancelId = Enqueue(std::move(task));
        *errors = codes;
        return failed ? S_FALSE : S_OK;
    });
}

HRESULT TGroupImpl::Refresh2(OPCDATASOURCE source, uint32_t transactionId, uint32_t* cancelId)
{
    if (!cancelId)
        return E_INVALIDARG;
    *cancelId = 0;
    if (const HRESULT hr = CheckAsyncCall(); FAILED(hr))
        return hr;
    if (source != OPC_DS_CACHE && source != OPC_DS_DEVICE)
        return E_INVALIDARG;
    auto task = std::make_shared<TGroupTask>();
    task->Kind = TGroupTask::Refresh;
    task->Source = source;
    task->TransactionID = transactionId;
    return QueueRefresh(std::move(task), cancelId);
}

HRESULT TGroupImpl::RefreshMaxAge(uint32_t maxAge, uint32_t transactionId, uint32_t* cancelId)
{
    if (!cancelId)
        return E_INVALIDARG;
    *cancelId = 0;
    if (const HRESULT hr = CheckAsyncCall(); FAILED(hr))
        return hr;
    auto task = std::make_shared<TGroupTask>();
    task->Kind = TGroupTask::RefreshMaxAge;
    task->TransactionID = transactionId;
    task->MaxAges.push_back(maxAge);
    task->RequestTime = GetItemServer().GetCurrentTime();
    return QueueRefresh(std::move(task), cancelId);
}

// Keeps the handles of the items active now, not pointers: an item may be freed before the task
// runs, and RunTask looks each handle up again. An inactive group or one without active items gets
// E_FAIL, with the cancel ID left at the 0 its callers set.
HRESULT TGroupImpl::QueueRefresh(std::shared_ptr<TGroupTask> task, uint32_t* cancelId)
{
    if (!FState.Active)
        return E_FAIL;
    for (const auto& item : FItems)
        if (item->Active())
            task->ServerHandles.push_back(item->ServerHandle());
    if (task->ServerHandles.empty())
        return E_FAIL;
    return OpcCall([&] {
        *cancelId = Enqueue(std::move(task));
        return S_OK;
    });
}

HRESULT TGroupImpl::Write(uint32_t count, const OPCHANDLE* serverHandles, const Variant* values,
                          uint32_t transactionId, uint32_t* cancelId, HRESULT** errors)
{
    const TItemLinesOfCall lines; // one call writes a bounded number of item lines
    // Finished jobs are weeded out here, at the next write, even if that call is then refused.
    // Until then Cancel2 still finds them.
    std::erase_if(FWriteJobs, [](const auto& job) { return job->Finished(); });
    if (!errors || !cancelId)
        return E_INVALIDARG;
    *errors = nullptr;
    if (count == 0 || !serverHandles || !values)
        return E_INVALIDARG;
    if (const HRESULT hr = CheckAsyncCall(); FAILED(hr))
        return hr;
    return OpcCall([&] {
        auto* codes = static_cast<HRESULT*>(TaskMemAllocZero(sizeof(HRESULT) * size_t{count}));
        auto job = std::make_shared<TAsyncWriteJob>(FDataCallbackCookie, FState.ClientGroup, transactionId,
                                                    NewCancelID(), FServer ? FServer->CallbackThreadHandle() : nullptr);
        bool failed = false;
        for (uint32_t i = 0; i < count; ++i) {
            // Each value has its own OpcCall, so a bad handle or a value that is turned down marks
            // its own code and the loop goes on. Of five values with two bad ones, three go into
            // the job and the call returns S_FALSE.
            codes[i] = OpcCall([&] {
                TGroupItemImpl& item = CheckItemHandle(serverHandles[i]);
                Variant converted = item.ServerItem().CheckItemOnWrite(values[i]);
                job->AddValue(item.ServerItem().ItemHandle(), item.ClientHandle(), std::move(converted));
                return S_OK;
            });
            failed = failed || FAILED(codes[i]);
        }
        *errors = codes;
        if (job->Count() == 0)
            return S_FALSE; // nothing to write: no job, no cancel ID
        *cancelId = job->CancelID();
        // Listed before it starts, so Cancel2 can find it from then on. The copy must come first:
        // after the move below, job is null.
        FWriteJobs.push_back(job);
        StartAsyncWrite(std::move(job));
        return failed ? S_FALSE : S_OK;
    });
}

// Writes are looked up first, then queued reads and refreshes. A cancelled write stays in its list
// until it has finished, whereas a task is taken off and answered here, as RunTask will drop it
// without a word.
HRESULT TGroupImpl::Cancel2(uint32_t cancelId)
{
    if (FDeleted)
        return E_FAIL;
    for (const auto& job : FWriteJobs)
        if (job->CancelID() == cancelId) {
            job->Cancel();
            return S_OK;
        }
    const auto found = std::find_if(FTaskList.begin(), FTaskList.end(),
                                    [&](const auto& task) { return task->CancelID == cancelId; });
    if (found == FTaskList.end())
        return E_FAIL;
    (*found)->Deleted = true;
    // Copied first, as the erase invalidates the iterator.
    const uint32_t transactionId = (*found)->TransactionID;
    FTaskList.erase(found);
    // The client learns that this transaction ends here, as for a write.
    if (FServer && HasDataCallback())
        if (TAsyncCallbackThread* thread = FServer->CallbackThread())
            thread->Invoke(
                std::make_unique<TAsyncCallbackOnCancelComplete>(FDataCallbackCookie, FState.ClientGroup, transactionId));
    return S_OK;
}

// The null check cannot be left to Write, since the values are copied before it is called. A count
// of 0 makes an empty vector, which Write refuses.
HRESULT TGroupImpl::WriteVQT(uint32_t count, const OPCHANDLE* serverHandles, const OPCITEMVQT* values,
                             uint32_t transactionId, uint32_t* cancelId, HRESULT** errors)
{
    if (!values) {
        if (errors)
            *errors = nullptr;
        return E_INVALIDARG;
    }
    // Quality and time stamp are not written; the value takes Write's path.
    std::vector<Variant> plain(count);
    for (uint32_t i = 0; i < count; ++i)
        plain[i] = values[i].vDataValue;
    return Write(count, serverHandles, plain.data(), transactionId, cancelId, errors);
}

} // namespace quarn
