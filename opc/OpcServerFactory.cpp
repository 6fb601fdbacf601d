#include "opc/OpcServerFactory.h"

#include "opc/OpcError.h"
#include "opc/OpcItemServer.h"
#include "opc/ServerImpl.h"
#include "platform/com/CallContext.h"

namespace quarn {

HRESULT TOpcServerFactory::CreateInstance(IUnknown* outer, const TIID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    // A client in another process cannot make server objects (and the
    // work that comes with each) without limit.
    if (const std::string& caller = CurrentCaller(); !caller.empty()) {
        const TOpcItemServer* server = FindItemServer();
        if (server && server->ClientsOfConnection(caller) >= kMaxServersPerConnection) {
            FRefusals.Add("Отказ в подключении OPC клиента " + caller + ": у него уже " +
                          std::to_string(kMaxServersPerConnection) + " подключений");
            return E_OUTOFMEMORY;
        }
    }
    return OpcCall([&] {
        // The interface first: a refused activation is no client that came and went.
        TComPtr<TServerImpl> server = MakeObject<TServerImpl>();
        TComPtr<IUnknown> asked;
        if (const HRESULT hr = server->QueryInterface(iid, reinterpret_cast<void**>(asked.Put())); FAILED(hr))
            return hr;
        server->Initialize();
        *object = asked.Detach();
        return S_OK;
    });
}

TComPtr<TOpcServerFactory> CreateOpcServerFactory(TOpcServerIdentity server, TOpcItemServer& itemServer)
{
    if (server.Description.empty())
        server.Description = server.ComServerName;
    itemServer.SetVendorInfo(server.VendorName + " " + server.Description);
    return MakeObject<TOpcServerFactory>(std::move(server));
}

} // namespace quarn
