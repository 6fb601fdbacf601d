/*
 * Carries COM-style calls over D-Bus both ways: local objects are exported at bus paths, and
 * objects of other peers are reached through local proxies. An incoming call passes Check with its
 * header, then Dispatch, which finds the export and has InvokeBusCall run the method. An outgoing
 * call goes through TProxy::Call, and a proxy that does not serve while waiting must first get its
 * peer's callback turn. FLock guards exports and proxies, FTurnLock the turns, and the home's lock
 * ties a proxy's last release to the life of the bus.
 */
#include "platform/dbus/ComBus.h"

#include "platform/MainThreadQueue.h"
#include "platform/com/CallContext.h"

#include <chrono>
#include <cstdio>

namespace quarn {

namespace {

// Root of the served paths: class objects live under "/class/", objects handed to a peer under
// "/obj/".
constexpr const char* ObjectPrefix = "/org/quarn";
constexpr int BusDaemonTimeoutMs = 30000;

// The HRESULT goes first and the out values follow, so a method with the out signature "au"
// answers "iau". TProxy::CallOnce expects the same layout.
TBusValues Answer(HRESULT hr, TBusValues outs = {})
{
    TBusValues values;
    values.reserve(outs.size() + 1);
    values.push_back(TBusValue::Int32(hr));
    for (TBusValue& v : outs)
        values.push_back(std::move(v));
    return values;
}

// COM promises the same IUnknown pointer for one object whichever interface is asked, so this
// pointer can serve as a key for the object. A null object or a failed query gives null.
TComPtr<IUnknown> IdentityOf(IUnknown* object)
{
    TComPtr<IUnknown> identity;
    if (object && FAILED(object->QueryInterface(IUnknown::IID, reinterpret_cast<void**>(identity.Put()))))
        identity.Reset();
    return identity;
}

} // namespace

std::string ClassObjectPath(const TCLSID& classId)
{
    // 8 + 4 + 4 + 8 * 2 = 32 hex digits and the terminator. There are no hyphens, since a D-Bus
    // path element may hold only letters, digits and underscores.
    char text[33];
    std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", classId.D1, classId.D2,
                  classId.D3, classId.D4[0], classId.D4[1], classId.D4[2], classId.D4[3], classId.D4[4],
                  classId.D4[5], classId.D4[6], classId.D4[7]);
    return std::string(ObjectPrefix) + "/class/" + text;
}

TComBus::TComBus(TBusConnection& connection) : FConnection(connection)
{
    // The home is set first and the loss of peers is listened for before serving starts, so no
    // export can be handed out while a disconnection would go unnoticed.
    FHome->Bus = this;
    FConnection.OnPeerGone([this](const std::string& peer) { PeerGone(peer); });
    FConnection.Serve(
        ObjectPrefix, [this](const TBusCall& call) { return Dispatch(call); },
        [this](const TBusCall& header, TArgumentLimits& limits) { return Check(header, limits); });
}

TComBus::~TComBus() { Close(); }

void TComBus::Close()
{
    {
        // TProxy::Release holds this lock while it uses the bus, so taking it waits for such a
        // release to finish. Later ones find no bus and only delete their proxy.
        std::lock_guard guard(FHome->Lock);
        FHome->Bus = nullptr;
    }
    FConnection.StopServing();
    // Receives the exports so that their references are dropped when the function returns, after
    // FLock is free. An object's end may call back into the bus.
    std::map<std::string, TExport> exports;
    {
        std::lock_guard guard(FLock);
        exports.swap(FExports);
        FPaths.clear();
        // With the home cleared no proxy reaches this bus again, not even at
        // its last release, which may come as the exports go below: the list
        // must not keep them, or a second close would touch a freed proxy.
        for (auto& [key, proxy] : FProxies)
            proxy->PeerGone();
        FProxies.clear();
    }
}

