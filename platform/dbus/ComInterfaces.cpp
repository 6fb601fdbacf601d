// The marshalling of the COM interfaces that every server and client
// shares: IUnknown, the class factory, the enumerators and connection
// points. Most methods are rows; four keep a function of their own for
// what COM asks of them beyond what travels: Next fills the caller's
// array, CreateInstance refuses aggregation, Advise takes the sink as the
// point's interface, and IUnknown is answered by the bus itself.
#include "platform/com/ClassTable.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Enumerators.h"
#include "platform/dbus/BusRow.h"

namespace quarn {

namespace {

// The most elements one Next may ask for; the server makes room for them.
constexpr uint32_t MaxEnumBatch = 100000;

// Serves one Next call of a peer: reads the count, lets the enumerator fill a local array and
// writes the items as the answer. A short batch is still a success: with 10 asked and 3 left, an
// enumerator that returns S_FALSE and fetched 3 sends three items, and S_FALSE goes back as the
// result.
template <class IEnum, class Out>
HRESULT ServeNext(IEnum& e, TBusReader& args, TBusWriter& results)
{
    uint32_t count = 0;
    if (!args.Read(count))
        return E_INVALIDARG;
    // The count comes from the peer, so it is bounded before the vector is sized by it.
    if (count > MaxEnumBatch)
        return E_INVALIDARG;
    std::vector<Out> items(count);
    uint32_t fetched = 0;
    const HRESULT hr = e.Next(count, items.data(), &fetched);
    // The smaller of the two numbers keeps the read inside the vector even if the enumerator
    // reports more than it was asked for.
    if (SUCCEEDED(hr))
        results.WriteArray(items.data(), std::min(fetched, count));
    // The enumerator passed ownership of its items to this function, so they are given back here,
    // after WriteArray has read them. This also runs when Next failed but reported items.
    for (uint32_t i = 0; i < std::min(fetched, count); ++i)
        TakeBackItem(items[i]);
    return hr;
}

// Items: the out argument of Next ("items:as", "items:ao").
template <class IEnum, class Out>
std::vector<TBusMethod> EnumeratorMethods(const char* items)
{
    return {BusMethod<IEnum>("Next", "count:u", items, &ServeNext<IEnum, Out>),
            BusRow<&IEnum::Skip>("Skip", In("count")), BusRow<&IEnum::Reset>("Reset"),
            BusRow<&IEnum::Clone>("Clone", ComPointer(Object("copy")))};
}

// Out elements as the enumerators hand them out.
bool Deliver(std::vector<std::u16string>& from, LPWSTR* to)
{
    // All or nothing: when item 2 cannot be handed out, items 1 and 0 are taken back, so the
    // caller, who is told of a failure, has nothing to free.
    for (size_t i = 0; i < from.size(); ++i)
        if (!HandOutItem(from[i], to[i])) {
            while (i > 0)
                TakeBackItem(to[--i]);
            return false;
        }
    return true;
}

// Detach moves each reference from the ComPtr to the caller's array without another AddRef, so the
// caller now owes the Release. Nothing here can fail.
template <class I>
bool Deliver(std::vector<TComPtr<I>>& from, I** to)
{
    for (size_t i = 0; i < from.size(); ++i)
        to[i] = from[i].Detach();
    return true;
}

// The client side of an enumerator. Out is the raw element the caller receives, Stored the owning
// form in which an answer is first read, so items of an answer that turns out to be malformed are
// released by their destructors.
template <class IEnum, class Out, class Stored>
class TEnumProxy final : public TProxyOf<IEnum> {
public:
    using TProxyOf<IEnum>::TProxyOf;

