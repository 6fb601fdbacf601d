/*
 * Implements a small calculator object for tests, with the factory that makes it and the proxies
 * and tables that carry its calls over the bus. A proxy hands each call to Send, and the table row
 * for that method describes its arguments by direction and name. Objects come from the factory or
 * from MakeChild, and all of them stand in one shared list, through which NotifyAll on any object
 * reaches the sinks of every other.
 */
#include "tests/platform/dbus/TestCalc.h"

#include "platform/com/ComObject.h"
#include "platform/dbus/BusRow.h"

#include <algorithm>
#include <vector>

namespace quarn::test {

namespace {

class TTestCalc;
// Plain pointers without a reference, so the list keeps no object alive: each enters in its
// constructor and leaves in its destructor.
std::vector<TTestCalc*> gObjects; // main thread only

class TTestCalc final : public TComObject<ITestCalc, IConnectionPointContainer> {
public:
    TTestCalc() : FPoint(*this, ITestSink::IID, 4) { gObjects.push_back(this); }

    // The sum is formed in unsigned arithmetic, where overflow wraps instead of being undefined:
    // 2147483647 + 1 gives -2147483648. When the connection check fails, sum stays unwritten.
    HRESULT Add(int32_t a, int32_t b, int32_t* sum) override
    {
        if (const HRESULT hr = CheckConnected(); FAILED(hr))
            return hr;
        *sum = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
        return S_OK;
    }
    HRESULT Echo(LPCWSTR text, LPWSTR* copy) override
    {
        if (const HRESULT hr = CheckConnected(); FAILED(hr))
            return hr;
        *copy = TaskMemWideString(WideStringView(text));
        // A null copy is reported as a failed allocation.
        return *copy ? S_OK : E_OUTOFMEMORY;
    }
    // Unlike Add and Echo, this writes the copy before the connection check, so a failing call
    // still leaves it filled. EchoStamp and Sum do the same.
    HRESULT EchoValue(const Variant& value, Variant* copy) override
    {
        *copy = value;
        return CheckConnected();
    }
    HRESULT EchoStamp(const TGUID& id, FILETIME time, TGUID* idCopy, FILETIME* timeCopy) override
    {
        *idCopy = id;
        *timeCopy = time;
        return CheckConnected();
    }
    HRESULT Sum(uint32_t count, const int32_t* items, int64_t* total) override
    {
        *total = 0;
        // Wide enough for any count: even 2^32 - 1 items of -2^31 stay within int64_t. A count of
        // zero never touches items.
        for (uint32_t i = 0; i < count; ++i)
            *total += items[i];
        return CheckConnected();
    }
    // Detach passes the only reference to the caller. The child is in gObjects from its
    // construction, so NotifyAll reaches its sinks too.
    HRESULT MakeChild(ITestCalc** child) override
    {
        if (const HRESULT hr = CheckConnected(); FAILED(hr))
            return hr;
        *child = MakeObject<TTestCalc>().Detach();
        return S_OK;
    }
    HRESULT NotifyAll(LPCWSTR text, uint32_t* delivered, uint32_t* failed) override
    {
        *delivered = 0;
        *failed = 0;
        // Sinks are called from a snapshot, never under a lock of ours.
        std::vector<TComPtr<IUnknown>> sinks;
        // The references gathered here keep each sink alive through its call, and neither gObjects
        // nor a connection point is being walked while Notify runs.
        for (TTestCalc* object : gObjects)
            for (TComPtr<IUnknown>& sink : object->FPoint.Sinks())
                sinks.push_back(std::move(sink));
        for (const TComPtr<IUnknown>& sink : sinks) {
            // A sink that does not offer ITestSink counts as failed, and a failure does not stop
            // the round: three sinks with one refusing give delivered 2 and failed 1, and still
            // S_OK.
            TComPtr<ITestSink> typed = sink.As<ITestSink>();
            if (typed && SUCCEEDED(typed->Notify(text)))
                ++*delivered;
            else
                ++*failed;
        }
        return S_OK;
    }
    HRESULT CutOff() override { return CoDisconnectObject(Identity()); }

