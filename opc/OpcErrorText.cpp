/*
 * Turns result codes into English texts by binary search in two constant tables, one for OPC codes
 * and one for system codes. Both public functions go through Lookup and differ only in the table
 * they hand it. Neither falls back to the other, so a caller that wants both asks them in turn; no
 * code stands in both tables, so the order doesn't change the text found. The tables are fixed at
 * compile time, so calls on several threads need no lock.
 */
#include "opc/OpcErrorText.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quarn {

namespace {

// One row of either table; the search reads Code alone, and Text is copied out on a match.
struct TErrorText {
    // Unsigned, because a failure code such as 0x80004001 doesn't fit a signed 32-bit number and
    // would be a narrowing error in the braces. It also sets the order: success codes come first
    // and failures, with the top bit set, after them.
    uint32_t Code;
    // Points to a string literal, which lives as long as the program, so nobody frees it.
    const char* Text;
};

// Sorted by code (as unsigned numbers).
constexpr TErrorText kTexts[] = {
    {0x00000000u, "Success"},
    {0x0004000Du, "The server does not support the requested data rate but will use the closest available rate."},
    {0x0004000Eu, "A value passed to WRITE was accepted but the output was clamped."},
    {0x0004000Fu, "The operation cannot be completed because the object still has references that exist."},
    {0x00040200u, "The condition has already been acknowleged"},
    {0x00040201u, "The buffer time parameter was invalid"},
    {0x00040202u, "The max size parameter was invalid"},
    {0x00040203u, "The KeepAliveTime parameter was invalid"},
    {0x00040303u, "Server expected higher level of package privacy."},
    {0x00040404u, "Data Queue Overflow - Some value transitions were lost."},
    {0x0004040Bu, "The item value is empty because the data filter has excluded all fields."},
    {0x40041002u, "There is no data within the specified parameters"},
    {0x40041003u, "There is more data satisfying the query than was returned"},
    {0x40041005u, "The server only returns current values for the requested item attributes."},
    {0x40041006u, "Additional data satisfying the query was found."},
    {0x4004100Eu, "The requested insert occurred."},
    {0x4004100Fu, "The requested replace occurred."},
    {0x80004001u, "Not implemented"},
    {0x80004004u, "Operation aborted."},
    {0x80004005u, "Unspecified error."},
    {0x80041007u, "The server does not support this filter."},
    {0x80070057u, "One or more arguments are invalid."},
    {0xC0040001u, "The value of the handle is invalid."},
    {0xC0040004u, "The server cannot convert the data between the\r"
     "requested data type and the canonical data type."},
    {0xC0040005u, "The requested operation cannot be done on a public group."},
    {0xC0040006u, "The Items AccessRights do not allow the operation."},
    {0xC0040007u, "The item is no longer available in the server address space."},
    {0xC0040008u, "The item definition doesn't conform to the server's syntax."},
    {0xC0040009u, "The filter string was not valid."},
    {0xC004000Au, "The item's access path is not known to the server."},
    {0xC004000Bu, "The value was out of range."},
    {0xC004000Cu, "Duplicate name not allowed."},
    {0xC0040010u, "The server's configuration file is an invalid format."},
    {0xC0040011u, "The server could not locate the requested object."},
    {0xC0040203u, "The server does not recognise the passed property ID."},
    {0xC0040204u, "The time does not match the latest active time"},
    {0xC0040205u, "A refresh is currently in progress"},
    {0xC0040206u, "Information is not available"},
    {0xC0040301u, "A session using private OPC credentials is already active."},
    {0xC0040302u, "Server requires higher impersonation level to access secured"},
    {0xC0040400u, "The item deadband has not been set for this item."},
    {0xC0040401u, "The item does not support deadband."},
    {0xC0040402u, "The server does not support buffering of data items that are collected at a faster rate than the group update rate."},
    {0xC0040403u, "The continuation point is not valid."},
    {0xC0040405u, "Server does not support requested rate."},
    {0xC0040406u, "The server does not support writing of quality and/or timestamp."},
    {0xC0040407u, "The dictionary and/or type description for the item has changed."},
    {0xC0040408u, "A data filter item with the specified name already exists."},
    {0xC0040409u, "The data filter value does not conform to the server's syntax."},
    {0xC004040Au, "An error occurred when the filter value was applied to the source data."},
    {0xC0041001u, "The maximum number of values requested exceeds the server's limit."},
    {0xC0041004u, "The aggregate requested is not valid."},
    {0xC0041008u, "The server does not support this attribute."},
    {0xC0041009u, "The requested aggregate is not available for the specified item."},
    {0xC004100Au, "The supplied value for the attribute is not a correct data type."},
    {0xC004100Bu, "Unable to insert - data already present."},
    {0xC004100Cu, "The supplied attribute ID is not valid."},
    {0xC004100Du, "The server has no value for the specified time and item ID."},
    {0xC0048000u, "Exceeded the maximum number of write queries."},
};

// A row put in the wrong place stops the build here; otherwise the binary search could miss codes
// that are in the table. Two neighbouring rows with the same code pass, and a lookup would then
// give the first of them.
static_assert(std::is_sorted(std::begin(kTexts), std::end(kTexts),
                             [](const TErrorText& a, const TErrorText& b) { return a.Code < b.Code; }));

// The system codes a client of the bus gets from us, in our own words
// (the system's message table has no such texts here).
constexpr TErrorText kSystemTexts[] = {
    {0x80004002u, "The object does not offer the requested interface."},
    {0x80004003u, "A required pointer was not given."},
    {0x8000FFFFu, "An unexpected failure occurred."},
    {0x80010108u, "The object has been disconnected from its clients."},
    {0x8001010Au, "The server is busy with the caller's earlier calls; try again later."},
    {0x8001011Fu, "The call was not answered in time."},
    {0x80040110u, "The class does not support aggregation."},
    {0x80040154u, "The class is not registered."},
    {0x80040200u, "No callback is connected."},
    {0x80040201u, "The connection point takes no more callbacks."},
    {0x80040202u, "The callback does not offer the interface the connection point needs."},
    {0x80040203u, "The connection has been replaced."},
    {0x80070005u, "Access denied."},
    {0x8007000Eu, "Not enough memory, or more than the server takes from one client."},
};

// The first assertion covers kTexts only, so this table needs its own. A new row goes by its whole
// hexadecimal value: 0x8000FFFF stands before 0x80010108.
static_assert(std::is_sorted(std::begin(kSystemTexts), std::end(kSystemTexts),
                             [](const TErrorText& a, const TErrorText& b) { return a.Code < b.Code; }));

// Taking the array by reference lets the compiler deduce N, so std::end knows where each table
// stops; a plain pointer would lose the length.
template <size_t N>
bool Lookup(const TErrorText (&table)[N], HRESULT code, std::string& text)
{
    // HRESULT is signed, so E_FAIL arrives as -2147467259. The cast makes it 0x80004005 again, the
    // form in which the tables are sorted; compared as signed numbers, failures would sort before
    // success.
    const uint32_t key = static_cast<uint32_t>(code);
    // Finds the first row whose code is not below the key, which need not be a match: 0x80004002
    // looked up in kTexts lands on the row of 0x80004004.
    const auto it = std::lower_bound(std::begin(table), std::end(table), key,
                                     [](const TErrorText& entry, uint32_t value) { return entry.Code < value; });
    // The end is tested first, since a key above the last code, such as 0xFFFFFFFF, leaves no row
    // to read. The comparison then turns away a row that is merely the next greater one.
    if (it == std::end(table) || it->Code != key)
        return false;
    // Replaces whatever the string held; this is the only place that writes to it, so a miss
    // leaves the caller's text as it was.
    text = it->Text;
    return true;
}

} // namespace

// Success codes are matched exactly like failures: 0 gives "Success", but S_FALSE (1) lands on the
// row of 0x0004000D and gives false.
bool OpcErrorText(HRESULT code, std::string& text) { return Lookup(kTexts, code, text); }

// Codes that have their text in the OPC table are not repeated here: E_FAIL lands on the row of
// 0x8000FFFF and gives false.
bool SystemErrorText(HRESULT code, std::string& text) { return Lookup(kSystemTexts, code, text); }

} // namespace quarn
