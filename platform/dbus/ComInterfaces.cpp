// The marshalling of the COM interfaces that every server and client
// shares: IUnknown, the class factory, the enumerators and connection points.
#include "platform/com/ClassTable.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Enumerators.h"
#include "platform/dbus/ComBus.h"

namespace quarn {

namespace {

// The most elements one Next may ask for; the server makes room for them.
constexpr uint32_t MaxEnumBatch = 100000;

template <class IEnum, class Out>
HRESULT ServeNext(IEnum& e, TBusReader& args, TBusWriter& results)
{
    uint32_t count = 0;
    if (!args.Read(count))
        return E_INVALIDARG;
    if (count > MaxEnumBatch)
        return E_INVALIDARG;
    std::vector<Out> items(count);
    uint32_t fetched = 0;
    const HRESULT hr = e.Next(count, items.data(), &fetched);
    if (SUCCEEDED(hr))
        results.WriteArray(items.data(), std::min(fetched, count));
    for (uint32_t i = 0; i < std::min(fetched, count); ++i)
        TakeBackItem(items[i]);
    return hr;
}

template <class IEnum>
HRESULT ServeSkip(IEnum& e, TBusReader& args, TBusWriter&)
{
    uint32_t count = 0;
    return args.Read(count) ? e.Skip(count) : E_INVALIDARG;
}

template <class IEnum>
HRESULT ServeReset(IEnum& e, TBusReader&, TBusWriter&)
{
    return e.Reset();
}

template <class IEnum>
HRESULT ServeClone(IEnum& e, TBusReader&, TBusWriter& results)
{
    TComPtr<IEnum> copy;
    const HRESULT hr = e.Clone(copy.Put());
    if (SUCCEEDED(hr))
        results.WriteInterface(copy.Get());
    return hr;
}

// Items: the out argument of Next ("items:as", "items:ao").
template <class IEnum, class Out>
std::vector<TBusMethod> EnumeratorMethods(const char* items)
{
    return {BusMethod<IEnum>("Next", "count:u", items, &ServeNext<IEnum, Out>), BusMethod<IEnum>("Skip", "count:u", "", &ServeSkip<IEnum>),
            BusMethod<IEnum>("Reset", "", "", &ServeReset<IEnum>), BusMethod<IEnum>("Clone", "", "copy:o", &ServeClone<IEnum>)};
}

// Out elements as the enumerators hand them out.
bool Deliver(std::vector<std::u16string>& from, LPWSTR* to)
{
    for (size_t i = 0; i < from.size(); ++i)
        if (!HandOutItem(from[i], to[i])) {
            while (i > 0)
                TakeBackItem(to[--i]);
            return false;
        }
    return true;
}

template <class I>
bool Deliver(std::vector<TComPtr<I>>& from, I** to)
{
    for (size_t i = 0; i < from.size(); ++i)
        to[i] = from[i].Detach();
    return true;
}

template <class IEnum, class Out, class Stored>
class TEnumProxy final : public TProxyOf<IEnum> {
public:
    using TProxyOf<IEnum>::TProxyOf;

    HRESULT Next(uint32_t count, Out* items, uint32_t* fetched) override
    {
        if (fetched)
            *fetched = 0;
        if (count > 0 && !items)
            return E_POINTER;
        std::vector<Stored> got;
        const HRESULT hr = this->Invoke(
            "Next", [&](TBusWriter& args) { args.Write(count); },
            [&](TBusReader& results) { return results.ReadArrayUpTo(got, count); });
        if (FAILED(hr))
            return hr;
        if (!Deliver(got, items))
            return E_OUTOFMEMORY;
        if (fetched)
            *fetched = static_cast<uint32_t>(got.size());
        return hr;
    }
    HRESULT Skip(uint32_t count) override
    {
        return this->Invoke("Skip", [&](TBusWriter& args) { args.Write(count); });
    }
    HRESULT Reset() override
    {
        return this->Invoke("Reset", [](TBusWriter&) {});
    }
    HRESULT Clone(IEnum** copy) override
    {
        if (!copy)
            return E_POINTER;
        *copy = nullptr;
        return this->Invoke(
            "Clone", [](TBusWriter&) {},
            [&](TBusReader& results) { return results.ReadInterface(IEnum::IID, reinterpret_cast<void**>(copy)); });
    }
};

template <class IEnum, class Out, class Stored>
TBusInterface EnumeratorTable(const char* name, const char* items)
{
    return {IEnum::IID, BusInterfaceName(name), EnumeratorMethods<IEnum, Out>(items),
            [](TProxy& proxy) -> TProxyFacet* { return new TEnumProxy<IEnum, Out, Stored>(proxy); }};
}

class TClassFactoryProxy final : public TProxyOf<IClassFactory> {
public:
    using TProxyOf::TProxyOf;