HRESULT TComBus::RegisterClassObject(const TCLSID& classId, IUnknown* classObject)
{
    TComPtr<IUnknown> identity = IdentityOf(classObject);
    if (!identity)
        return E_POINTER;
    std::lock_guard guard(FLock);
    const std::string path = ClassObjectPath(classId);
    if (FExports.count(path))
        return CO_E_OBJISREG;
    // An empty owner lets every peer call the class object, and its hand-outs are not counted: it
    // stays exported until it is revoked or the bus closes.
    FExports[path] = TExport{identity, std::string(), 0};
    return S_OK;
}

HRESULT TComBus::RevokeClassObject(const TCLSID& classId)
{
    // Declared before the guard, so it is destroyed after it: the reference is given up with FLock
    // already released.
    TComPtr<IUnknown> object;
    std::lock_guard guard(FLock);
    const auto it = FExports.find(ClassObjectPath(classId));
    if (it == FExports.end())
        return CO_E_OBJNOTREG;
    object = std::move(it->second.Object);
    FExports.erase(it);
    return S_OK;
}

// Gives the object a path that only this peer may call. Handing it out again to the same peer
// returns the same path and raises the count, while another peer gets a path of its own. Three
// hand-outs leave one export with HandOuts 3, which the peer's proxy can give back with a single
// Release of 3.
std::string TComBus::Export(IUnknown* object, const std::string& peer)
{
    TComPtr<IUnknown> identity = IdentityOf(object);
    // A null object travels as the path "/", which Import turns back into null.
    if (!identity)
        return "/";
    std::lock_guard guard(FLock);
    const auto key = std::make_pair(identity.Get(), peer);
    if (const auto known = FPaths.find(key); known != FPaths.end()) {
        ++FExports[known->second].HandOuts;
        return known->second;
    }
    // The number only grows, so a late message for a released path cannot reach a newer object.
    const std::string path = std::string(ObjectPrefix) + "/obj/" + std::to_string(FNextPath++);
    FExports[path] = TExport{identity, peer, 1};
    FPaths[key] = path;
    return path;
}

// Returns the one live proxy for this peer and path, or makes it. The timeout and the serving mode
// count only when a proxy is made: a known one keeps those it was created with.
TComPtr<IUnknown> TComBus::Import(const std::string& peer, const std::string& path, const TIID& iid, int timeoutMs,
                                  bool serveWhileWaiting)
{
    if (path == "/" || path.empty())
        return nullptr;
    TProxy* proxy = nullptr;
    {
        std::lock_guard guard(FLock);
        const auto key = std::make_pair(peer, path);
        const auto it = FProxies.find(key);
        // A proxy whose count has reached 0 may still be listed while its Release waits for FLock.
        // TryAddRef refuses it, and a new proxy takes its place. The listed pointer is still valid
        // here, because a proxy is deleted only after ProxyGone has had the lock.
        if (it != FProxies.end() && it->second->TryAddRef()) {
            proxy = it->second;
        } else {
            proxy = new TProxy(*this, peer, path, timeoutMs, serveWhileWaiting);
            proxy->AddRef();
            FProxies[key] = proxy;
        }
        // Counts each path received from the peer, to match the count the peer raised in Export.
        // The last release gives the whole sum back.
        proxy->HandedOut();
    }
    // The interface is taken as given, without a call to the peer, so a later QueryInterface for
    // it is answered locally.
    if (!(iid == IUnknown::IID))
        proxy->AddFacet(iid);
    return TComPtr<IUnknown>::Adopt(proxy);
}

// Counts the distinct objects this peer holds, not the hand-outs. Class objects have no owner and
// are not counted for a named peer.
size_t TComBus::ExportedTo(const std::string& peer) const
{
    std::lock_guard guard(FLock);
    size_t count = 0;
    for (const auto& [path, entry] : FExports)
        count += entry.Owner == peer ? 1 : 0;
    return count;
}

void TComBus::ProxyGone(TProxy* proxy, const std::string& peer, const std::string& path, uint32_t handOuts,
                        bool notify)
{
    {
        std::lock_guard guard(FLock);
        const auto it = FProxies.find({peer, path});
        // Import may already have put a new proxy under the same key, and that entry must stay.
        if (it != FProxies.end() && it->second == proxy)
            FProxies.erase(it);
    }
    // Sent after FLock is released. With a lost peer there is nobody to tell, and its exports went
    // with its connection.
    if (notify && handOuts > 0)
        FConnection.Notify(peer, path, BusInterfaceName("IUnknown"), "Release", {TBusValue::UInt32(handOuts)});
}

