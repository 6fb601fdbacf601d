#pragma once
// Handing interfaces between threads: the process's global interface table
// (register once, take out on any thread by cookie) and the one-shot
// hand-off of a single interface to another thread.
#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"

namespace quarn {

class IGlobalInterfaceTable : public IUnknown {
public:
    static constexpr TIID IID{0x00000146, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

    // Keeps the object's Iid interface; the QueryInterface failure when it has none.
    virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, const TIID& iid, uint32_t* cookie) = 0;
    // E_INVALIDARG for an unknown cookie.
    virtual HRESULT RevokeInterfaceFromGlobal(uint32_t cookie) = 0;
    virtual HRESULT GetInterfaceFromGlobal(uint32_t cookie, const TIID& iid, void** object) = 0;

protected:
    ~IGlobalInterfaceTable() = default;
};

// The process's table, made on first use and kept to the end of the process.
IGlobalInterfaceTable& GlobalInterfaceTable();

// One interface on its way to another thread; taken out exactly once.
class TMarshaledInterface {
public:
    TMarshaledInterface() = default;
    TMarshaledInterface(TMarshaledInterface&&) = default;
    TMarshaledInterface& operator=(TMarshaledInterface&&) = default;

    bool Empty() const { return !FObject; }

private:
    friend HRESULT CoMarshalInterThreadInterface(const TIID&, IUnknown*, TMarshaledInterface&);
    friend HRESULT CoGetInterfaceAndRelease(TMarshaledInterface&, const TIID&, void**);
    TIID FIid;
    TComPtr<IUnknown> FObject;
};

HRESULT CoMarshalInterThreadInterface(const TIID& iid, IUnknown* object, TMarshaledInterface& handed);
// Empties Handed whatever the result; E_INVALIDARG when it was empty already.
HRESULT CoGetInterfaceAndRelease(TMarshaledInterface& handed, const TIID& iid, void** object);

} // namespace quarn
