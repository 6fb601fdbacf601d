/*
 * Forces an object to disconnect by asking it for its control interface, which TComObject answers
 * even after disconnection, so repeated calls still succeed.
 */
#include "platform/com/ComObject.h"

namespace quarn {

HRESULT CoDisconnectObject(IUnknown* object)
{
    if (!object)
        return E_INVALIDARG;
    TComPtr<IComObjectControl> control;
    if (const HRESULT hr = object->QueryInterface(IComObjectControl::IID, reinterpret_cast<void**>(control.Put()));
        FAILED(hr))
        return hr;
    control->Disconnect();
    return S_OK;
}

} // namespace quarn