// Finds the server that owns the bus name, starting it if need be, and asks its class object for
// the interface. The owner's name, not busName, becomes the proxy's peer, so the proxy stays bound
// to that one connection even if the name later moves to another.
HRESULT TComBus::GetClassObject(const std::string& busName, const TCLSID& classId, const TIID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const auto ownerOf = [&] {
        return FConnection.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                                {TBusValue::String(busName)}, BusDaemonTimeoutMs);
    };
    TBusReply owner = ownerOf();
    if (!owner.Ok()) {
        // No server runs: the bus starts one from its service file.
        const TBusReply started =
            FConnection.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "StartServiceByName", {TBusValue::String(busName), TBusValue::UInt32(0)}, BusDaemonTimeoutMs);
        if (!started.Ok())
            return started.ErrorName == "org.freedesktop.DBus.Error.ServiceUnknown"
                       ? REGDB_E_CLASSNOTREG
                       : BusErrorToHResult(started.ErrorName);
        // The start's reply does not name the owner, so the bus is asked once more.
        owner = ownerOf();
    }
    if (!owner.Ok() || owner.Values.size() != 1 || owner.Values[0].Type != 's')
        return REGDB_E_CLASSNOTREG;
    TComPtr<IUnknown> proxy = Import(owner.Values[0].Text, ClassObjectPath(classId), IUnknown::IID, CallTimeoutMs);
    // A successful query takes its own reference on the proxy. After a failure the local pointer
    // holds the last one, unless others use the same proxy.
    const HRESULT hr = proxy->QueryInterface(iid, object);
    // A server that is already gone counts as a class that cannot be had.
    return hr == RPC_E_DISCONNECTED ? REGDB_E_CLASSNOTREG : hr;
}

// Runs one method on a local object: it checks the call against the interface's table, gets the
// interface pointer, then lets the table's Invoke read the arguments and write the results. Faults
// in the call itself become bus errors, while failures of the object travel as an HRESULT in a
// normal reply.
TBusReply InvokeBusCall(IUnknown* object, const TBusCall& call, const TMarshalPeer& peer)
{
    const TBusInterface* table = FindBusInterface(call.Interface);
    if (!table)
        return TBusReply::Error(BusErrorUnknownInterface, "unknown interface " + call.Interface);
    const TBusMethod* method = table->Find(call.Member);
    if (!method)
        return TBusReply::Error(BusErrorUnknownMethod, "unknown method " + call.Member);
    if (call.Signature != method->ArgumentSignature)
        return TBusReply::Error(BusErrorInvalidArgs, call.Member + " takes (" + method->ArgumentSignature + ")");
    void* face = nullptr;
    if (const HRESULT hr = object->QueryInterface(table->Iid, &face); FAILED(hr)) {
        if (hr == E_NOINTERFACE)
            return TBusReply::Error(BusErrorUnknownInterface, "the object has no " + call.Interface);
        // Any failure other than a missing interface is the object's own answer, so it is sent
        // like a failed method: for "au", the HRESULT and an empty array.
        return TBusReply::Good(Answer(hr, ZeroBusValues(method->OutSignature)));
    }
    // Every interface derives from IUnknown alone, so its pointer is also its IUnknown.
    TComPtr<IUnknown> held = TComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(face));
    TBusReader args(call.Args, 0, peer);
    TBusWriter results(peer);
    HRESULT hr = E_FAIL;
    // An exception becomes an HRESULT, so the caller still gets a reply of the described shape.
    // Results written before the throw are dropped.
    try {
        hr = method->Invoke(face, args, results);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (const std::exception&) {
        hr = E_FAIL;
    }
    // A failure answers the whole out signature too, zero values after the
    // HRESULT: what a typed binding made from the description expects.
    if (!SUCCEEDED(hr))
        return TBusReply::Good(Answer(hr, ZeroBusValues(method->OutSignature)));
    // The answer is what the method's row says it is, or a fault of ours.
    if (SignatureOf(results.Values()) != method->OutSignature)
        return TBusReply::Error(BusErrorFailed, call.Member + " answered (" + SignatureOf(results.Values()) +
                                                    "), not what it is described to answer (" +
                                                    method->OutSignature + ")");
    return TBusReply::Good(Answer(hr, std::move(results.Values())));
}

