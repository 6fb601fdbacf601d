#include "opc/GroupImpl.h"

#include "opc/OpcItemServer.h"
#include "platform/com/TaskMem.h"

namespace quarn {

TGroupImpl::~TGroupImpl()
{
    if (FNotified)
        if (TOpcItemServer* server = FindItemServer())
            server->Notify(TOpcNotice::GroupRemoved, *this);
}

HRESULT TGroupImpl::GetState(uint32_t* updateRate, bool* active, LPWSTR* name, int32_t* timeBias,
                             float* percentDeadband, LCID* locale, OPCHANDLE* clientGroup, OPCHANDLE* serverGroup)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!updateRate || !active || !name || !timeBias || !percentDeadband || !locale || !clientGroup || !serverGroup)
        return E_INVALIDARG;
    *name = nullptr;
    if (FDeleted)
        return E_FAIL;
    if (!(*name = TaskMemWideString(std::string_view(FState.Name))))
        return E_OUTOFMEMORY;
    *updateRate = FState.UpdateRate;
    *active = FState.Active;
    *timeBias = FState.TimeBias;
    *percentDeadband = FState.PercentDeadband;
    *locale = FState.Locale;
    *clientGroup = FState.ClientGroup;
    *serverGroup = FState.ServerGroup;
    return S_OK;
}

} // namespace quarn
