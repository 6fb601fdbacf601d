/*
 * Keeps interface pointers so that one thread can store them and another can take them out, either
 * repeatedly by cookie or once through a hand-off object. Both ways query the object when storing,
 * hold the reference that returns, and query again for the IID the taker asks for. The table's map
 * and cookie counter share one mutex, which is not held during the QueryInterface calls. The
 * hand-off functions take no lock, so calls on the same hand-off object must not overlap.
 */
#include "platform/com/GlobalInterfaceTable.h"

#include "platform/com/ComObject.h"

#include <map>
#include <mutex>

namespace quarn {

namespace {

class TGlobalInterfaceTable final : public TComObject<IGlobalInterfaceTable> {
public:
    HRESULT RegisterInterfaceInGlobal(IUnknown* object, const TIID& iid, uint32_t* cookie) override
    {
        if (!object || !cookie)
            return E_INVALIDARG;
        *cookie = 0;
        IUnknown* entry = nullptr;
        if (const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&entry)); FAILED(hr))
            return hr;
        std::lock_guard lock(FLock);
        *cookie = FNextCookie++;
        // QueryInterface already added a reference for entry, and the table takes that one over.
        FEntries.emplace(*cookie, TComPtr<IUnknown>::Adopt(entry));
        return S_OK;
    }

    HRESULT RevokeInterfaceFromGlobal(uint32_t cookie) override
    {
        // Declared before the guard and so destroyed after it: a last Release can run code that
        // calls back into this table, and FLock is not recursive.
        TComPtr<IUnknown> released; // let go outside the lock
        std::lock_guard lock(FLock);
        const auto it = FEntries.find(cookie);
        if (it == FEntries.end())
            return E_INVALIDARG;
        released = std::move(it->second);
        FEntries.erase(it);
        return S_OK;
    }

    HRESULT GetInterfaceFromGlobal(uint32_t cookie, const TIID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // Holds its own reference, so the object survives if another thread revokes the cookie
        // before the query below runs.
        TComPtr<IUnknown> entry;
        {
            std::lock_guard lock(FLock);
            const auto it = FEntries.find(cookie);
            if (it == FEntries.end())
                return E_INVALIDARG;
            entry = it->second;
        }
        return entry->QueryInterface(iid, object);
    }

private:
    std::mutex FLock;
    std::map<uint32_t, TComPtr<IUnknown>> FEntries;
    uint32_t FNextCookie = 1;
};

} // namespace

IGlobalInterfaceTable& GlobalInterfaceTable()
{
    // Never freed: threads may still take interfaces out while the process ends.
    static TGlobalInterfaceTable* const table = MakeObject<TGlobalInterfaceTable>().Detach();
    return *table;
}

HRESULT CoMarshalInterThreadInterface(const TIID& iid, IUnknown* object, TMarshaledInterface& handed)
{
    if (!object)
        return E_INVALIDARG;
    IUnknown* entry = nullptr;
    if (const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&entry)); FAILED(hr))
        return hr;
    handed.FIid = iid;
    handed.FObject = TComPtr<IUnknown>::Adopt(entry);
    return S_OK;
}

HRESULT CoGetInterfaceAndRelease(TMarshaledInterface& handed, const TIID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const TComPtr<IUnknown> entry = std::move(handed.FObject);
    if (!entry)
        return E_INVALIDARG;
    return entry->QueryInterface(iid, object);
}

} // namespace quarn