namespace {

// The head of every description: the bus's own interface, which also
// tells what one connection may have waiting and in flight.
std::string IntrospectionHead()
{
    const auto annotation = [](const char* name, uint64_t value) {
        return "  <annotation name=\"org.quarn.Limit." + std::string(name) + "\" value=\"" + std::to_string(value) +
               "\"/>\n";
    };
    // The node element is left open: the callers add interfaces or child nodes and then close it.
    return "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
           "<node>\n"
           " <interface name=\"" + std::string(BusIntrospectable) + "\">\n"
           "  <method name=\"Introspect\">\n"
           "   <arg name=\"xml\" type=\"s\" direction=\"out\"/>\n"
           "  </method>\n" +
           annotation("CallsWaitingPerConnection", TBusConnection::MaxPendingPerSender) +
           annotation("ArgumentBytesWaitingPerConnection", TBusConnection::MaxPendingBytesPerSender) +
           annotation("CallbacksInFlightPerConnection", 1) + " </interface>\n";
}

} // namespace

// Lists the interfaces the object really answers to, found by asking it for each one in the table.
// IUnknown is listed without asking, and for a null object or a proxy it is the only one.
std::string IntrospectionXml(IUnknown* object)
{
    std::string xml = IntrospectionHead();
    // A proxy of another peer's object is not asked: that would be a call on the bus.
    const bool local = object && !dynamic_cast<TProxy*>(object);
    for (const TBusInterface* table : BusInterfaces()) {
        bool served = table->Iid == IUnknown::IID;
        if (!served && local) {
            void* face = nullptr;
            if (SUCCEEDED(object->QueryInterface(table->Iid, &face)) && face) {
                served = true;
                // The query was only a test, so the reference it added is given back at once.
                static_cast<IUnknown*>(face)->Release();
            }
        }
        if (served)
            xml += BusInterfaceXml(*table);
    }
    return xml + "</node>\n";
}

// Runs where the connection is read, before the arguments are: what the
// header alone says about the call.
TBusReply TComBus::Check(const TBusCall& call, TArgumentLimits& limits) const
{
    {
        // The lock covers only the lookup. The object may be released between this check and the
        // call, which is why Dispatch looks it up and compares the owner again.
        std::lock_guard guard(FLock);
        const auto it = FExports.find(call.Path);
        if (it == FExports.end()) {
            // A node above objects only describes itself and its children.
            if (call.Interface == BusIntrospectable && call.Member == "Introspect" && call.Signature.empty() &&
                !ChildNodes(call.Path, call.Sender).empty())
                return TBusReply::Good({});
            return TBusReply::Error(BusErrorUnknownObject, "no object at " + call.Path);
        }
        if (!it->second.Owner.empty() && it->second.Owner != call.Sender)
            return TBusReply::Error(BusErrorAccessDenied, "the object belongs to another client");
    }
    if (call.Interface == BusIntrospectable) {
        if (call.Member != "Introspect")
            return TBusReply::Error(BusErrorUnknownMethod, "unknown method " + call.Member);
        return call.Signature.empty() ? TBusReply::Good({})
                                      : TBusReply::Error(BusErrorInvalidArgs, "Introspect takes ()");
    }
    const TBusInterface* table = FindBusInterface(call.Interface);
    if (!table)
        return TBusReply::Error(BusErrorUnknownInterface, "unknown interface " + call.Interface);
    const TBusMethod* method = table->Find(call.Member);
    if (!method)
        return TBusReply::Error(BusErrorUnknownMethod, "unknown method " + call.Member);
    if (call.Signature != method->ArgumentSignature)
        return TBusReply::Error(BusErrorInvalidArgs, call.Member + " takes (" + method->ArgumentSignature + ")");
    // The method's own limit replaces the general one before any array is read. The other limits
    // stay as the caller set them.
    limits.MaxArrayItems = method->MaxItems;
    return TBusReply::Good({});
}

