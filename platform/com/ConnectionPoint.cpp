/*
 * Keeps the list of connected sinks and reports arrivals and departures through an optional
 * callback. Advise adds a sink and returns a cookie, Unadvise removes it by that cookie, and Sinks
 * copies the list so callers can invoke the sinks unlocked. The mutex covers just the list and the
 * cookie counter; callbacks and the release of removed sinks happen after it is dropped, so a sink
 * may call back in without deadlocking.
 */
#include "platform/com/ConnectionPoint.h"

#include <new>

namespace quarn {

TConnectionPoint::TConnectionPoint(IComObjectControl& container, const TIID& iid, uint32_t maxSinks,
                                   TConnectEvent onConnect)
    : FContainer(container), FIid(iid), FMaxSinks(maxSinks), FOnConnect(std::move(onConnect))
{
}

TConnectionPoint::~TConnectionPoint() { DisconnectAll(); }

HRESULT TConnectionPoint::QueryInterface(const TIID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (FContainer.IsDisconnected())
        return RPC_E_DISCONNECTED;
    if (iid != IUnknown::IID && iid != IConnectionPoint::IID)
        return E_NOINTERFACE;
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

HRESULT TConnectionPoint::GetConnectionInterface(TIID* iid)
{
    if (FContainer.IsDisconnected())
        return RPC_E_DISCONNECTED;
    if (!iid)
        return E_POINTER;
    *iid = FIid;
    return S_OK;
}

HRESULT TConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    return FContainer.QueryInterface(IConnectionPointContainer::IID, reinterpret_cast<void**>(container));
}

HRESULT TConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie)
{
    if (FContainer.IsDisconnected())
        return RPC_E_DISCONNECTED;
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = 0;
    IUnknown* typed = nullptr;
    if (FAILED(sink->QueryInterface(FIid, reinterpret_cast<void**>(&typed))))
        return CONNECT_E_CANNOTCONNECT;
    // The query for FIid already returned a counted pointer, held here as IUnknown. Adopt takes
    // that reference over; the plain constructor would add a second one and leak the sink.
    TComPtr<IUnknown> held = TComPtr<IUnknown>::Adopt(typed);
    {
        std::lock_guard lock(FLock);
        // With FMaxSinks of 2, the third Advise finds a size of 2 and is refused; held then
        // releases the sink after the unlock.
        if (FConnections.size() >= FMaxSinks)
            return CONNECT_E_ADVISELIMIT;
        *cookie = FNextCookie++;
        FConnections.push_back({*cookie, held});
    }
    if (FOnConnect)
        FOnConnect(held.Get(), true);
    return S_OK;
}

HRESULT TConnectionPoint::Unadvise(uint32_t cookie)
{
    if (FContainer.IsDisconnected())
        return RPC_E_DISCONNECTED;
    // Holds the sink past the erase and the unlock, so the callback gets a live pointer and the
    // last Release runs without the lock.
    TComPtr<IUnknown> sink;
    {
        std::lock_guard lock(FLock);
        for (auto it = FConnections.begin(); it != FConnections.end(); ++it)
            if (it->Cookie == cookie) {
                sink = std::move(it->Sink);
                FConnections.erase(it);
                break;
            }
    }
    if (!sink)
        return CONNECT_E_NOCONNECTION;
    if (FOnConnect)
        FOnConnect(sink.Get(), false);
    return S_OK;
}

HRESULT TConnectionPoint::EnumConnections(IEnumConnections** connections)
{
    if (connections)
        *connections = nullptr;
    return FContainer.IsDisconnected() ? RPC_E_DISCONNECTED : E_NOTIMPL;
}

std::vector<TComPtr<IUnknown>> TConnectionPoint::Sinks() const
{
    std::lock_guard lock(FLock);
    std::vector<TComPtr<IUnknown>> sinks;
    sinks.reserve(FConnections.size());
    for (const TConnection& connection : FConnections)
        sinks.push_back(connection.Sink);
    return sinks;
}

void TConnectionPoint::DisconnectAll()
{
    // Swapping empties the list in one step, so a second call, such as the destructor's after an
    // earlier DisconnectAll, finds nothing and reports no sink twice.
    std::vector<TConnection> gone;
    {
        std::lock_guard lock(FLock);
        gone.swap(FConnections);
    }
    for (const TConnection& connection : gone)
        if (FOnConnect)
            FOnConnect(connection.Sink.Get(), false);
}

HRESULT FindConnectionPointIn(std::initializer_list<TConnectionPoint*> points, const TIID& iid,
                              IConnectionPoint** point)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    for (TConnectionPoint* candidate : points)
        if (candidate->Iid() == iid)
            return candidate->QueryInterface(IConnectionPoint::IID, reinterpret_cast<void**>(point));
    return CONNECT_E_NOCONNECTION;
}

HRESULT EnumConnectionPointsOf(std::initializer_list<TConnectionPoint*> points, IEnumConnectionPoints** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    TConnectionPointsEnumerator::TItems items;
    // Each item takes a reference, which the point counts on its container, so the enumerator
    // keeps the whole container alive while it exists.
    for (TConnectionPoint* point : points)
        items.emplace_back(point);
    TComPtr<TConnectionPointsEnumerator> enumerator(new (std::nothrow) TConnectionPointsEnumerator(std::move(items)));
    if (!enumerator)
        return E_OUTOFMEMORY;
    *result = enumerator.Detach();
    return S_OK;
}

} // namespace quarn