    HRESULT Next(uint32_t count, Out* items, uint32_t* fetched) override
    {
        // Cleared before the first return, so a caller that looks at the number after an error
        // finds 0.
        if (fetched)
            *fetched = 0;
        if (count > 0 && !items)
            return E_POINTER;
        std::vector<Stored> got;
        // The count is sent and also bounds the answer: Deliver writes got.size() elements into
        // the caller's array without checking its room. An answer that the reader refuses becomes
        // E_UNEXPECTED in Invoke.
        const HRESULT hr = this->Invoke(
            "Next", [&](TBusWriter& args) { args.Write(count); },
            [&](TBusReader& results) { return results.ReadArrayUpTo(got, count); });
        if (FAILED(hr))
            return hr;
        if (!Deliver(got, items))
            return E_OUTOFMEMORY;
        // Set only once the items are in the array. The server's success code is returned
        // unchanged, so S_FALSE for a short batch reaches the caller.
        if (fetched)
            *fetched = static_cast<uint32_t>(got.size());
        return hr;
    }
    HRESULT Skip(uint32_t count) override { return this->template Send<&IEnum::Skip>(count); }
    HRESULT Reset() override { return this->template Send<&IEnum::Reset>(); }
    HRESULT Clone(IEnum** copy) override { return this->template Send<&IEnum::Clone>(copy); }
};

// Builds both ends from the same IEnum and Out: the rows that serve calls and the maker of the
// proxy that sends them. The items signature must describe Out, because ServeNext writes the array
// by that type.
template <class IEnum, class Out, class Stored>
TBusInterface EnumeratorTable(const char* name, const char* items)
{
    return {IEnum::IID, BusInterfaceName(name), EnumeratorMethods<IEnum, Out>(items),
            [](TProxy& proxy) -> TProxyFacet* { return new TEnumProxy<IEnum, Out, Stored>(proxy); }};
}

class TClassFactoryProxy final : public TProxyOf<IClassFactory> {
public:
    using TProxyOf::TProxyOf;

    // Asks the peer's factory for an object and reads the answer as the interface the caller
    // named. The out pointer is cleared first, so the refusal of aggregation leaves it null too.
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
                // The outer object is always null here but is still written, because the method's
                // signature is "outer:o iid:ay" and the server reads both in that order.
                args.WriteInterface(nullptr);
                args.Write(iid);
            },
            [&](TBusReader& results) { return results.ReadInterface(iid, object); });
    }
    HRESULT LockServer(bool lock) override { return Send<&IClassFactory::LockServer>(lock); }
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
                                          // Refused here as well as in the proxy, since a peer may
                                          // send the call without using our proxy class.
                                          if (outer)
                                              return CLASS_E_NOAGGREGATION;
                                          TComPtr<IUnknown> object;
                                          // The pointer that comes back is for iid but is held as
                                          // IUnknown, which works because a COM interface begins
                                          // with IUnknown's methods. The ComPtr drops the
                                          // factory's reference at the end, after the object has
                                          // been written.
                                          const HRESULT hr = factory.CreateInstance(
                                              nullptr, iid, reinterpret_cast<void**>(object.Put()));
                                          if (SUCCEEDED(hr))
                                              results.WriteInterface(object.Get());
                                          return hr;
                                      }),
             BusRow<&IClassFactory::LockServer>("LockServer", In("lock"))},
            [](TProxy& proxy) -> TProxyFacet* { return new TClassFactoryProxy(proxy); }};
}

class TConnectionPointContainerProxy final : public TProxyOf<IConnectionPointContainer> {
public:
    using TProxyOf::TProxyOf;
    using I = IConnectionPointContainer;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        return Send<&I::EnumConnectionPoints>(points);
    }
    HRESULT FindConnectionPoint(const TIID& iid, IConnectionPoint** point) override
    {
        return Send<&I::FindConnectionPoint>(iid, point);
    }
};

TBusInterface ConnectionPointContainerTable()
{
    using I = IConnectionPointContainer;
    return BusTable<I, TConnectionPointContainerProxy>(
        "IConnectionPointContainer",
        {BusRow<&I::EnumConnectionPoints>("EnumConnectionPoints", ComPointer(Object("points"))),
         BusRow<&I::FindConnectionPoint>("FindConnectionPoint", In("iid"), ComPointer(Object("point")))});
}

class TConnectionPointProxy final : public TProxyOf<IConnectionPoint> {
public:
    using TProxyOf::TProxyOf;
    using I = IConnectionPoint;