// Serves a call whose arguments have been read. A path without an export can still answer
// Introspect when objects this sender may call lie below it.
TBusReply TComBus::Dispatch(const TBusCall& call)
{
    TComPtr<IUnknown> object;
    {
        std::lock_guard guard(FLock);
        const auto it = FExports.find(call.Path);
        if (it == FExports.end()) {
            const std::set<std::string> children = ChildNodes(call.Path, call.Sender);
            if (call.Interface == BusIntrospectable && call.Member == "Introspect" && !children.empty()) {
                std::string xml = IntrospectionHead();
                for (const std::string& child : children)
                    xml += " <node name=\"" + child + "\"/>\n";
                return TBusReply::Good({TBusValue::String(xml + "</node>\n")});
            }
            return TBusReply::Error(BusErrorUnknownObject, "no object at " + call.Path);
        }
        // A peer reaches only what was handed to it.
        if (!it->second.Owner.empty() && it->second.Owner != call.Sender)
            return TBusReply::Error(BusErrorAccessDenied, "the object belongs to another client");
        // These calls read or change the export entry itself, so they are served while FLock
        // protects it. Other calls leave the lock before they touch the object.
        if (call.Interface == BusInterfaceName("IUnknown"))
            return DispatchUnknown(call, it->second, call.Path);
        // This reference keeps the object alive through the call even if a Release or the loss of
        // the peer removes the export meanwhile.
        object = it->second.Object;
    }
    if (call.Interface == BusIntrospectable) {
        if (call.Member != "Introspect" || !call.Signature.empty())
            return TBusReply::Error(BusErrorUnknownMethod, "unknown method " + call.Member);
        return TBusReply::Good({TBusValue::String(IntrospectionXml(object.Get()))});
    }
    // The object learns whose call it serves (what one connection may hold is bounded).
    const TCallerScope caller(call.Sender);
    return InvokeBusCall(object.Get(), call, {this, call.Sender, SinkCallTimeoutMs, false});
}

// Runs under FLock. The next parts of the paths below Path of the objects
// that Peer may call.
std::set<std::string> TComBus::ChildNodes(const std::string& path, const std::string& peer) const
{
    std::set<std::string> children;
    // The closing slash keeps "/org/quarnx" from passing as a child of "/org/quarn". The root
    // already ends in one.
    const std::string prefix = path == "/" ? path : path + "/";
    for (const auto& [exported, entry] : FExports) {
        if (!exported.starts_with(prefix) || (!entry.Owner.empty() && entry.Owner != peer))
            continue;
        const std::string rest = exported.substr(prefix.size());
        // For the path "/org/quarn" and the export "/org/quarn/obj/7" the rest is "obj/7" and the
        // child is "obj". The set keeps one "obj" however many objects lie below it.
        children.insert(rest.substr(0, rest.find('/')));
    }
    return children;
}

// Runs under FLock.
TBusReply TComBus::DispatchUnknown(const TBusCall& call, TExport& entry, const std::string& path)
{
    if (call.Member == "QueryInterface" && call.Signature == "ay") {
        TBusReader args(call.Args, 0, {});
        TGUID iid;
        if (!args.Read(iid))
            return TBusReply::Error(BusErrorInvalidArgs, "an interface ID has 16 bytes");
        void* face = nullptr;
        const HRESULT hr = entry.Object->QueryInterface(iid, &face);
        // The peer only learns whether the interface exists. The export's own reference keeps the
        // object, so the one just gained is given back.
        if (SUCCEEDED(hr))
            static_cast<IUnknown*>(face)->Release();
        return TBusReply::Good(Answer(hr));
    }
    if (call.Member == "Release" && call.Signature == "u") {
        // Class objects are shared by all clients, so no client's release may remove them.
        if (entry.Owner.empty())
            return TBusReply::Good(Answer(S_OK));
        const auto count = static_cast<uint32_t>(call.Args[0].UInt);
        // The count comes from the peer and is capped to keep the unsigned number from wrapping:
        // with 3 hand-outs a release of 2 leaves 1, and a release of 5 leaves 0.
        entry.HandOuts -= std::min(count, entry.HandOuts);
        if (entry.HandOuts == 0) {
            // The last reference may end the object, which may call back into us: not under the lock.
            TComPtr<IUnknown> object = std::move(entry.Object);
            // The key needs the object's pointer and the entry's owner, so this comes before the
            // export is erased. After that, entry no longer exists and must not be used.
            FPaths.erase({object.Get(), entry.Owner});
            FExports.erase(path);
            FLock.unlock();
            object.Reset();
            // The guard in Dispatch unlocks FLock when it ends, so the lock must be held again on
            // return.
            FLock.lock();
        }
        return TBusReply::Good(Answer(S_OK));
    }
    return TBusReply::Error(BusErrorUnknownMethod, "unknown method " + call.Member);
}

