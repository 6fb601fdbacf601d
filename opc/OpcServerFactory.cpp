#include "opc/OpcServerFactory.h"

#include "opc/OpcError.h"
#include "opc/OpcItemServer.h"
#include "opc/ServerImpl.h"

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