    HRESULT GetConnectionInterface(TIID* iid) override { return Send<&I::GetConnectionInterface>(iid); }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        return Send<&I::GetConnectionPointContainer>(container);
    }
    // The sink becomes an object of our connection that the server calls.
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override
    {
        // Both pointers are checked before anything is sent. The cookie is then cleared, so it
        // reads 0 if the call fails before an answer is read.
        if (!sink || !cookie)
            return E_POINTER;
        *cookie = 0;
        return Invoke(
            "Advise", [&](TBusWriter& args) { args.WriteInterface(sink); },
            [&](TBusReader& results) { return results.Read(*cookie); });
    }
    // The cookie is the number the server's point gave out in Advise; it goes back unchanged, with
    // no table of cookies kept on this side.
    HRESULT Unadvise(uint32_t cookie) override { return Send<&I::Unadvise>(cookie); }
    // Answered locally without a call to the peer, with the out pointer cleared; the server's row
    // gives the same E_NOTIMPL.
    HRESULT EnumConnections(IEnumConnections** connections) override
    {
        if (connections)
            *connections = nullptr;
        return E_NOTIMPL;
    }
};

// The sink is taken to offer the point's interface: asking its client
// first would make the server wait for it.
HRESULT ServeAdvise(IConnectionPoint& point, TBusReader& args, TBusWriter& results)
{
    TIID iid = IUnknown::IID;
    // Without a known interface the sink is read as plain IUnknown. The reset matters because a
    // failed call may have changed iid.
    if (FAILED(point.GetConnectionInterface(&iid)))
        iid = IUnknown::IID;
    TComPtr<IUnknown> sink;
    if (!args.ReadInterface(iid, sink))
        return E_INVALIDARG;
    uint32_t cookie = 0;
    // The local ComPtr lets go of the sink on return, so the point has to hold a reference of its
    // own for as long as the connection lasts.
    const HRESULT hr = point.Advise(sink.Get(), &cookie);
    if (SUCCEEDED(hr))
        results.Write(cookie);
    return hr;
}

// Keeps the method in the table, without arguments either way, so a peer that calls it is told
// E_NOTIMPL.
HRESULT ServeEnumConnections(IConnectionPoint&, TBusReader&, TBusWriter&) { return E_NOTIMPL; }

TBusInterface ConnectionPointTable()
{
    using I = IConnectionPoint;
    return BusTable<I, TConnectionPointProxy>(
        "IConnectionPoint",
        {BusRow<&I::GetConnectionInterface>("GetConnectionInterface", ComPointer(Out("iid"))),
         BusRow<&I::GetConnectionPointContainer>("GetConnectionPointContainer", ComPointer(Object("container"))),
         BusMethod<I>("Advise", "sink:o", "cookie:u", &ServeAdvise), BusRow<&I::Unadvise>("Unadvise", In("cookie")),
         BusMethod<I>("EnumConnections", "", "", &ServeEnumConnections)});
}

} // namespace

// Appends the shared tables to the list and leaves what it already holds in place. Each table
// pairs the serving functions with the maker of the proxy facet.
void AddBuiltInBusInterfaces(std::vector<TBusInterface>& tables)
{
    // IUnknown's two calls are answered by the bus itself (TComBus); the
    // rows describe them.
    const auto byTheBus = [](IUnknown&, TBusReader&, TBusWriter&) -> HRESULT { return E_NOTIMPL; };
    // The maker is null because IUnknown needs no facet: TProxy implements it itself. The plus
    // sign turns the lambda, which captures nothing, into a plain function pointer.
    tables.push_back({IUnknown::IID,
                      BusInterfaceName("IUnknown"),
                      {BusMethod<IUnknown>("QueryInterface", "iid:ay", "", +byTheBus),
                       BusMethod<IUnknown>("Release", "count:u", "", +byTheBus)},
                      nullptr});
    tables.push_back(ClassFactoryTable());
    // Strings are received as std::u16string and copied out to the caller as LPWSTR; the two
    // object enumerators below pass on references instead.
    tables.push_back(EnumeratorTable<IEnumString, LPWSTR, std::u16string>("IEnumString", "items:as"));
    tables.push_back(EnumeratorTable<IEnumUnknown, IUnknown*, TComPtr<IUnknown>>("IEnumUnknown", "items:ao"));
    tables.push_back(
        EnumeratorTable<IEnumConnectionPoints, IConnectionPoint*, TComPtr<IConnectionPoint>>("IEnumConnectionPoints", "items:ao"));
    tables.push_back(ConnectionPointContainerTable());
    tables.push_back(ConnectionPointTable());
}

} // namespace quarn
