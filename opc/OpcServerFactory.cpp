#include "opc/OpcServerFactory.h"

#include "opc/OpcError.h"
#include "opc/OpcItemServer.h"
#include "opc/ServerImpl.h"

#include <new>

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
    try {
        TComPtr<TServerImpl> server = MakeObject<TServerImpl>();
        return server->QueryInterface(iid, object);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        if (TOpcItemServer* itemServer = FindItemServer())
            itemServer->HandleException(e);
        return E_FAIL;
    }
}

TComPtr<TOpcServerFactory> CreateOpcServerFactory(TOpcServerIdentity server, TOpcItemServer& itemServer)
{
    if (server.Description.empty())
        server.Description = server.ComServerName;
    itemServer.SetVendorInfo(server.VendorName + " " + server.Description);
    return MakeObject<TOpcServerFactory>(std::move(server));
}

} // namespace quarn