// Clears up after a lost connection: it drops what was exported to the peer, tells the proxies of
// its objects, and frees its callback turn.
void TComBus::PeerGone(const std::string& peer)
{
    // Collects the references so that objects end after FLock is released, since their end may
    // call back into the bus.
    std::vector<TComPtr<IUnknown>> dropped;
    {
        std::lock_guard guard(FLock);
        for (auto it = FExports.begin(); it != FExports.end();) {
            if (it->second.Owner == peer) {
                FPaths.erase({it->second.Object.Get(), peer});
                dropped.push_back(std::move(it->second.Object));
                it = FExports.erase(it);
            } else {
                ++it;
            }
        }
        // The proxies are only told and stay listed: their holders still own references, and the
        // last release takes each one off.
        for (auto& [key, proxy] : FProxies)
            if (key.first == peer)
                proxy->PeerGone();
    }
    // Noted before the list is cleared. The handler is called only for a peer that still held
    // objects, and only after those references are gone.
    const bool held = !dropped.empty();
    dropped.clear();
    // A callback that timed out has kept its turn until now. For a peer without a turn this
    // changes nothing.
    EndCallbackTurn(peer);
    if (held && ClientDisconnected)
        ClientDisconnected(peer);
}

TProxy::TProxy(TComBus& bus, std::string peer, std::string path, int timeoutMs, bool serveWhileWaiting)
    : FBus(bus), FHome(bus.Home()), FPeer(std::move(peer)), FPath(std::move(path)), FTimeoutMs(timeoutMs),
      FServeWhileWaiting(serveWhileWaiting)
{
}

TProxy::~TProxy() = default;

// Relaxed order is enough, because whoever adds a reference already holds one or, in Import, has
// just created the proxy.
uint32_t TProxy::AddRef() { return FRefs.fetch_add(1, std::memory_order_relaxed) + 1; }

// Takes a reference only while the count is above 0. A plain increment could revive a proxy whose
// last Release is already on its way to deleting it. A failed exchange reloads refs, so the loop
// tests the fresh count.
bool TProxy::TryAddRef()
{
    uint32_t refs = FRefs.load();
    while (refs > 0)
        if (FRefs.compare_exchange_weak(refs, refs + 1))
            return true;
    return false;
}

uint32_t TProxy::Release()
{
    const uint32_t left = FRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        {
            // Held until ProxyGone is done, so Close cannot finish and let the bus be destroyed in
            // between. The lock order is the home's lock first, then FLock.
            std::lock_guard guard(FHome->Lock);
            if (FHome->Bus)
                FHome->Bus->ProxyGone(this, FPeer, FPath, FHandOuts.load(), !FGone);
        }
        // Outside the home's lock, and after ProxyGone has taken the proxy off the list, so Import
        // can no longer find it.
        delete this;
    }
    return left;
}

// The pointer outlives the lock: a facet is held through its own pointer, so it does not move when
// the list grows.
void* TProxy::FindFacet(const TIID& iid)
{
    std::lock_guard guard(FLock);
    for (auto& [known, facet] : FFacets)
        if (known == iid)
            return facet->Interface();
    return nullptr;
}

