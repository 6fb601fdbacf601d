#pragma once
// The newer reads and writes of a group: reads that accept a cached value
// no older than a maximum age, and writes of value records whose quality
// and time stamp this server does not write (only the value is written).
// The arrays handed out are task memory that the receiver frees.
#include "opc/interfaces/OpcDaBrowse.h"
#include "opc/interfaces/OpcDaGroup.h"

namespace quarn {

class IOPCSyncIO2 : public IOPCSyncIO {
public:
    static constexpr TIID IID{0x730F5F0F, 0x55B1, 0x4C81, {0x9E, 0x18, 0xFF, 0x8A, 0x09, 0x04, 0xE1, 0xFA}};

    // MaxAges (ms) one per handle; *Values: FreeTaskMemRecords(values, count).
    virtual HRESULT ReadMaxAge(uint32_t count, const OPCHANDLE* serverHandles, const uint32_t* maxAges,
                               Variant** values, uint16_t** qualities, FILETIME** timeStamps, HRESULT** errors) = 0;
    virtual HRESULT WriteVQT(uint32_t count, const OPCHANDLE* serverHandles, const OPCITEMVQT* values,
                             HRESULT** errors) = 0;

protected:
    ~IOPCSyncIO2() = default;
};

class IOPCAsyncIO3 : public IOPCAsyncIO2 {
public:
    static constexpr TIID IID{0x0967B97B, 0x36EF, 0x423E, {0xB6, 0xF8, 0x6B, 0xFF, 0x1E, 0x40, 0xD3, 0x9D}};

    virtual HRESULT ReadMaxAge(uint32_t count, const OPCHANDLE* serverHandles, const uint32_t* maxAges,
                               uint32_t transactionId, uint32_t* cancelId, HRESULT** errors) = 0;
    virtual HRESULT WriteVQT(uint32_t count, const OPCHANDLE* serverHandles, const OPCITEMVQT* values,
                             uint32_t transactionId, uint32_t* cancelId, HRESULT** errors) = 0;
    virtual HRESULT RefreshMaxAge(uint32_t maxAge, uint32_t transactionId, uint32_t* cancelId) = 0;

protected:
    ~IOPCAsyncIO3() = default;
};

} // namespace quarn
