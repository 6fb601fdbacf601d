#pragma once
// The interfaces every OPC server offers beside its data interfaces: the
// locale and error texts of a client (IOPCCommon) and the client's sink
// that hears when the server goes away (IOPCShutdown).
#include "platform/com/TaskMem.h"
#include "platform/com/Unknown.h"

#include <cstdint>

namespace quarn {

using LCID = uint32_t;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800; // 2048
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_NEUTRAL = 0x0000;

class IOPCCommon : public IUnknown {
public:
    static constexpr TIID IID{0xF31DFDE2, 0x07B6, 0x11D2, {0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};

    virtual HRESULT SetLocaleID(LCID locale) = 0;
    virtual HRESULT GetLocaleID(LCID* locale) = 0;
    // *Locales is a task-memory array of *Count entries.
    virtual HRESULT QueryAvailableLocaleIDs(uint32_t* count, LCID** locales) = 0;
    // *Text is a task-memory string.
    virtual HRESULT GetErrorString(HRESULT error, LPWSTR* text) = 0;
    virtual HRESULT SetClientName(LPCWSTR name) = 0;

protected:
    ~IOPCCommon() = default;
};

// Implemented by the client; the server calls it before it stops.
class IOPCShutdown : public IUnknown {
public:
    static constexpr TIID IID{0xF31DFDE1, 0x07B6, 0x11D2, {0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};

    virtual HRESULT ShutdownRequest(LPCWSTR reason) = 0;

protected:
    ~IOPCShutdown() = default;
};

} // namespace quarn
