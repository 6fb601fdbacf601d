/*
 * Keeps a mutex-guarded, process-wide list of class factories, filled by registration and emptied
 * by cookie. Activation copies a counted factory pointer out under the lock and calls the factory
 * after unlocking. ProgID lookup yields just a CLSID, which the caller then passes to activation,
 * so a class may be revoked between the two steps.
 */
#include "platform/com/ClassTable.h"

#include "platform/TextCase.h"

#include <mutex>
#include <vector>

namespace quarn {

namespace {

struct TClassEntry {
    uint32_t Cookie;
    TCLSID ClassId;
    std::string ProgId;
    TComPtr<IClassFactory> Factory;
};

struct TClassTable {
    std::mutex Lock;
    std::vector<TClassEntry> Entries;
    uint32_t NextCookie = 1;
};

TClassTable& Table()
{
    static TClassTable table;
    return table;
}

// The return value takes its own reference before the lock is dropped, so a concurrent revoke
// cannot destroy the factory while the caller uses it.
TComPtr<IClassFactory> FindFactory(const TCLSID& classId)
{
    TClassTable& table = Table();
    std::lock_guard lock(table.Lock);
    for (const TClassEntry& entry : table.Entries)
        if (entry.ClassId == classId)
            return entry.Factory;
    return nullptr;
}

} // namespace

HRESULT CoRegisterClassObject(const TCLSID& classId, std::string_view progId, IClassFactory* factory,
                              uint32_t* cookie)
{
    if (!factory || !cookie)
        return E_INVALIDARG;
    *cookie = 0;
    TClassTable& table = Table();
    std::lock_guard lock(table.Lock);
    // Both keys must be free: a new CLSID with a ProgID already taken is refused too. An empty
    // ProgID is not compared, so several classes may register without one. On refusal the cookie
    // stays 0; issued cookies start at 1.
    for (const TClassEntry& entry : table.Entries)
        if (entry.ClassId == classId || (!progId.empty() && SameTextIgnoringCase(entry.ProgId, progId)))
            return CO_E_OBJISREG;
    *cookie = table.NextCookie++;
    table.Entries.push_back({*cookie, classId, std::string(progId), TComPtr<IClassFactory>(factory)});
    return S_OK;
}

HRESULT CoRevokeClassObject(uint32_t cookie)
{
    // Declared before the lock guard, so it is destroyed after it: a final Release that runs the
    // factory's destructor may then call back into this table without deadlocking.
    TComPtr<IClassFactory> released; // let go outside the lock
    TClassTable& table = Table();
    std::lock_guard lock(table.Lock);
    for (auto it = table.Entries.begin(); it != table.Entries.end(); ++it)
        if (it->Cookie == cookie) {
            released = std::move(it->Factory);
            table.Entries.erase(it);
            return S_OK;
        }
    return CO_E_OBJNOTREG;
}

HRESULT CLSIDFromProgID(std::string_view progId, TCLSID* classId)
{
    if (!classId)
        return E_POINTER;
    TClassTable& table = Table();
    std::lock_guard lock(table.Lock);
    for (const TClassEntry& entry : table.Entries)
        if (!progId.empty() && SameTextIgnoringCase(entry.ProgId, progId)) {
            *classId = entry.ClassId;
            return S_OK;
        }
    return CO_E_CLASSSTRING;
}

HRESULT CoGetClassObject(const TCLSID& classId, const TIID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const TComPtr<IClassFactory> factory = FindFactory(classId);
    if (!factory)
        return REGDB_E_CLASSNOTREG;
    return factory->QueryInterface(iid, object);
}

HRESULT CoCreateInstance(const TCLSID& classId, IUnknown* outer, const TIID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const TComPtr<IClassFactory> factory = FindFactory(classId);
    if (!factory)
        return REGDB_E_CLASSNOTREG;
    // The factory runs outside the table's lock: it may register classes itself.
    return factory->CreateInstance(outer, iid, object);
}

} // namespace quarn
