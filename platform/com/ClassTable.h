#pragma once
// The process's table of class objects: a server registers a factory per
// class (with its ProgID) and activation finds it by CLSID or ProgID.
#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"

#include <string>
#include <string_view>

namespace quarn {

class IClassFactory : public IUnknown {
public:
    static constexpr TIID IID{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

    // Outer is for aggregation, which our classes refuse (CLASS_E_NOAGGREGATION).
    virtual HRESULT CreateInstance(IUnknown* outer, const TIID& iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Registers Factory for ClassId and, when not empty, ProgId (compared
// without regard to letter case). CO_E_OBJISREG when the class or the
// ProgID is registered already.
HRESULT CoRegisterClassObject(const TCLSID& classId, std::string_view progId, IClassFactory* factory,
                              uint32_t* cookie);
// CO_E_OBJNOTREG for an unknown cookie (also a second revoke).
HRESULT CoRevokeClassObject(uint32_t cookie);

// CO_E_CLASSSTRING when no registered class has the ProgID.
HRESULT CLSIDFromProgID(std::string_view progId, TCLSID* classId);
// REGDB_E_CLASSNOTREG when the class is not registered.
HRESULT CoGetClassObject(const TCLSID& classId, const TIID& iid, void** object);
HRESULT CoCreateInstance(const TCLSID& classId, IUnknown* outer, const TIID& iid, void** object);

template <class I>
HRESULT CreateInstance(const TCLSID& classId, TComPtr<I>& object)
{
    return CoCreateInstance(classId, nullptr, I::IID, reinterpret_cast<void**>(object.Put()));
}

} // namespace quarn
