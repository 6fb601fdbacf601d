#pragma once
// The root of every COM interface. Our own layout: an interface is a C++
// abstract class whose static member IID names it; in-process callers call
// it directly, other processes reach it through the bus transport.
#include "platform/Guid.h"
#include "platform/com/HResult.h"

#include <cstdint>

namespace quarn {

using TIID = TGUID;
using TCLSID = TGUID;

class IUnknown {
public:
    static constexpr TIID IID{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

    // Object receives an added reference on success, nullptr otherwise.
    virtual HRESULT QueryInterface(const TIID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// Every object made on TComObject answers this interface, also after it was
// disconnected; the transport and CoDisconnectObject use it.
class IComObjectControl : public IUnknown {
public:
    static constexpr TIID IID{0x5C0A3E21, 0x7F4B, 0x4D3A, {0x9E, 0x61, 0x2B, 0x8D, 0x4F, 0x10, 0xC7, 0x35}};

    // Idempotent; true only for the call that disconnected the object.
    virtual bool Disconnect() = 0;
    virtual bool IsDisconnected() const = 0;

protected:
    ~IComObjectControl() = default;
};

} // namespace quarn
