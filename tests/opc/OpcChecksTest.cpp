/*
 * Checks the guards for data types, ranges and argument lists, which refuse by raising EOpcError.
 * RaisedBy turns that into a code, so accepted and refused input are compared alike.
 */
#include "opc/OpcChecks.h"

#include "opc/OpcError.h"
#include "platform/opc/OpcErrors.h"

#include <functional>
#include <gtest/gtest.h>

namespace quarn {

namespace {

// S_OK means that nothing was raised. Exceptions of other types pass through and fail the test.
HRESULT RaisedBy(const std::function<void()>& check)
{
    try {
        check();
    } catch (const EOpcError& error) {
        return error.ErrorCode();
    }
    return S_OK;
}

} // namespace

TEST(OpcChecks, OnlyTheServersDataTypesAndTheirArraysAreAccepted)
{
    for (const VARTYPE type : {VT_EMPTY, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_BOOL, VT_I1, VT_UI1,
                               VT_UI2, VT_UI4, VT_I8, VT_INT, VT_UINT}) {
        EXPECT_TRUE(IsSupportedVarType(type)) << type;
        EXPECT_TRUE(IsSupportedVarType(type | VT_ARRAY)) << type;
        EXPECT_EQ(RaisedBy([type] { CheckVarType(type); }), S_OK) << type;
    }
    // The array flag does not help an unsupported element type, and a flag other than VT_ARRAY
    // spoils even VT_R8.
    for (const VARTYPE type : {VT_NULL, VT_ERROR, VT_VARIANT, VT_UNKNOWN, VT_DECIMAL, VT_UI8, varString,
                               VARTYPE(VT_UI8 | VT_ARRAY), VARTYPE(VT_VARIANT | VT_ARRAY), VARTYPE(0x4000 | VT_R8)}) {
        EXPECT_FALSE(IsSupportedVarType(type)) << type;
        EXPECT_EQ(RaisedBy([type] { CheckVarType(type); }), OPC_E_BADTYPE) << type;
    }
}

TEST(OpcChecks, RangesAndArgumentListsAreChecked)
{
    // Both ends of the range belong to it: 20 and 30 pass, 19 and 31 do not.
    EXPECT_EQ(RaisedBy([] { CheckRange(20, 20, 30); }), S_OK);
    EXPECT_EQ(RaisedBy([] { CheckRange(30, 20, 30); }), S_OK);
    EXPECT_EQ(RaisedBy([] { CheckRange(19, 20, 30); }), E_INVALIDARG);
    EXPECT_EQ(RaisedBy([] { CheckRange(31, 20, 30); }), E_INVALIDARG);

    const int items[1] = {};
    EXPECT_EQ(RaisedBy([&] { CheckArgs(1, items); }), S_OK);
    // The count and the pointer are each enough for a refusal.
    EXPECT_EQ(RaisedBy([&] { CheckArgs(0, items); }), E_INVALIDARG);
    EXPECT_EQ(RaisedBy([] { CheckArgs(1, nullptr); }), E_INVALIDARG);
}

} // namespace quarn