// Makes sure the proxy can speak this interface, without asking the peer. It fails only for an
// interface that has no table entry or no proxy maker.
bool TProxy::AddFacet(const TIID& iid)
{
    if (FindFacet(iid))
        return true;
    const TBusInterface* table = FindBusInterface(iid);
    if (!table || !table->MakeProxy)
        return false;
    std::unique_ptr<TProxyFacet> facet(table->MakeProxy(*this));
    std::lock_guard guard(FLock);
    // The facet was made without the lock, so another thread may have added the same one
    // meanwhile. The first stays, as callers may already hold its pointer, and this one is
    // dropped.
    for (auto& [known, existing] : FFacets)
        if (known == iid)
            return true;
    FFacets.emplace_back(iid, std::move(facet));
    return true;
}

// Answers IUnknown and known facets locally, and asks the peer only the first time another
// interface is wanted. All facets share the proxy's single count, so each success adds one
// reference here and none at the peer.
HRESULT TProxy::QueryInterface(const TIID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid == IUnknown::IID) {
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    void* facet = FindFacet(iid);
    if (!facet) {
        const TBusInterface* unknown = FindBusInterface(IUnknown::IID);
        TBusWriter args(Peer());
        args.Write(iid);
        TBusValues answer;
        const HRESULT hr = Call(*unknown, "QueryInterface", args, answer);
        if (FAILED(hr))
            return hr;
        // The peer may have an interface that has no proxy on this side. It is then refused
        // despite the peer's yes.
        if (!AddFacet(iid))
            return E_NOINTERFACE;
        facet = FindFacet(iid);
    }
    AddRef();
    *object = facet;
    return S_OK;
}

HRESULT TProxy::Call(const TBusInterface& table, const char* member, TBusWriter& args, TBusValues& answer)
{
    if (FGone)
        return RPC_E_DISCONNECTED;
    // Proxies that do not serve other calls while waiting are treated as callbacks and take turns.
    // The rest call at once.
    if (!FServeWhileWaiting)
        return CallBack(table, member, args, answer);
    return CallOnce(table, member, args, answer);
}

// A callback to a peer's sink waits for its turn, and a bus that refuses
// it for want of room is asked again while the time limit lasts: both are
// back-pressure, never the peer's failure (RPC_E_SERVERCALL_RETRYLATER
// once the time is up).
HRESULT TProxy::CallBack(const TBusInterface& table, const char* member, TBusWriter& args, TBusValues& answer)
{
    // One limit covers the wait for the turn and the pauses between attempts. Each attempt is
    // itself given the full FTimeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimeoutMs);
    const auto left = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    };
    // Counted before the wait for a turn, so WaitForCallbacksToEnd also sees callbacks still
    // queued. The guard below ends the count on every way out, after the turn has been dealt with.
    FBus.BeginCallback();
    struct TUnderWay {
        TComBus& Bus;
        ~TUnderWay() { Bus.EndCallback(); } // the last touch of the bus
    } underWay{FBus};
    if (!FBus.TakeCallbackTurn(FPeer, left()))
        return RPC_E_SERVERCALL_RETRYLATER;
    HRESULT hr = RPC_E_SERVERCALL_RETRYLATER;
    for (;;) {
        hr = CallOnce(table, member, args, answer); // a retry sends the same arguments again
        if (hr != RPC_E_SERVERCALL_RETRYLATER || left() <= 0)
            break;
        // Pauses at most 50 ms, or less when another callback ends sooner, as that may have made
        // room.
        FBus.WaitForCallbackEnd(std::min(left(), 50));
    }
    // The bus awaits the answer of a call we stopped waiting for as long as
    // the peer stays: the turn is kept until its connection ends.
    if (hr != RPC_E_TIMEOUT)
        FBus.EndCallbackTurn(FPeer);
    return hr;
}

