#pragma once
// Connection points: how a client hands the server its callback interface
// (a sink). TConnectionPoint is a part of its container object and counts
// references on the container; it runs a connect event on Advise and a
// disconnect event on Unadvise and when it is emptied or destroyed.
#include "platform/com/ComObject.h"
#include "platform/com/Enumerators.h"

#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace quarn {

class IConnectionPointContainer;
class IEnumConnections; // not offered: EnumConnections answers E_NOTIMPL

class IConnectionPoint : public IUnknown {
public:
    static constexpr TIID IID{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT GetConnectionInterface(TIID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(uint32_t cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

class IEnumConnectionPoints : public IUnknown {
public:
    static constexpr TIID IID{0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT Next(uint32_t count, IConnectionPoint** items, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};

class IConnectionPointContainer : public IUnknown {
public:
    static constexpr TIID IID{0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    virtual HRESULT FindConnectionPoint(const TIID& iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

using TConnectionPointsEnumerator =
    TListEnumerator<IEnumConnectionPoints, IConnectionPoint*, TComPtr<IConnectionPoint>>;

class TConnectionPoint final : public IConnectionPoint {
public:
    // Sink is the sink's Iid interface; Connected is false when it leaves.
    using TConnectEvent = std::function<void(IUnknown* sink, bool connected)>;

    // Container is the object this point is part of (its IUnknown identity).
    TConnectionPoint(IComObjectControl& container, const TIID& iid, uint32_t maxSinks, TConnectEvent onConnect = {});
    ~TConnectionPoint();
    TConnectionPoint(const TConnectionPoint&) = delete;
    TConnectionPoint& operator=(const TConnectionPoint&) = delete;

    HRESULT QueryInterface(const TIID& iid, void** object) override;
    uint32_t AddRef() override { return FContainer.AddRef(); }
    uint32_t Release() override { return FContainer.Release(); }

    HRESULT GetConnectionInterface(TIID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    // Cookies count from 1. A sink without the point's interface:
    // CONNECT_E_CANNOTCONNECT; more than MaxSinks: CONNECT_E_ADVISELIMIT.
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
    // CONNECT_E_NOCONNECTION for a cookie that names no connected sink.
    HRESULT Unadvise(uint32_t cookie) override;
    HRESULT EnumConnections(IEnumConnections** connections) override;

    const TIID& Iid() const { return FIid; }
    // The connected sinks (as the point's interface), for calling them
    // without holding the point's lock.
    std::vector<TComPtr<IUnknown>> Sinks() const;
    // Lets go of every sink, running the disconnect events.
    void DisconnectAll();

private:
    struct TConnection {
        uint32_t Cookie;
        TComPtr<IUnknown> Sink;
    };

    IComObjectControl& FContainer;
    const TIID FIid;
    const uint32_t FMaxSinks;
    const TConnectEvent FOnConnect;
    mutable std::mutex FLock;
    std::vector<TConnection> FConnections;
    uint32_t FNextCookie = 1;
};

// What a container answers, over the points it lists.
HRESULT FindConnectionPointIn(std::initializer_list<TConnectionPoint*> points, const TIID& iid,
                              IConnectionPoint** point);
HRESULT EnumConnectionPointsOf(std::initializer_list<TConnectionPoint*> points, IEnumConnectionPoints** result);

} // namespace quarn
