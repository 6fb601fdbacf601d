/*
 * Gives names to the 32-bit results that OPC calls return, each built by MakeHResult from an
 * unsigned literal. The top bit decides how SUCCEEDED and FAILED see a code: the OPC_E_ values set
 * it and the OPC_S_ values leave it clear. The numbers are part of the interface between clients
 * and servers, so an existing value must not change.
 */
#pragma once
// Result codes of the OPC Data Access and Historical Data Access
// interfaces, and the server's own code for a full write queue.
#include "platform/com/HResult.h"

namespace quarn {

constexpr HRESULT OPC_E_INVALIDHANDLE = MakeHResult(0xC0040001u);
constexpr HRESULT OPC_E_BADTYPE = MakeHResult(0xC0040004u);
constexpr HRESULT OPC_E_PUBLIC = MakeHResult(0xC0040005u);
constexpr HRESULT OPC_E_BADRIGHTS = MakeHResult(0xC0040006u);
constexpr HRESULT OPC_E_UNKNOWNITEMID = MakeHResult(0xC0040007u);
constexpr HRESULT OPC_E_INVALIDITEMID = MakeHResult(0xC0040008u);
constexpr HRESULT OPC_E_INVALIDFILTER = MakeHResult(0xC0040009u);
constexpr HRESULT OPC_E_UNKNOWNPATH = MakeHResult(0xC004000Au);
constexpr HRESULT OPC_E_RANGE = MakeHResult(0xC004000Bu);
constexpr HRESULT OPC_E_DUPLICATENAME = MakeHResult(0xC004000Cu);
// A success code: SUCCEEDED holds for 0x0004000D, so a caller that wants to notice this case has
// to compare the result with the constant itself.
constexpr HRESULT OPC_S_UNSUPPORTEDRATE = MakeHResult(0x0004000Du);
constexpr HRESULT OPC_S_CLAMP = MakeHResult(0x0004000Eu);
constexpr HRESULT OPC_S_INUSE = MakeHResult(0x0004000Fu);
constexpr HRESULT OPC_E_INVALIDCONFIGFILE = MakeHResult(0xC0040010u);
constexpr HRESULT OPC_E_NOTFOUND = MakeHResult(0xC0040011u);
constexpr HRESULT OPC_E_INVALID_PID = MakeHResult(0xC0040203u);
constexpr HRESULT OPC_E_DEADBANDNOTSET = MakeHResult(0xC0040400u);
constexpr HRESULT OPC_E_DEADBANDNOTSUPPORTED = MakeHResult(0xC0040401u);
constexpr HRESULT OPC_E_NOBUFFERING = MakeHResult(0xC0040402u);
constexpr HRESULT OPC_E_INVALIDCONTINUATIONPOINT = MakeHResult(0xC0040403u);
constexpr HRESULT OPC_S_DATAQUEUEOVERFLOW = MakeHResult(0x00040404u);
constexpr HRESULT OPC_E_RATENOTSET = MakeHResult(0xC0040405u);
constexpr HRESULT OPC_E_NOTSUPPORTED = MakeHResult(0xC0040406u);

// History reads.
constexpr HRESULT OPC_E_MAXEXCEEDED = MakeHResult(0xC0041001u);
// The history codes marked S start with 0x4, which sets bit 30 but not the top bit, so they still
// count as success. A check with SUCCEEDED alone therefore does not tell that a read found no
// data.
constexpr HRESULT OPC_S_NODATA = MakeHResult(0x40041002u);
constexpr HRESULT OPC_S_MOREDATA = MakeHResult(0x40041003u);
constexpr HRESULT OPC_E_INVALIDAGGREGATE = MakeHResult(0xC0041004u);
constexpr HRESULT OPC_S_CURRENTVALUE = MakeHResult(0x40041005u);
constexpr HRESULT OPC_S_EXTRADATA = MakeHResult(0x40041006u);
// Despite the W in its name this value has the top bit set (0x8), so FAILED is true for it; code
// that wants to go on after it must test for it before the general failure check.
constexpr HRESULT OPC_W_NOFILTER = MakeHResult(0x80041007u);
constexpr HRESULT OPC_E_UNKNOWNATTRID = MakeHResult(0xC0041008u);
constexpr HRESULT OPC_E_NOT_AVAIL = MakeHResult(0xC0041009u);
constexpr HRESULT OPC_E_INVALIDDATATYPE = MakeHResult(0xC004100Au);
constexpr HRESULT OPC_E_DATAEXISTS = MakeHResult(0xC004100Bu);
constexpr HRESULT OPC_E_INVALIDATTRID = MakeHResult(0xC004100Cu);
constexpr HRESULT OPC_E_NODATAEXISTS = MakeHResult(0xC004100Du);
constexpr HRESULT OPC_S_INSERTED = MakeHResult(0x4004100Eu);
constexpr HRESULT OPC_S_REPLACED = MakeHResult(0x4004100Fu);

// The server's own: a device already holds as many pending writes as it takes.
constexpr HRESULT QUARN_E_WRITEQUEUEFULL = MakeHResult(0xC0048000u);

} // namespace quarn
