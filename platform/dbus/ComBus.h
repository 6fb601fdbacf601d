#pragma once
// COM objects across processes on a bus connection.
//
// Server side: an object handed to a peer becomes an object path of our
// connection owned by that peer; other peers' calls on it are refused. A
// peer whose connection ends counts as having released everything: its
// objects are let go and ClientDisconnected runs once for it. Class
// objects sit at fixed public paths, one per CLSID.
//
// Client side: what a peer hands us becomes a proxy that offers the same
// C++ interfaces, so a caller cannot tell it from a local object; when the
// last reference goes, the peer is told to let the object go.
#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"
#include "platform/dbus/BusConnection.h"
#include "platform/com/ClassTable.h"
#include "platform/dbus/BusMarshal.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

// Answers one call on Object: finds the method of the call's interface,
// checks the argument signature, reads the arguments, calls the object and
// writes the answer. What the bus dispatcher does for every call.
TBusReply InvokeBusCall(IUnknown* object, const TBusCall& call, const TMarshalPeer& peer);

// "/org/quarn/class/<32 hex digits>".
std::string ClassObjectPath(const TCLSID& classId);

// The bus's own interface by which every object describes itself.
inline constexpr const char* BusIntrospectable = "org.freedesktop.DBus.Introspectable";
// What an object of ours answers to Introspect: every interface it serves
// (IUnknown always), each method with its arguments, from the tables.
std::string IntrospectionXml(IUnknown* object);

// What proxies keep of their bus: the bus, while it lives. A proxy may
// outlive its bus (an object of ours still holds a client's sink after the
// bus went away), and its last release must not reach a bus that is gone.
struct TProxyHome {
    std::mutex Lock;
    TComBus* Bus = nullptr;
};

class TComBus {
public:
    // Serves objects on Connection from now on; the connection outlives this.
    explicit TComBus(TBusConnection& connection);
    // Close.
    ~TComBus();
    TComBus(const TComBus&) = delete;
    TComBus& operator=(const TComBus&) = delete;

    TBusConnection& Connection() { return FConnection; }

    // Stops serving and lets go of every object it serves, as their peers'
    // releases would; calls of peers' objects fail from now on. Calls under
    // way on other threads still end through this object: wait for them
    // before destroying it. A second call does nothing more.
    void Close();

    // Runs on the main thread once per peer that held objects of ours,
    // when its connection ends.
    std::function<void(const std::string& peer)> ClientDisconnected;
    // The time limit of calls on objects that peers handed us as arguments
    // (sinks) and of calls on proxies we activate.
    std::atomic<int> SinkCallTimeoutMs{5000};
    std::atomic<int> CallTimeoutMs{30000};

    // Offers a class object to every peer. CO_E_OBJISREG when the class is offered already.
    HRESULT RegisterClassObject(const TCLSID& classId, IUnknown* classObject);
    HRESULT RevokeClassObject(const TCLSID& classId);

    // Client: the class object of ClassId served under BusName, started by
    // the bus from its service file when no server runs.
    HRESULT GetClassObject(const std::string& busName, const TCLSID& classId, const TIID& iid, void** object);
    HRESULT CreateInstance(const std::string& busName, const TCLSID& classId, const TIID& iid, void** object);

    // The path Object goes to Peer as (one more hand-out); "/" for none.
    std::string Export(IUnknown* object, const std::string& peer);
    // A proxy of Peer's object at Path; Iid names an interface the peer
    // said it offers (its facet is made without asking). "/" gives none.
    TComPtr<IUnknown> Import(const std::string& peer, const std::string& path, const TIID& iid, int timeoutMs,
                             bool serveWhileWaiting = true);

    // How many objects are handed to Peer now (tests, diagnostics).
    size_t ExportedTo(const std::string& peer) const;

    // Calls on the objects peers handed us (callbacks to their sinks) in
    // flight at once: one per peer, and this many in all, below the bus's
    // own bound of answers one connection may await (128 by default), so
    // that clients that never answer cannot make the bus refuse callbacks
    // to the others. The bus keeps awaiting a call that ran out of time
    // until its peer's connection ends, and so does this count.
    static constexpr size_t MaxCallbacksInFlight = 96;
    // Waits (off the main thread, at most until DeadlineMs from now) for a
    // callback's turn towards Peer; false when none came.
    bool TakeCallbackTurn(const std::string& peer, int deadlineMs);
    void EndCallbackTurn(const std::string& peer);
    // Waits at most Ms for another callback to end (a retry's pause).
    void WaitForCallbackEnd(int ms);
    size_t CallbacksInFlight() const;
    // A callback is under way from before it takes its turn until it has
    // done with this bus; whoever destroys the bus first waits (at most Ms)
    // until none is, and is told whether it may.
    void BeginCallback();
    void EndCallback();
    bool WaitForCallbacksToEnd(int ms);

    // Used by proxies.
    const std::shared_ptr<TProxyHome>& Home() const { return FHome; }
    void ProxyGone(TProxy* proxy, const std::string& peer, const std::string& path, uint32_t handOuts, bool notify);

private:
    struct TExport {
        TComPtr<IUnknown> Object; // the identity
        std::string Owner;        // empty: every peer may call
        uint32_t HandOuts = 0;
    };