HRESULT TProxy::CallOnce(const TBusInterface& table, const char* member, TBusWriter& args, TBusValues& answer)
{
    // The answer is checked against the method's row before it is read: a
    // peer that answers something else costs us nothing.
    std::vector<std::string> accepted{"i"};
    // A bare HRESULT is accepted for each method, and the full answer as well when there are out
    // values: for the out signature "au" that is "i" or "iau".
    if (const TBusMethod* method = table.Find(member); method && !method->OutSignature.empty())
        accepted.push_back("i" + method->OutSignature);
    TBusReply reply = FBus.Connection().Call(FPeer, FPath, table.Name, member, args.Values(), FTimeoutMs,
                                             FServeWhileWaiting, std::move(accepted));
    if (!reply.Ok())
        return BusErrorToHResult(reply.ErrorName);
    if (reply.Values.empty() || reply.Values[0].Type != 'i')
        return E_UNEXPECTED;
    // The HRESULT stays at index 0, so out values start at index 1 and may be absent. On the error
    // returns above, answer is left as it was.
    answer = std::move(reply.Values);
    return static_cast<HRESULT>(answer[0].Int);
}

// Gets the right to call this peer, for at most deadlineMs. A peer has one callback at a time, and
// MaxCallbacksInFlight bounds the peers called at once. A true result must be paired with
// EndCallbackTurn.
bool TComBus::TakeCallbackTurn(const std::string& peer, int deadlineMs)
{
    // The main thread serves everyone: it never waits for a turn.
    bool mainThread = false;
    // If the queue cannot be asked, the thread counts as an ordinary one and may wait.
    try {
        mainThread = MainThreadQueue().IsMainThread();
    } catch (const Exception&) {
    }
    std::unique_lock lock(FTurnLock);
    const auto free = [&] { return FPeersCalled.size() < MaxCallbacksInFlight && !FPeersCalled.count(peer); };
    // A free turn is taken without waiting. The wait tests the condition again on each wake-up and
    // gives up when the time is over.
    if (!free() &&
        (mainThread || !FTurnEnded.wait_for(lock, std::chrono::milliseconds(std::max(deadlineMs, 0)), free)))
        return false;
    FPeersCalled.insert(peer);
    return true;
}

void TComBus::EndCallbackTurn(const std::string& peer)
{
    {
        std::lock_guard lock(FTurnLock);
        FPeersCalled.erase(peer);
    }
    // Everyone is woken because threads wait here for different things: a certain peer's turn,
    // room for a retry, or the end of all callbacks. Waking just one could pick a thread that
    // cannot go on.
    FTurnEnded.notify_all();
}

void TComBus::BeginCallback()
{
    std::lock_guard lock(FTurnLock);
    ++FCallbacksUnderWay;
}

void TComBus::EndCallback()
{
    // Told under the lock: the waiter may destroy the bus as soon as it
    // has the lock back.
    std::lock_guard lock(FTurnLock);
    --FCallbacksUnderWay;
    FTurnEnded.notify_all();
}

// Returns true once no callback is running or queued, and false if some remain after ms. A zero or
// negative time only looks at the present state.
bool TComBus::WaitForCallbacksToEnd(int ms)
{
    std::unique_lock lock(FTurnLock);
    return FTurnEnded.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                               [&] { return FCallbacksUnderWay == 0; });
}

void TComBus::WaitForCallbackEnd(int ms)
{
    std::unique_lock lock(FTurnLock);
    // Without a condition, this may return early for no reason. That is harmless: the caller tries
    // again and checks its own deadline.
    FTurnEnded.wait_for(lock, std::chrono::milliseconds(ms));
}

// Counts peers whose turn is taken, including turns kept after a timeout. FCallbacksUnderWay
// differs: it includes callbacks still waiting for a turn and drops when they return.
size_t TComBus::CallbacksInFlight() const
{
    std::lock_guard lock(FTurnLock);
    return FPeersCalled.size();
}

// Makes an object in the server through its class factory. The factory is needed only for this one
// call, and its reference is given back on return.
HRESULT TComBus::CreateInstance(const std::string& busName, const TCLSID& classId, const TIID& iid, void** object)
{
    TComPtr<IClassFactory> factory;
    if (const HRESULT hr = GetClassObject(busName, classId, IClassFactory::IID, reinterpret_cast<void**>(factory.Put()));
        FAILED(hr))
        return hr;
    return factory->CreateInstance(nullptr, iid, object);
}

} // namespace quarn
