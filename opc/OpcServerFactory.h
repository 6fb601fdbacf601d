#pragma once
// The class object of the OPC server: every activation makes a new server
// object for that client; the class object stays registered for all.
#include "opc/LogLimits.h"
#include "opc/OpcServerRegistration.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComObject.h"

namespace quarn {

class TOpcItemServer;

class TOpcServerFactory final : public TComObject<IClassFactory> {
public:
    explicit TOpcServerFactory(TOpcServerIdentity server) : FServer(std::move(server)) {}

    const TOpcServerIdentity& Server() const { return FServer; }

    // The most server objects one client connection may hold at once.
    static constexpr size_t kMaxServersPerConnection = 64;

    // CLASS_E_NOAGGREGATION with Outer; E_FAIL when there is no item
    // server; E_OUTOFMEMORY for a connection that holds its most already.
    HRESULT CreateInstance(IUnknown* outer, const TIID& iid, void** object) override;
    HRESULT LockServer(bool) override { return CheckConnected(); }

private:
    TOpcServerIdentity FServer;
    TBurstLog FRefusals{1};
};

// The factory for Server; the item server's vendor text becomes the
// vendor name, a blank and the description (the COM server name when the
// description is empty).
TComPtr<TOpcServerFactory> CreateOpcServerFactory(TOpcServerIdentity server, TOpcItemServer& itemServer);

} // namespace quarn
