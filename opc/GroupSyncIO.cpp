// The group's synchronous reads and writes. Reads answer from the group's
// cache or the tag's current value and never wait for a device; a write
// waits for the devices inside the item server, which keeps serving the
// main thread meanwhile.
#include "opc/GroupImpl.h"
#include "opc/LogLimits.h"

#include "opc/OpcError.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcMemory.h"
#include "opc/ServerImpl.h"
#include "opc/interfaces/OpcDaBrowse.h"
#include "platform/opc/OpcConstants.h"
#include "platform/opc/OpcErrors.h"

#include <algorithm>
#include <vector>

namespace quarn {

HRESULT TGroupImpl::Read(OPCDATASOURCE source, uint32_t count, const OPCHANDLE* serverHandles, OPCITEMSTATE** states,
                         HRESULT** errors)
{
    if (!states || !errors)
        return E_INVALIDARG;
    *states = nullptr;
    *errors = nullptr;
    if (count == 0 || !serverHandles || (source != OPC_DS_CACHE && source != OPC_DS_DEVICE))
        return E_INVALIDARG;
    return OpcCall([&] {
        OPCITEMSTATE* out = TaskMemRecords<OPCITEMSTATE>(count);
        auto* codes = static_cast<HRESULT*>(TaskMemAllocZero(sizeof(HRESULT) * size_t{count}));
        if (!out || !codes) {
            FreeTaskMemRecords(out, count);
            CoTaskMemFree(codes);
            return E_OUTOFMEMORY;
        }
        bool failed = false;
        for (uint32_t i = 0; i < count; ++i) {
            OPCITEMSTATE& state = out[i];
            codes[i] = OpcCall([&] {
                TGroupItemImpl& item = CheckItemHandle(serverHandles[i]);
                if (!item.AccessRights().Read())
                    return OPC_E_BADRIGHTS;
                state.hClient = item.ClientHandle();
                TItemVQT vqt = source == OPC_DS_DEVICE ? item.ReadDevice() : item.ReadCache();
                // A cache nobody keeps up to date says so.
                if (source == OPC_DS_CACHE && (!item.Active() || !FState.Active))
                    vqt.Quality = OPC_QUALITY_OUT_OF_SERVICE;
                state.ftTimeStamp = vqt.TimeStamp;
                state.wQuality = vqt.Quality;
                state.vDataValue = std::move(vqt.Value);
                return S_OK;
            });
            failed = failed || FAILED(codes[i]);
        }
        if (FServer)
            FServer->StampLastUpdateTime();
        *states = out;
        *errors = codes;
        return failed ? S_FALSE : S_OK;
    });
}

HRESULT TGroupImpl::Write(uint32_t count, const OPCHANDLE* serverHandles, const Variant* values, HRESULT** errors)
{
    const TItemLinesOfCall lines; // one call writes a bounded number of item lines
    if (!errors)
        return E_INVALIDARG;
    *errors = nullptr;
    if (count == 0 || !serverHandles || !values)
        return E_INVALIDARG;
    return OpcCall([&] {
        std::vector<int32_t> itemHandles(count, -1);
        std::vector<Variant> converted(count);
        std::vector<HRESULT> codes(count, S_OK);
        // Rights and type are checked here: a refused item keeps its error
        // and handle -1, and the item server leaves it out.
        for (uint32_t i = 0; i < count; ++i)
            codes[i] = OpcCall([&] {
                TGroupItemImpl& item = CheckItemHandle(serverHandles[i]);
                converted[i] = item.ServerItem().CheckItemOnWrite(values[i]);
                itemHandles[i] = item.ServerItem().ItemHandle();
                return S_OK;
            });
        // The wait serves other calls, which may remove this group or its
        // items: only the local arrays are touched from here on.
        const HRESULT answer =
            GetItemServer().SetItemsValues(count, itemHandles.data(), converted.data(), codes.data(), nullptr);
        auto* out = static_cast<HRESULT*>(TaskMemAllocZero(sizeof(HRESULT) * size_t{count}));
        if (!out)
            return E_OUTOFMEMORY;
        std::copy(codes.begin(), codes.end(), out);
        *errors = out;
        return answer;
    });
}

HRESULT TGroupImpl::ReadMaxAge(uint32_t count, const OPCHANDLE* serverHandles, const uint32_t* maxAges,
                               Variant** values, uint16_t** qualities, FILETIME** timeStamps, HRESULT** errors)
{
    if (!values || !qualities || !timeStamps || !errors)
        return E_INVALIDARG;
    *values = nullptr;
    *qualities = nullptr;
    *timeStamps = nullptr;
    *errors = nullptr;
    if (count == 0 || !serverHandles || !maxAges)
        return E_INVALIDARG;
    return OpcCall([&] {
        Variant* got = TaskMemRecords<Variant>(count);
        auto* quality = static_cast<uint16_t*>(TaskMemAllocZero(sizeof(uint16_t) * size_t{count}));
        auto* stamps = static_cast<FILETIME*>(TaskMemAllocZero(sizeof(FILETIME) * size_t{count}));
        auto* codes = static_cast<HRESULT*>(TaskMemAllocZero(sizeof(HRESULT) * size_t{count}));
        if (!got || !quality || !stamps || !codes) {
            FreeTaskMemRecords(got, count);
            CoTaskMemFree(quality);
            CoTaskMemFree(stamps);
            CoTaskMemFree(codes);
            return E_OUTOFMEMORY;
        }
        // Every age is measured against the one moment of the call.
        const FILETIME requestTime = GetItemServer().GetCurrentTime();
        bool failed = false;
        for (uint32_t i = 0; i < count; ++i) {
            codes[i] = OpcCall([&] {
                TGroupItemImpl& item = CheckItemHandle(serverHandles[i]);
                if (!item.AccessRights().Read())
                    return OPC_E_BADRIGHTS;
                TItemVQT vqt = item.ReadMaxAge(maxAges[i], requestTime);
                got[i] = std::move(vqt.Value);
                quality[i] = vqt.Quality;
                stamps[i] = vqt.TimeStamp;
                return S_OK;
            });
            failed = failed || FAILED(codes[i]);
        }
        if (FServer)
            FServer->StampLastUpdateTime();
        *values = got;
        *qualities = quality;
        *timeStamps = stamps;
        *errors = codes;
        return failed ? S_FALSE : S_OK;
    });
}

HRESULT TGroupImpl::WriteVQT(uint32_t count, const OPCHANDLE* serverHandles, const OPCITEMVQT* values,
                             HRESULT** errors)
{
    if (!errors)
        return E_INVALIDARG;
    *errors = nullptr;
    if (count == 0 || !serverHandles || !values)
        return E_INVALIDARG;
    // Quality and time stamp are not written; the value takes Write's path.
    std::vector<Variant> plain(count);
    for (uint32_t i = 0; i < count; ++i)
        plain[i] = values[i].vDataValue;
    return Write(count, serverHandles, plain.data(), errors);
}

} // namespace quarn
