// Reads and writes by item ID, without a group (IOPCItemIO).
#include "opc/ItemWriteCheck.h"
#include "opc/LogLimits.h"
#include "opc/OpcChecks.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcMemory.h"
#include "opc/ServerImpl.h"
#include "platform/TextEncoding.h"
#include "platform/opc/OpcErrors.h"

#include <vector>

namespace quarn {

// A failing item does not fail the call: its code goes into errors and the call answers S_FALSE.
// With three IDs of which the second is unknown, slots 0 and 2 hold values, slot 1 holds the error
// and quality 0.
HRESULT TServerImpl::Read(uint32_t count, LPCWSTR* itemIds, const uint32_t*, Variant** values, uint16_t** qualities,
                          FILETIME** timeStamps, HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!values || !qualities || !timeStamps || !errors)
        return E_INVALIDARG;
    *values = nullptr;
    *qualities = nullptr;
    *timeStamps = nullptr;
    *errors = nullptr;
    // Checked only after the four out pointers were cleared, so a client that passes count 0 finds
    // null pointers, not leftovers.
    if (count == 0 || !itemIds)
        return E_INVALIDARG;
    return OpcCall([&]() -> HRESULT {
        TOpcItemServer& server = GetItemServer();
        Variant* got = TaskMemRecords<Variant>(count);
        auto* quality = static_cast<uint16_t*>(TaskMemAllocZero(sizeof(uint16_t) * count));
        auto* stamps = static_cast<FILETIME*>(TaskMemAllocZero(sizeof(FILETIME) * count));
        auto* codes = static_cast<HRESULT*>(TaskMemAllocZero(sizeof(HRESULT) * count));
        // Tested together, so that when one allocation fails the others are given back;
        // CoTaskMemFree ignores a null pointer.
        if (!got || !quality || !stamps || !codes) {
            FreeTaskMemRecords(got, count);
            CoTaskMemFree(quality);
            CoTaskMemFree(stamps);
            CoTaskMemFree(codes);
            return E_OUTOFMEMORY;
        }
        HRESULT answer = S_OK;
        // Values come from the tags as they are now: no read waits for a
        // device, so every maximum age is met.
        for (uint32_t i = 0; i < count; ++i) {
            // Set before the call, since the item server may leave the quality as it is; a failure
            // puts it back to 0 below.
            quality[i] = 192;
            try {
                TItemInfo info;
                const int32_t handle = server.GetExtendedItemInfo(ClientText(itemIds[i]), info);
                server.GetItemVQT(handle, got[i], quality[i], stamps[i]);
                codes[i] = S_OK;
            } catch (const EOpcError& e) {
                codes[i] = e.ErrorCode();
            } catch (const std::exception& e) {
                // Unlike an EOpcError this carries no code for the client, so the item answers
                // E_FAIL and the loop goes on.
                server.HandleException(e);
                codes[i] = E_FAIL;
            }
            if (FAILED(codes[i])) {
                quality[i] = 0;
                answer = S_FALSE;
            }
        }
        *values = got;
        *qualities = quality;
        *timeStamps = stamps;
        *errors = codes;
        return answer;
    });
}

HRESULT TServerImpl::WriteVQT(uint32_t count, LPCWSTR* itemIds, const OPCITEMVQT* values, HRESULT** errors)
{
    const TItemLinesOfCall lines; // one call writes a bounded number of item lines
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!errors)
        return E_INVALIDARG;
    *errors = nullptr;
    if (count == 0 || !itemIds || !values)
        return E_INVALIDARG;
    return OpcCall([&]() -> HRESULT {
        TOpcItemServer& server = GetItemServer();
        auto* codes = static_cast<HRESULT*>(TaskMemAllocZero(sizeof(HRESULT) * count));
        std::vector<int32_t> handles(count, -1);
        std::vector<Variant> converted(count);
        // Rights and type are checked per item before anything reaches a
        // device: a refused item keeps its error and handle -1.
        for (uint32_t i = 0; i < count; ++i) {
            try {
                TItemInfo info;
                const int32_t handle = server.GetExtendedItemInfo(ClientText(itemIds[i]), info);
                codes[i] = CheckItemOnWrite(info, values[i].vDataValue, converted[i]);
                // Any success code, not only S_OK, sets the handle and so passes the item on to
                // the write.
                if (SUCCEEDED(codes[i]))
                    handles[i] = handle;
            } catch (const EOpcError& e) {
                // An unknown ID is OPC_E_UNKNOWNITEMID here, as for any write.
                codes[i] = e.ErrorCode() == OPC_E_INVALIDITEMID ? OPC_E_UNKNOWNITEMID : e.ErrorCode();
            }
        }
        HRESULT answer = S_OK;
        // The codes are raw task memory that no destructor frees, so they are given back before
        // the exception goes on; the two vectors free themselves.
        try {
            answer = server.SetItemsValues(count, handles.data(), converted.data(), codes, nullptr);
        } catch (...) {
            CoTaskMemFree(codes);
            throw;
        }
        // Compared with S_OK, not tested with FAILED, so a success code other than S_OK also gives
        // S_FALSE. Codes {S_OK, S_OK} keep the answer of SetItemsValues; {S_OK, OPC_E_BADRIGHTS}
        // turn it into S_FALSE.
        for (uint32_t i = 0; i < count; ++i)
            if (codes[i] != S_OK)
                answer = S_FALSE;
        *errors = codes;
        return answer;
    });
}

} // namespace quarn