    // The object has a single connection point; another would have to be listed both here and in
    // FindConnectionPoint.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        return EnumConnectionPointsOf({&FPoint}, points);
    }
    HRESULT FindConnectionPoint(const TIID& iid, IConnectionPoint** point) override
    {
        return FindConnectionPointIn({&FPoint}, iid, point);
    }

protected:
    ~TTestCalc() override { std::erase(gObjects, this); }
    void OnDisconnect() override { FPoint.DisconnectAll(); }

private:
    TConnectionPoint FPoint;
};

class TTestCalcFactory final : public TComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, const TIID& iid, void** object) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // QueryInterface takes the caller's reference before the temporary one is released at the
        // end of the statement. If it refuses iid, the new object is destroyed there.
        return MakeObject<TTestCalc>()->QueryInterface(iid, object);
    }
    HRESULT LockServer(bool) override { return S_OK; }
};

class TTestCalcProxy final : public TProxyOf<ITestCalc> {
public:
    using TProxyOf::TProxyOf;
    using I = ITestCalc;

    HRESULT Add(int32_t a, int32_t b, int32_t* sum) override { return Send<&I::Add>(a, b, sum); }
    HRESULT Echo(LPCWSTR text, LPWSTR* copy) override { return Send<&I::Echo>(text, copy); }
    HRESULT EchoValue(const Variant& value, Variant* copy) override { return Send<&I::EchoValue>(value, copy); }
    HRESULT EchoStamp(const TGUID& id, FILETIME time, TGUID* idCopy, FILETIME* timeCopy) override
    {
        return Send<&I::EchoStamp>(id, time, idCopy, timeCopy);
    }
    HRESULT Sum(uint32_t count, const int32_t* items, int64_t* total) override
    {
        return Send<&I::Sum>(count, items, total);
    }
    HRESULT MakeChild(ITestCalc** child) override { return Send<&I::MakeChild>(child); }
    HRESULT NotifyAll(LPCWSTR text, uint32_t* delivered, uint32_t* failed) override
    {
        return Send<&I::NotifyAll>(text, delivered, failed);
    }
    HRESULT CutOff() override { return Send<&I::CutOff>(); }
};

class TTestSinkProxy final : public TProxyOf<ITestSink> {
public:
    using TProxyOf::TProxyOf;

    HRESULT Notify(LPCWSTR text) override { return Send<&ITestSink::Notify>(text); }
};

TBusInterface CalcTable()
{
    using I = ITestCalc;
    // Made ahead of the other rows because its MaxItems must be set before it goes into the table.
    // The limit is 1 << 20, or 1048576 items.
    TBusMethod sum = BusRow<&I::Sum>("Sum", Count("count", MaxSumItems), Array("items"), Out("total"));
    sum.MaxItems = MaxSumItems; // longer arrays are refused from the call's header, unread
    return BusTable<I, TTestCalcProxy>(
        "ITestCalc", {BusRow<&I::Add>("Add", In("a"), In("b"), Out("sum")),
                      BusRow<&I::Echo>("Echo", In("text"), Out("copy")),
                      BusRow<&I::EchoValue>("EchoValue", In("value"), Out("copy")),
                      BusRow<&I::EchoStamp>("EchoStamp", In("id"), In("time"), Out("idCopy"), Out("timeCopy")),
                      std::move(sum), BusRow<&I::MakeChild>("MakeChild", Object("child")),
                      BusRow<&I::NotifyAll>("NotifyAll", In("text"), Out("delivered"), Out("failed")),
                      BusRow<&I::CutOff>("CutOff")});
}

TBusInterface SinkTable()
{
    return BusTable<ITestSink, TTestSinkProxy>("ITestSink",
                                               {BusRow<&ITestSink::Notify>("Notify", In("text"))});
}

} // namespace

void RegisterTestInterfaces()
{
    RegisterBusInterface(CalcTable());
    RegisterBusInterface(SinkTable());
}

TComPtr<IClassFactory> MakeTestCalcFactory() { return MakeObject<TTestCalcFactory>(); }

} // namespace quarn::test
