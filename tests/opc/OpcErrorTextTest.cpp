/*
 * Pins the texts of the error table and the way EOpcError uses codes. OpcErrorText reports by its
 * result whether it knows a code, and EOpcError takes its message from such a text or, for a code
 * without one, from the number. The literals are compared character for character, so a change to
 * the table has to be made here too.
 */
#include "opc/OpcErrorText.h"

#include "opc/OpcError.h"
#include "platform/opc/OpcErrors.h"

#include <gtest/gtest.h>

namespace quarn {

// The codes without a text include S_FALSE, which is a success code, and numbers close to known
// ones: having a text depends on the exact code and not on its severity or facility.
TEST(OpcErrorText, KnownCodesGiveTheirTextsAndOthersNone)
{
    struct Case {
        HRESULT Code;
        const char* Text; // nullptr: not in the table
    } cases[] = {
        {S_OK, "Success"},
        {OPC_S_UNSUPPORTEDRATE, "The server does not support the requested data rate but will use the closest available rate."},
        {MakeHResult(0x00040200u), "The condition has already been acknowleged"},
        {OPC_S_DATAQUEUEOVERFLOW, "Data Queue Overflow - Some value transitions were lost."},
        {OPC_S_NODATA, "There is no data within the specified parameters"},
        {OPC_S_REPLACED, "The requested replace occurred."},
        {E_NOTIMPL, "Not implemented"},
        {E_FAIL, "Unspecified error."},
        {OPC_W_NOFILTER, "The server does not support this filter."},
        {E_INVALIDARG, "One or more arguments are invalid."},
        {OPC_E_INVALIDHANDLE, "The value of the handle is invalid."},
        {OPC_E_BADTYPE, "The server cannot convert the data between the\rrequested data type and the canonical data type."},
        {OPC_E_UNKNOWNITEMID, "The item is no longer available in the server address space."},
        {OPC_E_INVALIDITEMID, "The item definition doesn't conform to the server's syntax."},
        {OPC_E_NOTFOUND, "The server could not locate the requested object."},
        {OPC_E_INVALID_PID, "The server does not recognise the passed property ID."},
        {MakeHResult(0xC0040302u), "Server requires higher impersonation level to access secured"},
        {OPC_E_INVALIDCONTINUATIONPOINT, "The continuation point is not valid."},
        {MakeHResult(0xC004040Au), "An error occurred when the filter value was applied to the source data."},
        {OPC_E_NODATAEXISTS, "The server has no value for the specified time and item ID."},
        {QUARN_E_WRITEQUEUEFULL, "Exceeded the maximum number of write queries."},
        {S_FALSE, nullptr},
        {E_NOINTERFACE, nullptr},
        {RPC_E_DISCONNECTED, nullptr},
        {MakeHResult(0x12345678u), nullptr},
        {MakeHResult(0xC0040002u), nullptr},
        {MakeHResult(0xC0048001u), nullptr},
        {MakeHResult(0xFFFFFFFFu), nullptr},
    };
    for (const Case& c : cases) {
        // The marker shows that a miss leaves the caller's string alone, where clearing it would
        // also look like a miss.
        std::string text = "untouched";
        EXPECT_EQ(OpcErrorText(c.Code, text), c.Text != nullptr) << std::hex << c.Code;
        EXPECT_EQ(text, c.Text ? c.Text : "untouched") << std::hex << c.Code;
    }
}

// A raised error must never reach a client as success, so stored success codes are reported as
// E_FAIL. The message still describes the stored code: S_OK is reported as E_FAIL but reads
// "Success". Codes without a text read as eight upper-case hex digits, such as 0x8007000E.
TEST(OpcError, ACodeThatIsNoFailureIsReportedAsEFail)
{
    struct Case {
        HRESULT Stored;
        HRESULT Reported;
        const char* Message;
    } cases[] = {
        {S_FALSE, E_FAIL, "0x00000001"},
        {S_OK, E_FAIL, "Success"},
        {OPC_S_CLAMP, E_FAIL, "A value passed to WRITE was accepted but the output was clamped."},
        {OPC_E_UNKNOWNITEMID, OPC_E_UNKNOWNITEMID, "The item is no longer available in the server address space."},
        {E_OUTOFMEMORY, E_OUTOFMEMORY, "0x8007000E"},
    };
    for (const Case& c : cases) {
        const EOpcError error(c.Stored);
        EXPECT_EQ(error.ErrorCode(), c.Reported) << std::hex << c.Stored;
        EXPECT_STREQ(error.what(), c.Message);
    }
}

} // namespace quarn