    TBusReply Check(const TBusCall& call, TArgumentLimits& limits) const;
    TBusReply Dispatch(const TBusCall& call);
    TBusReply DispatchUnknown(const TBusCall& call, TExport& entry, const std::string& path);
    void PeerGone(const std::string& peer);
    std::set<std::string> ChildNodes(const std::string& path, const std::string& peer) const;

    TBusConnection& FConnection;
    mutable std::mutex FLock;
    std::map<std::string, TExport> FExports;              // by path
    std::map<std::pair<IUnknown*, std::string>, std::string> FPaths; // (identity, owner) -> path
    std::map<std::pair<std::string, std::string>, TProxy*> FProxies; // (peer, path)
    uint64_t FNextPath = 1;
    const std::shared_ptr<TProxyHome> FHome = std::make_shared<TProxyHome>();

    mutable std::mutex FTurnLock;
    std::condition_variable FTurnEnded;
    std::set<std::string> FPeersCalled; // each with its one callback in flight
    size_t FCallbacksUnderWay = 0;      // under FTurnLock
};

// A proxy of one object of a peer: the identity and its facets.
class TProxy final : public IUnknown {
public:
    TProxy(TComBus& bus, std::string peer, std::string path, int timeoutMs, bool serveWhileWaiting);

    HRESULT QueryInterface(const TIID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // Sends Member of Table's interface; Answer holds the HRESULT and the out values.
    HRESULT Call(const TBusInterface& table, const char* member, TBusWriter& args, TBusValues& answer);
    TMarshalPeer Peer() const { return {&FBus, FPeer, FTimeoutMs, FServeWhileWaiting}; }
    // The object's path on its peer's connection, and the peer's name.
    const std::string& Path() const { return FPath; }
    const std::string& PeerName() const { return FPeer; }
    // Once more handed to us; an AddRef for the new holder.
    void HandedOut() { FHandOuts.fetch_add(1); }
    // The peer has gone: calls answer RPC_E_DISCONNECTED, Release tells nobody.
    void PeerGone() { FGone = true; }
    // Adds a facet without asking the peer; false when no table has Iid.
    bool AddFacet(const TIID& iid);
    // AddRef unless the proxy is being destroyed (under the bus's lock).
    bool TryAddRef();

private:
    ~TProxy();
    void* FindFacet(const TIID& iid);
    HRESULT CallBack(const TBusInterface& table, const char* member, TBusWriter& args, TBusValues& answer);
    HRESULT CallOnce(const TBusInterface& table, const char* member, TBusWriter& args, TBusValues& answer);

    TComBus& FBus; // for calls, which FGone stops once the bus is gone
    const std::shared_ptr<TProxyHome> FHome;
    const std::string FPeer;
    const std::string FPath;
    const int FTimeoutMs;
    const bool FServeWhileWaiting;
    std::atomic<uint32_t> FRefs{0};
    std::atomic<uint32_t> FHandOuts{0};
    std::atomic<bool> FGone{false};
    std::mutex FLock;
    std::vector<std::pair<TIID, std::unique_ptr<TProxyFacet>>> FFacets;
};

// Sends a call of Method through Proxy as the method's row describes it
// (BusRow.h, which a proxy that sends rows includes).
template <auto Method, class... A>
HRESULT SendBusRow(TProxy& proxy, const TIID& iid, A&&... args);

// The base of each interface's proxy class: IUnknown goes to the proxy, the
// methods are one call of Send (described rows) or Invoke each.
template <class I>
class TProxyOf : public I, public TProxyFacet {
public:
    explicit TProxyOf(TProxy& proxy) : FProxy(proxy) {}

    HRESULT QueryInterface(const TIID& iid, void** object) override { return FProxy.QueryInterface(iid, object); }
    uint32_t AddRef() override { return FProxy.AddRef(); }
    uint32_t Release() override { return FProxy.Release(); }
    void* Interface() override { return static_cast<I*>(this); }

protected:
    // The call of Method as its row says.
    template <auto Method, class... A>
    HRESULT Send(A&&... args)
    {
        return SendBusRow<Method>(FProxy, I::IID, std::forward<A>(args)...);
    }
    // Fill writes the arguments; Take reads the out values of a successful call.
    template <class Fill, class Take>
    HRESULT Invoke(const char* member, Fill&& fill, Take&& take)
    {
        const TBusInterface* table = FindBusInterface(I::IID);
        if (!table)
            return E_NOINTERFACE;
        TBusWriter args(FProxy.Peer());
        fill(args);
        TBusValues answer;
        const HRESULT hr = FProxy.Call(*table, member, args, answer);
        if (FAILED(hr))
            return hr;
        TBusReader results(answer, 1, FProxy.Peer());
        if (!take(results) || !results.AtEnd())
            return E_UNEXPECTED;
        return hr;
    }
    template <class Fill>
    HRESULT Invoke(const char* member, Fill&& fill)
    {
        return Invoke(member, std::forward<Fill>(fill), [](TBusReader&) { return true; });
    }

    TProxy& FProxy;
};

} // namespace quarn
