#pragma once
// The client's sink for a group's data: changes of subscribed items, the
// completion of asynchronous reads, writes and cancellations. The server
// calls it on the client's callback thread, never on the main thread.
// Arrays hold Count entries each; the sink reads them during the call only.
#include "opc/interfaces/OpcDa.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "platform/com/Unknown.h"

#include <cstdint>

namespace quarn {

class IOPCDataCallback : public IUnknown {
public:
    static constexpr TIID IID{0x39C13A70, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};

    // TransactionID 0 for a change of subscribed items, the refresh's
    // transaction otherwise. MasterQuality is S_FALSE when some quality is
    // not Good; MasterError S_FALSE when some error is not S_OK.
    virtual HRESULT OnDataChange(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality,
                                 HRESULT masterError, uint32_t count, const OPCHANDLE* clientItems,
                                 const Variant* values, const uint16_t* qualities, const FILETIME* timeStamps,
                                 const HRESULT* errors) = 0;
    virtual HRESULT OnReadComplete(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality,
                                   HRESULT masterError, uint32_t count, const OPCHANDLE* clientItems,
                                   const Variant* values, const uint16_t* qualities, const FILETIME* timeStamps,
                                   const HRESULT* errors) = 0;
    virtual HRESULT OnWriteComplete(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterError,
                                    uint32_t count, const OPCHANDLE* clientItems, const HRESULT* errors) = 0;
    virtual HRESULT OnCancelComplete(uint32_t transactionId, OPCHANDLE clientGroup) = 0;

protected:
    ~IOPCDataCallback() = default;
};

} // namespace quarn