    HRESULT CreateInstance(IUnknown* outer, const TIID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return Invoke(
            "CreateInstance",
            [&](TBusWriter& args) {
                args.WriteInterface(nullptr);
                args.Write(iid);
            },
            [&](TBusReader& results) { return results.ReadInterface(iid, object); });
    }
    HRESULT LockServer(bool lock) override
    {
        return Invoke("LockServer", [&](TBusWriter& args) { args.Write(lock); });
    }
};

TBusInterface ClassFactoryTable()
{
    return {IClassFactory::IID,
            BusInterfaceName("IClassFactory"),
            {BusMethod<IClassFactory>("CreateInstance", "outer:o iid:ay", "object:o",
                                      [](IClassFactory& factory, TBusReader& args, TBusWriter& results) -> HRESULT {
                                          TComPtr<IUnknown> outer;
                                          TGUID iid;
                                          if (!args.Read(outer) || !args.Read(iid))
                                              return E_INVALIDARG;
                                          if (outer)
                                              return CLASS_E_NOAGGREGATION;
                                          TComPtr<IUnknown> object;
                                          const HRESULT hr = factory.CreateInstance(
                                              nullptr, iid, reinterpret_cast<void**>(object.Put()));
                                          if (SUCCEEDED(hr))
                                              results.WriteInterface(object.Get());
                                          return hr;
                                      }),
             BusMethod<IClassFactory>("LockServer", "lock:b", "",
                                      [](IClassFactory& factory, TBusReader& args, TBusWriter&) -> HRESULT {
                                          bool lock = false;
                                          return args.Read(lock) ? factory.LockServer(lock) : E_INVALIDARG;
                                      })},
            [](TProxy& proxy) -> TProxyFacet* { return new TClassFactoryProxy(proxy); }};
}

class TConnectionPointContainerProxy final : public TProxyOf<IConnectionPointContainer> {
public:
    using TProxyOf::TProxyOf;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        if (!points)
            return E_POINTER;
        *points = nullptr;
        return Invoke(
            "EnumConnectionPoints", [](TBusWriter&) {},
            [&](TBusReader& results) {
                return results.ReadInterface(IEnumConnectionPoints::IID, reinterpret_cast<void**>(points));
            });
    }
    HRESULT FindConnectionPoint(const TIID& iid, IConnectionPoint** point) override
    {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        return Invoke(
            "FindConnectionPoint", [&](TBusWriter& args) { args.Write(iid); },
            [&](TBusReader& results) {
                return results.ReadInterface(IConnectionPoint::IID, reinterpret_cast<void**>(point));
            });
    }
};

TBusInterface ConnectionPointContainerTable()
{
    using I = IConnectionPointContainer;
    return {I::IID,
            BusInterfaceName("IConnectionPointContainer"),
            {BusMethod<I>("EnumConnectionPoints", "", "points:o",
                          [](I& container, TBusReader&, TBusWriter& results) -> HRESULT {
                              TComPtr<IEnumConnectionPoints> points;
                              const HRESULT hr = container.EnumConnectionPoints(points.Put());
                              if (SUCCEEDED(hr))
                                  results.WriteInterface(points.Get());
                              return hr;
                          }),
             BusMethod<I>("FindConnectionPoint", "iid:ay", "point:o",
                          [](I& container, TBusReader& args, TBusWriter& results) -> HRESULT {
                              TGUID iid;
                              if (!args.Read(iid))
                                  return E_INVALIDARG;
                              TComPtr<IConnectionPoint> point;
                              const HRESULT hr = container.FindConnectionPoint(iid, point.Put());
                              if (SUCCEEDED(hr))
                                  results.WriteInterface(point.Get());
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TConnectionPointContainerProxy(proxy); }};
}

class TConnectionPointProxy final : public TProxyOf<IConnectionPoint> {
public:
    using TProxyOf::TProxyOf;

    HRESULT GetConnectionInterface(TIID* iid) override
    {
        if (!iid)
            return E_POINTER;
        return Invoke(
            "GetConnectionInterface", [](TBusWriter&) {}, [&](TBusReader& results) { return results.Read(*iid); });
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        if (!container)
            return E_POINTER;
        *container = nullptr;
        return Invoke(
            "GetConnectionPointContainer", [](TBusWriter&) {},
            [&](TBusReader& results) {
                return results.ReadInterface(IConnectionPointContainer::IID, reinterpret_cast<void**>(container));
            });
    }
    // The sink becomes an object of our connection that the server calls.
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override
    {
        if (!sink || !cookie)
            return E_POINTER;
        *cookie = 0;
        return Invoke(
            "Advise", [&](TBusWriter& args) { args.WriteInterface(sink); },
            [&](TBusReader& results) { return results.Read(*cookie); });
    }
    HRESULT Unadvise(uint32_t cookie) override
    {
        return Invoke("Unadvise", [&](TBusWriter& args) { args.Write(cookie); });
    }
    HRESULT EnumConnections(IEnumConnections** connections) override
    {
        if (connections)
            *connections = nullptr;
        return E_NOTIMPL;
    }
};

TBusInterface ConnectionPointTable()
{
    using I = IConnectionPoint;
    return {I::IID,
            BusInterfaceName("IConnectionPoint"),
            {BusMethod<I>("GetConnectionInterface", "", "iid:ay",
                          [](I& point, TBusReader&, TBusWriter& results) -> HRESULT {
                              TIID iid;
                              const HRESULT hr = point.GetConnectionInterface(&iid);
                              if (SUCCEEDED(hr))
                                  results.Write(iid);
                              return hr;
                          }),
             BusMethod<I>("GetConnectionPointContainer", "", "container:o",
                          [](I& point, TBusReader&, TBusWriter& results) -> HRESULT {
                              TComPtr<IConnectionPointContainer> container;
                              const HRESULT hr = point.GetConnectionPointContainer(container.Put());
                              if (SUCCEEDED(hr))
                                  results.WriteInterface(container.Get());
                              return hr;
                          }),
             BusMethod<I>("Advise", "sink:o", "cookie:u",
                          [](I& point, TBusReader& args, TBusWriter& results) -> HRESULT {
                              // The sink is taken to offer the point's interface: asking
                              // its client first would make the server wait for it.
                              TIID iid = IUnknown::IID;
                              if (FAILED(point.GetConnectionInterface(&iid)))
                                  iid = IUnknown::IID;
                              TComPtr<IUnknown> sink;
                              if (!args.ReadInterface(iid, sink))
                                  return E_INVALIDARG;
                              uint32_t cookie = 0;
                              const HRESULT hr = point.Advise(sink.Get(), &cookie);
                              if (SUCCEEDED(hr))
                                  results.Write(cookie);
                              return hr;
                          }),
             BusMethod<I>("Unadvise", "cookie:u", "",
                          [](I& point, TBusReader& args, TBusWriter&) -> HRESULT {
                              uint32_t cookie = 0;
                              return args.Read(cookie) ? point.Unadvise(cookie) : E_INVALIDARG;
                          }),
             BusMethod<I>("EnumConnections", "", "",
                          [](I&, TBusReader&, TBusWriter&) -> HRESULT { return E_NOTIMPL; })},
            [](TProxy& proxy) -> TProxyFacet* { return new TConnectionPointProxy(proxy); }};
}

} // namespace

void AddBuiltInBusInterfaces(std::vector<TBusInterface>& tables)
{
    // IUnknown's two calls are answered by the bus itself (TComBus); the
    // rows describe them.
    const auto byTheBus = [](IUnknown&, TBusReader&, TBusWriter&) -> HRESULT { return E_NOTIMPL; };
    tables.push_back({IUnknown::IID,
                      BusInterfaceName("IUnknown"),
                      {BusMethod<IUnknown>("QueryInterface", "iid:ay", "", +byTheBus),
                       BusMethod<IUnknown>("Release", "count:u", "", +byTheBus)},
                      nullptr});
    tables.push_back(ClassFactoryTable());
    tables.push_back(EnumeratorTable<IEnumString, LPWSTR, std::u16string>("IEnumString", "items:as"));
    tables.push_back(EnumeratorTable<IEnumUnknown, IUnknown*, TComPtr<IUnknown>>("IEnumUnknown", "items:ao"));
    tables.push_back(
        EnumeratorTable<IEnumConnectionPoints, IConnectionPoint*, TComPtr<IConnectionPoint>>("IEnumConnectionPoints", "items:ao"));
    tables.push_back(ConnectionPointContainerTable());
    tables.push_back(ConnectionPointTable());
}

} // namespace quarn
