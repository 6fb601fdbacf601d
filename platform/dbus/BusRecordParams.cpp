/*
 * Fixes a record count once per call, so later parameters that share its index are read with the
 * same count.
 */
#include "platform/dbus/BusRecordParams.h"

namespace quarn {

HRESULT CountOfRecords(TBusReader& in, const TBusParamKind& kind, TBusCallState& state, uint32_t& count)
{
    const size_t at = kind.CountIndex;
    if (state.Known[at]) {
        count = state.Counts[at];
        return S_OK;
    }
    const uint32_t bound = kind.BoundIndex == kBusNoParam ? kind.Max : state.Counts[kind.BoundIndex];
    uint32_t length = 0;
    // The length is only peeked at; the column itself stays for ReadColumns.
    if (!in.PeekArrayLength(length) || length > bound)
        return E_INVALIDARG;
    state.Counts[at] = count = length;
    state.Known[at] = true;
    return S_OK;
}

} // namespace quarn
