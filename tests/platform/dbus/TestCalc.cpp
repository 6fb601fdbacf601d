#include "tests/platform/dbus/TestCalc.h"

#include "platform/com/ComObject.h"

#include <algorithm>
#include <vector>

namespace quarn::test {

namespace {

class TTestCalc;
std::vector<TTestCalc*> gObjects; // main thread only

class TTestCalc final : public TComObject<ITestCalc, IConnectionPointContainer> {
public:
    TTestCalc() : FPoint(*this, ITestSink::IID, 4) { gObjects.push_back(this); }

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
        return *copy ? S_OK : E_OUTOFMEMORY;
    }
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
        for (uint32_t i = 0; i < count; ++i)
            *total += items[i];
        return CheckConnected();
    }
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
        for (TTestCalc* object : gObjects)
            for (TComPtr<IUnknown>& sink : object->FPoint.Sinks())
                sinks.push_back(std::move(sink));
        for (const TComPtr<IUnknown>& sink : sinks) {
            TComPtr<ITestSink> typed = sink.As<ITestSink>();
            if (typed && SUCCEEDED(typed->Notify(text)))
                ++*delivered;
            else
                ++*failed;
        }
        return S_OK;
    }
    HRESULT CutOff() override { return CoDisconnectObject(Identity()); }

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
        return MakeObject<TTestCalc>()->QueryInterface(iid, object);
    }
    HRESULT LockServer(bool) override { return S_OK; }
};

class TTestCalcProxy final : public TProxyOf<ITestCalc> {
public:
    using TProxyOf::TProxyOf;

    HRESULT Add(int32_t a, int32_t b, int32_t* sum) override
    {
        return Invoke(
            "Add",
            [&](TBusWriter& args) {
                args.Write(a);
                args.Write(b);
            },
            [&](TBusReader& results) { return results.Read(*sum); });
    }
    HRESULT Echo(LPCWSTR text, LPWSTR* copy) override
    {
        *copy = nullptr;
        std::u16string got;
        const HRESULT hr = Invoke(
            "Echo", [&](TBusWriter& args) { args.Write(text); }, [&](TBusReader& results) { return results.Read(got); });
        if (SUCCEEDED(hr) && !(*copy = TaskMemWideString(got)))
            return E_OUTOFMEMORY;
        return hr;
    }
    HRESULT EchoValue(const Variant& value, Variant* copy) override
    {
        return Invoke(
            "EchoValue", [&](TBusWriter& args) { args.Write(value); },
            [&](TBusReader& results) { return results.Read(*copy); });
    }
    HRESULT EchoStamp(const TGUID& id, FILETIME time, TGUID* idCopy, FILETIME* timeCopy) override
    {
        return Invoke(
            "EchoStamp",
            [&](TBusWriter& args) {
                args.Write(id);
                args.Write(time);
            },
            [&](TBusReader& results) { return results.Read(*idCopy) && results.Read(*timeCopy); });
    }
    HRESULT Sum(uint32_t count, const int32_t* items, int64_t* total) override
    {
        return Invoke(
            "Sum",
            [&](TBusWriter& args) {
                args.Write(count);
                args.WriteArray(items, count);
            },
            [&](TBusReader& results) { return results.Read(*total); });
    }
    HRESULT MakeChild(ITestCalc** child) override
    {
        *child = nullptr;
        return Invoke(
            "MakeChild", [](TBusWriter&) {},
            [&](TBusReader& results) { return results.ReadInterface(ITestCalc::IID, reinterpret_cast<void**>(child)); });
    }
    HRESULT NotifyAll(LPCWSTR text, uint32_t* delivered, uint32_t* failed) override
    {
        return Invoke(
            "NotifyAll", [&](TBusWriter& args) { args.Write(text); },
            [&](TBusReader& results) { return results.Read(*delivered) && results.Read(*failed); });
    }
    HRESULT CutOff() override
    {
        return Invoke("CutOff", [](TBusWriter&) {});
    }
};

class TTestSinkProxy final : public TProxyOf<ITestSink> {
public:
    using TProxyOf::TProxyOf;

    HRESULT Notify(LPCWSTR text) override
    {
        return Invoke("Notify", [&](TBusWriter& args) { args.Write(text); });
    }
};

