/*
 * Data changes and completed reads go through one private step, which counts the arrival, waits at
 * the gate, stores copies of the arrays and then answers as the test chose. One mutex guards the
 * gate, the counter, the answer and the stored calls. One condition variable works in both
 * directions: it tells the test that a call has arrived and tells a held call that the gate is
 * open. A test that closes the gate must open it again, or the held call does not return.
 */
#pragma once
// A client's data sink for tests: records every callback it gets, can hold
// the callback thread inside a call until the test opens its gate, and can
// fail or throw.
#include "opc/interfaces/OpcDataCallback.h"
#include "platform/com/ComObject.h"
#include "platform/com/GlobalInterfaceTable.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn::test {

class TDataCallbackSink final : public TComObject<IOPCDataCallback> {
public:
    struct TCall {
        std::string Kind; // "data" or "read"
        uint32_t TransactionId;
        OPCHANDLE ClientGroup;
        HRESULT MasterQuality;
        std::vector<OPCHANDLE> ClientItems;
        std::vector<Variant> Values;
        std::vector<uint16_t> Qualities;
    };
    enum class TAnswer { Ok, Fail, Throw };

    HRESULT OnDataChange(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality, HRESULT,
                         uint32_t count, const OPCHANDLE* clientItems, const Variant* values,
                         const uint16_t* qualities, const FILETIME*, const HRESULT*) override
    {
        return Record("data", transactionId, clientGroup, masterQuality, count, clientItems, values, qualities);
    }
    HRESULT OnReadComplete(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality, HRESULT,
                           uint32_t count, const OPCHANDLE* clientItems, const Variant* values,
                           const uint16_t* qualities, const FILETIME*, const HRESULT*) override
    {
        return Record("read", transactionId, clientGroup, masterQuality, count, clientItems, values, qualities);
    }
    HRESULT OnWriteComplete(uint32_t, OPCHANDLE, HRESULT, uint32_t, const OPCHANDLE*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnCancelComplete(uint32_t, OPCHANDLE) override { return S_OK; }

    // Calls wait in the sink until Open.
    void Close()
    {
        std::lock_guard lock(FLock);
        FOpen = false;
    }
    void Open()
    {
        std::lock_guard lock(FLock);
        FOpen = true;
        FChanged.notify_all();
    }
    void SetAnswer(TAnswer answer)
    {
        std::lock_guard lock(FLock);
        FAnswer = answer;
    }
    // Waits (generously) until Count calls have arrived (or are waiting at the gate).
    bool WaitCalls(size_t count)
    {
        std::unique_lock lock(FLock);
        // Arrivals are counted before the gate, so with the gate closed this can be true while
        // Calls() is still empty. False means that twenty seconds passed first.
        return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FArrived >= count; });
    }
    std::vector<TCall> Calls() const
    {
        std::lock_guard lock(FLock);
        return FCalls;
    }

    // Registers the sink in the process's interface table; the cookie.
    uint32_t Register()
    {
        uint32_t cookie = 0;
        GlobalInterfaceTable().RegisterInterfaceInGlobal(static_cast<IOPCDataCallback*>(this), IOPCDataCallback::IID,
                                                         &cookie);
        return cookie;
    }

private:
    HRESULT Record(const char* kind, uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality,
                   uint32_t count, const OPCHANDLE* clientItems, const Variant* values, const uint16_t* qualities)
    {
        std::unique_lock lock(FLock);
        // Counted and announced before the wait; otherwise WaitCalls could not see a call that is
        // being held.
        ++FArrived;
        FChanged.notify_all();
        // The wait gives up FLock, so the test can still use Open, SetAnswer and Calls while a
        // call is held here.
        FChanged.wait(lock, [&] { return FOpen; });
        // The copies are made after the gate, so the caller's arrays must stay valid for as long
        // as the call is held.
        FCalls.push_back({kind, transactionId, clientGroup, masterQuality,
                          std::vector<OPCHANDLE>(clientItems, clientItems + count),
                          std::vector<Variant>(values, values + count),
                          std::vector<uint16_t>(qualities, qualities + count)});
        // The answer is read after the gate, so SetAnswer still affects a call that is being held.
        // The call is already in FCalls even when it fails or throws.
        if (FAnswer == TAnswer::Throw)
            throw std::runtime_error("sink failed");
        return FAnswer == TAnswer::Fail ? E_FAIL : S_OK;
    }

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TCall> FCalls;
    size_t FArrived = 0;
    bool FOpen = true;
    TAnswer FAnswer = TAnswer::Ok;
};

} // namespace quarn::test
