#pragma once
// The class object of the OPC server: every activation makes a new server
// object for that client; the class object stays registered for all.
#include "opc/OpcServerRegistration.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComObject.h"

namespace quarn {

class TOpcItemServer;

class TOpcServerFactory final : public TComObject<IClassFactory> {
public:
    explicit TOpcServerFactory(TOpcServerIdentity server) : FServer(std::move(server)) {}

    const TOpcServerIdentity& Server() const { return FServer; }

    // CLASS_E_NOAGGREGATION with Outer; E_FAIL when there is no item server.
    HRESULT CreateInstance(IUnknown* outer, const TIID& iid, void** object) override;
    HRESULT LockServer(bool) override { return CheckConnected(); }

private:
    TOpcServerIdentity FServer;
};

// The factory for Server; the item server's vendor text becomes the
// vendor name, a blank and the description (the COM server name when the
// description is empty).
TComPtr<TOpcServerFactory> CreateOpcServerFactory(TOpcServerIdentity server, TOpcItemServer& itemServer);

} // namespace quarn