TBusInterface CalcTable()
{
    using I = ITestCalc;
    return {I::IID,
            BusInterfaceName("ITestCalc"),
            {BusMethod<I>("Add", "a:i b:i", "sum:i",
                          [](I& calc, TBusReader& args, TBusWriter& results) -> HRESULT {
                              int32_t a = 0, b = 0, sum = 0;
                              if (!args.Read(a) || !args.Read(b))
                                  return E_INVALIDARG;
                              const HRESULT hr = calc.Add(a, b, &sum);
                              results.Write(sum);
                              return hr;
                          }),
             BusMethod<I>("Echo", "text:s", "copy:s",
                          [](I& calc, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::u16string text;
                              if (!args.Read(text))
                                  return E_INVALIDARG;
                              LPWSTR copy = nullptr;
                              const HRESULT hr = calc.Echo(text.c_str(), &copy);
                              results.Write(copy);
                              CoTaskMemFree(copy);
                              return hr;
                          }),
             BusMethod<I>("EchoValue", "value:(qv)", "copy:(qv)",
                          [](I& calc, TBusReader& args, TBusWriter& results) -> HRESULT {
                              Variant value, copy;
                              if (!args.Read(value))
                                  return E_INVALIDARG;
                              const HRESULT hr = calc.EchoValue(value, &copy);
                              results.Write(copy);
                              return hr;
                          }),
             BusMethod<I>("EchoStamp", "id:ay time:t", "idCopy:ay timeCopy:t",
                          [](I& calc, TBusReader& args, TBusWriter& results) -> HRESULT {
                              TGUID id, idCopy;
                              FILETIME time, timeCopy;
                              if (!args.Read(id) || !args.Read(time))
                                  return E_INVALIDARG;
                              const HRESULT hr = calc.EchoStamp(id, time, &idCopy, &timeCopy);
                              results.Write(idCopy);
                              results.Write(timeCopy);
                              return hr;
                          }),
             BusMethod<I>("Sum", "count:u items:ai", "total:x",
                          [](I& calc, TBusReader& args, TBusWriter& results) -> HRESULT {
                              uint32_t count = 0;
                              std::vector<int32_t> items;
                              if (!args.Read(count) || !args.ReadArray(items, count, MaxSumItems))
                                  return E_INVALIDARG;
                              int64_t total = 0;
                              const HRESULT hr = calc.Sum(count, items.data(), &total);
                              results.Write(total);
                              return hr;
                          },
                          MaxSumItems),
             BusMethod<I>("MakeChild", "", "child:o",
                          [](I& calc, TBusReader&, TBusWriter& results) -> HRESULT {
                              TComPtr<ITestCalc> child;
                              const HRESULT hr = calc.MakeChild(child.Put());
                              results.WriteInterface(child.Get());
                              return hr;
                          }),
             BusMethod<I>("NotifyAll", "text:s", "delivered:u failed:u",
                          [](I& calc, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::u16string text;
                              if (!args.Read(text))
                                  return E_INVALIDARG;
                              uint32_t delivered = 0, failed = 0;
                              const HRESULT hr = calc.NotifyAll(text.c_str(), &delivered, &failed);
                              results.Write(delivered);
                              results.Write(failed);
                              return hr;
                          }),
             BusMethod<I>("CutOff", "", "",
                          [](I& calc, TBusReader&, TBusWriter&) -> HRESULT { return calc.CutOff(); })},
            [](TProxy& proxy) -> TProxyFacet* { return new TTestCalcProxy(proxy); }};
}

TBusInterface SinkTable()
{
    using I = ITestSink;
    return {I::IID,
            BusInterfaceName("ITestSink"),
            {BusMethod<I>("Notify", "text:s", "",
                          [](I& sink, TBusReader& args, TBusWriter&) -> HRESULT {
                              std::u16string text;
                              return args.Read(text) ? sink.Notify(text.c_str()) : E_INVALIDARG;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TTestSinkProxy(proxy); }};
}

} // namespace

void RegisterTestInterfaces()
{
    RegisterBusInterface(CalcTable());
    RegisterBusInterface(SinkTable());
}

TComPtr<IClassFactory> MakeTestCalcFactory() { return MakeObject<TTestCalcFactory>(); }

} // namespace quarn::test
